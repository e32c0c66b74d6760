// The recording's time along the trackbar: the clock of each trackbar position, where a
// moment lies on the trackbar, and which device events become marks there.
#include "app/playback/position.h"
#include "app/playback/trackbartimeline.h"
#include "app/recording/eventhistory.h"
#include "app/recording/picturemap.h"
#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kP = 40000;  // 25 pictures a second

// Video records with the time stamps `stamps` (microseconds), the end record last when
// `endStamp` is not negative.
std::vector<SIndexRecord> Records(const std::vector<int64_t>& stamps, int64_t endStamp, uint32_t version = 1) {
  std::vector<SIndexRecord> records;
  auto add = [&](int32_t type, int64_t stamp) {
    SIndexRecord r;
    r.uiVersion = version;
    r.iType = type;
    r.uiOffset = records.size() * 100;
    r.uiTimestamp = static_cast<uint64_t>(stamp);
    records.push_back(r);
  };
  for (int64_t stamp : stamps) add(irtVideo, stamp);
  if (endStamp >= 0) add(irtEnd, endStamp);
  return records;
}

// Pictures 0..n-1 at k periods, starting at `first` microseconds.
std::vector<int64_t> Steady(int n, int64_t first = 0) {
  std::vector<int64_t> stamps;
  for (int k = 0; k < n; ++k) stamps.push_back(first + k * kP);
  return stamps;
}

CTrackbarTimeline Timeline(const std::vector<SIndexRecord>& records, bool countsPictures, bool timestamps,
                           int32_t frameRate = 25) {
  const CPictureMap map = CPictureMap::Build(records, countsPictures, kP);
  return CTrackbarTimeline::Build(map, records, timestamps, frameRate);
}

TEST(TrackbarTimeline, ClockOfEachPositionIsThePictureAThumbThereShows) {
  // 101 pictures: position 10 x k is picture k. The stamps start at 5 s: the clock counts
  // from the first record.
  const CTrackbarTimeline timeline = Timeline(Records(Steady(101, 5000000), 5000000 + 101 * kP), true, true);
  struct { int32_t position; int64_t offset; } cases[] = {
      {0, 0}, {10, kP}, {14, kP}, {15, 2 * kP}, {500, 50 * kP}, {1000, 100 * kP},
      {-7, 0}, {5000, 100 * kP}};  // held to the trackbar's range
  for (auto c : cases) EXPECT_EQ(timeline.OffsetAt(c.position), c.offset) << c.position;
  EXPECT_EQ(timeline.LengthUs(), 101 * kP);

  // Without time stamps a picture is 1 / frame rate (10 here), and the length one more.
  const CTrackbarTimeline legacy = Timeline(Records(std::vector<int64_t>(101, 0), 0, 0), false, false, 10);
  EXPECT_EQ(legacy.OffsetAt(500), 5000000);
  EXPECT_EQ(legacy.OffsetAt(1000), 10000000);
  EXPECT_EQ(legacy.LengthUs(), 10100000);

  const CTrackbarTimeline empty = Timeline({}, true, true);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.OffsetAt(0));
  EXPECT_FALSE(empty.PositionOf(0));
}

TEST(TrackbarTimeline, MomentsLieBetweenThePicturesAroundThem) {
  // FLV-like: one picture per video record, and a gap of ten seconds after picture 4.
  std::vector<int64_t> stamps = Steady(5);
  for (int64_t stamp : Steady(5, 10000000)) stamps.push_back(stamp);
  const CTrackbarTimeline gap = Timeline(Records(stamps, 10000000 + 5 * kP), false, true);
  const double kStep = 1000.0 / 9;  // ten pictures
  struct { int64_t offset; std::optional<double> position; } cases[] = {
      {0, 0.0}, {kP, kStep}, {kP + kP / 2, 1.5 * kStep},
      {4 * kP + (10000000 - 4 * kP) / 4, 4.25 * kStep},  // a quarter into the gap
      {10000000, 5 * kStep}, {10000000 + 4 * kP, 1000.0},
      {10000000 + 4 * kP + 1, 1000.0},  // after the last picture, before the end
      {10000000 + 5 * kP, std::nullopt},  // the end: the next recording's moment
      {-1, std::nullopt}};
  for (auto c : cases) {
    const std::optional<double> position = gap.PositionOf(c.offset);
    ASSERT_EQ(position.has_value(), c.position.has_value()) << c.offset;
    if (position) {
      EXPECT_NEAR(*position, *c.position, 1e-9) << c.offset;
    }
  }
  // A picture's own moment and its trackbar position agree with the thumb's rule.
  const CTrackbarTimeline steady = Timeline(Records(Steady(76), 76 * kP), true, true);
  for (int32_t picture : {0, 1, 25, 50, 75})
    EXPECT_NEAR(*steady.PositionOf(picture * kP), picture * 1000.0 / 75, 1e-9) << picture;
}

TEST(TrackbarTimeline, DamagedTimeStampsNeverRunBackwards) {
  // Picture 2 claims a time before picture 1; without an end record the length is the
  // last picture plus one period.
  const CTrackbarTimeline timeline = Timeline(Records({0, 3 * kP, kP, 4 * kP}, -1), false, true);
  int64_t previous = 0;
  for (int32_t position = 0; position <= kTrackbarRange; ++position) {
    const int64_t offset = *timeline.OffsetAt(position);
    EXPECT_GE(offset, previous) << position;
    previous = offset;
  }
  EXPECT_EQ(timeline.LengthUs(), 5 * kP);
  EXPECT_TRUE(timeline.PositionOf(2 * kP).has_value());
}

TEST(TrackbarTimeline, EventsInsideTheRecordingBecomeMarks) {
  // 76 pictures from 10:00:00: the recording lasts until 10:00:03.04.
  const CTrackbarTimeline timeline = Timeline(Records(Steady(76), 76 * kP), true, true);
  EventHistory history;
  struct { int second; int32_t type; } events[] = {
      {59, 25}, {0, 25}, {1, 82}, {3, 72}, {4, 26}};  // 09:59:59, then 10:00:00 .. 10:00:04
  for (auto e : events) {
    SCaptureDeviceEvent event;
    event.m_iType = e.type;
    event.m_iDeviceID = 1005;
    const SDateTime local{2026, 3, 15, e.second == 59 ? 9 : 10, e.second == 59 ? 59 : 0, e.second};
    history.AddEntry(LocalDateTimeToFileTime(local), event);
  }
  const std::vector<STrackbarMark> marks = EventMarks(history, timeline, u"2026/03/15 10:00:00");
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_NEAR(marks[0].dPosition, 0.0, 1e-9);
  EXPECT_EQ(marks[0].wsText, u"2026/03/15 10:00:00  Device Connected");
  EXPECT_NEAR(marks[1].dPosition, 25 * 1000.0 / 75, 1e-9);  // picture 25 of 0..75
  EXPECT_EQ(marks[1].wsText, u"2026/03/15 10:00:01  Zone Entry");
  EXPECT_NEAR(marks[2].dPosition, 1000.0, 1e-9);  // 10:00:03 is after the last picture (3.00 s)
  EXPECT_EQ(marks[2].wsText, u"2026/03/15 10:00:03  Video Signal State");

  EXPECT_TRUE(EventMarks(history, timeline, u"not a time").empty());
  EXPECT_TRUE(EventMarks(history, CTrackbarTimeline(), u"2026/03/15 10:00:00").empty());
}

}  // namespace
