// Position, speed, frame rate and section rules: the checks the dialogs show and the
// computations the agent and the trackbar rely on.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/playback/position.h"

namespace {

// ---------------------------------------------------------------------------------------
// Go to time input

struct SGoToTimeCase {
  const char16_t* input;
  const char16_t* start;
  EGoToTimeInput result;
  int32_t offset;  // when Ok
};

TEST(GoToTimeInput, ChecksLengthFormatAndStart) {
  const char16_t* noon = u"2024/05/01 12:00:00";
  const SGoToTimeCase cases[] = {
      {u"12:30", noon, EGoToTimeInput::Ok, 1800},
      {u"12:00", noon, EGoToTimeInput::Ok, 0},
      {u"12:30:15", noon, EGoToTimeInput::Ok, 1815},
      {u"99:99", noon, EGoToTimeInput::Ok, 99 * 3600 + 99 * 60 - 43200},  // not range-checked
      {u"11:59", noon, EGoToTimeInput::BeforeBeginning, 0},
      {u"11:59:59", noon, EGoToTimeInput::BeforeBeginning, 0},
      {u"1:30", noon, EGoToTimeInput::InvalidLength, 0},
      {u"", noon, EGoToTimeInput::InvalidLength, 0},
      {u"12:30:1", noon, EGoToTimeInput::InvalidLength, 0},
      {u"12:30:150", noon, EGoToTimeInput::InvalidLength, 0},
      {u"12-30", noon, EGoToTimeInput::InvalidFormat, 0},
      {u"1a:30", noon, EGoToTimeInput::InvalidFormat, 0},
      {u"12:30-15", noon, EGoToTimeInput::InvalidFormat, 0},
      {u"12:3x:15", noon, EGoToTimeInput::InvalidFormat, 0},
      {u"12:30:1\u0661", noon, EGoToTimeInput::InvalidFormat, 0},  // a non-ASCII digit
      // A start time that does not have the full form counts as midnight.
      {u"12:30", u"2024/5/01 12:00:00", EGoToTimeInput::Ok, 45000},
      {u"00:00", u"", EGoToTimeInput::Ok, 0},
      // Text after the seconds of the start time is ignored.
      {u"12:00:30", u"2024/05/01 12:00:10 local", EGoToTimeInput::Ok, 20},
  };
  for (const SGoToTimeCase& c : cases) {
    SCOPED_TRACE(std::string(c.input, c.input + std::char_traits<char16_t>::length(c.input)));
    int32_t offset = -12345;
    EXPECT_EQ(ParseGoToTimeInput(c.input, StartSecondsOfDay(c.start), offset), c.result);
    if (c.result == EGoToTimeInput::Ok) {
      EXPECT_EQ(offset, c.offset);
    } else {
      EXPECT_EQ(offset, -12345) << "a failed check leaves the offset alone";
    }
  }
}

TEST(GoToTimeInput, MessagesAreTheDialogTexts) {
  EXPECT_EQ(std::u16string(GoToTimeInputMessage(EGoToTimeInput::InvalidLength)),
            u"Invalid length of input");
  EXPECT_EQ(std::u16string(GoToTimeInputMessage(EGoToTimeInput::InvalidFormat)),
            u"Invalid input format");
  EXPECT_EQ(std::u16string(GoToTimeInputMessage(EGoToTimeInput::BeforeBeginning)),
            u"Time before beginning");
  EXPECT_EQ(std::u16string(GoToTimeInputMessage(EGoToTimeInput::Ok)), u"");
}

TEST(GoToTimeInput, StartSecondsOfDayNeedsTheFullForm) {
  EXPECT_EQ(StartSecondsOfDay(u"2011/03/04 10:20:30"), 10 * 3600 + 20 * 60 + 30);
  EXPECT_EQ(StartSecondsOfDay(u"2011/3/04 10:20:30"), 0);
  EXPECT_EQ(StartSecondsOfDay(u"2011/03/04 10:20:3"), 0);
  EXPECT_EQ(StartSecondsOfDay(u"2011-03-04 10:20:30"), 0);
  EXPECT_EQ(StartSecondsOfDay(u"2011/03/04T10:20:30"), 0);
}

// ---------------------------------------------------------------------------------------
// Section marks

TEST(SectionMarks, MessagesInOrder) {
  struct {
    int32_t start, end, count;
    const char16_t* message;  // null: valid
  } const cases[] = {
      {-1, -1, 100, u"Start point not set"},
      {-1, 50, 100, u"Start point not set"},
      {100, 50, 100, u"Start point out of range"},
      {0, 0, 0, u"Start point out of range"},  // nothing open
      {10, -1, 100, u"End point not set"},
      {10, 101, 100, u"End point out of range"},
      {10, 10, 100, u"End point not after start point"},
      {50, 10, 100, u"End point not after start point"},
      {0, 100, 100, nullptr},  // an end point equal to the frame count is valid
      {10, 11, 100, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.end << " " << c.count);
    std::u16string message = u"unchanged";
    const bool valid = ValidateSectionMarks(c.start, c.end, c.count, &message);
    if (c.message == nullptr) {
      EXPECT_TRUE(valid);
      EXPECT_EQ(message, u"unchanged");
    } else {
      EXPECT_FALSE(valid);
      EXPECT_EQ(message, c.message);
    }
  }
  EXPECT_FALSE(ValidateSectionMarks(-1, -1, 10, nullptr));
}

// ---------------------------------------------------------------------------------------
// Speed, frame rate and the feeding interval

TEST(Speed, DialogValuesAndFactor) {
  EXPECT_DOUBLE_EQ(SpeedFactor(4, 1), 4.0);
  EXPECT_DOUBLE_EQ(SpeedFactor(1, 4), 0.25);
  EXPECT_DOUBLE_EQ(SpeedFactor(1, 3), 1.0 / 3.0);
  EXPECT_TRUE(IsValidSpeed(1, 1));
  EXPECT_TRUE(IsValidSpeed(10, 1));
  EXPECT_TRUE(IsValidSpeed(1, 6));
  EXPECT_FALSE(IsValidSpeed(2, 2));
  EXPECT_FALSE(IsValidSpeed(5, 1));
  EXPECT_FALSE(IsValidSpeed(0, 1));
  EXPECT_FALSE(IsValidSpeed(1, -2));
  EXPECT_TRUE(AcceptFrameRate(1));
  EXPECT_FALSE(AcceptFrameRate(0));
  EXPECT_FALSE(AcceptFrameRate(-25));
}

TEST(FrameInterval, TimeStampedIndex) {
  struct {
    uint64_t previous, current;
    double speed;
    uint64_t interval;
  } const cases[] = {
      {1000000, 1040000, 1.0, 40000},
      {1000000, 1040000, 4.0, 10000},
      {1000000, 1040000, 0.25, 160000},
      {1000000, 1040000, 3.0, 13333},  // truncated
      {0, 999999, 1.0, 999999},
      {0, 1000000, 1.0, 0},            // a gap of a second or more: at once
      {5000000, 9000000, 1.0, 0},
      {1040000, 1040000, 1.0, 0},      // same time stamp
      {1040000, 1000000, 1.0, 0},      // going back
  };
  for (const auto& c : cases) {
    SFrameTiming t;
    t.indexHasTimeStamps = true;
    t.previousType = 1;
    t.previousTimeStamp = c.previous;
    t.currentTimeStamp = c.current;
    t.speedFactor = c.speed;
    EXPECT_EQ(FrameInterval(t), c.interval) << c.previous << " " << c.current << " " << c.speed;
  }
}

TEST(FrameInterval, LegacyIndexByRecordType) {
  struct {
    int32_t type;
    int32_t frameRate, videoBitRate, audioBitRate;
    uint32_t length;
    double speed;
    uint64_t interval;
  } const cases[] = {
      {1, 25, 0, 0, 5000, 1.0, 40000},
      {1, 25, 0, 0, 5000, 4.0, 40000},  // the frame rate interval ignores the speed
      {3, 30, 0, 0, 5000, 1.0, 33333},
      {1, 0, 700000, 0, 1000, 1.0, 10000},  // frame rate 0: paced by the video bit rate
      {1, 0, 700000, 0, 1000, 2.0, 5000},
      {3, 0, 700000, 0, 1000, 1.0, 10000},
      {1, 0, 0, 0, 1000, 1.0, 1000000},
      {2, 25, 0, 14000, 100, 1.0, 50000},
      {4, 25, 0, 14000, 100, 4.0, 12500},
      {2, 25, 0, 0, 100, 1.0, 1000000},
      {2, 25, 0, -5, 100, 1.0, 1000000},
      {0, 25, 700000, 14000, 100, 1.0, 1000000},
      {8, 25, 700000, 14000, 100, 1.0, 1000000},
      {2, 25, 0, 1, 4000000000u, 1.0, 28000000000000000ull},  // length taken as unsigned
  };
  for (const auto& c : cases) {
    SFrameTiming t;
    t.indexHasTimeStamps = false;
    t.previousType = c.type;
    t.frameRate = c.frameRate;
    t.videoBitRate = c.videoBitRate;
    t.audioBitRate = c.audioBitRate;
    t.frameLength = c.length;
    t.speedFactor = c.speed;
    EXPECT_EQ(FrameInterval(t), c.interval) << "type " << c.type << " rate " << c.frameRate;
  }
}

TEST(FrameInterval, LegacyRecordWithoutPictureStartWaitsNothing) {
  // A parameter set or a further slice of a picture: no frame period of its own, at any
  // rate; audio frames and time-stamped indexes are not concerned.
  for (int32_t type : {1, 3}) {
    SFrameTiming t;
    t.previousType = type;
    t.holdsPicture = false;
    t.frameRate = 25;
    EXPECT_EQ(FrameInterval(t), 0u) << type;
    t.frameRate = 0;
    t.videoBitRate = 700000;
    t.frameLength = 1000;
    EXPECT_EQ(FrameInterval(t), 0u) << type;
  }
  SFrameTiming audio;
  audio.previousType = 2;
  audio.holdsPicture = false;
  audio.audioBitRate = 14000;
  audio.frameLength = 100;
  EXPECT_EQ(FrameInterval(audio), 50000u);
  SFrameTiming stamped;
  stamped.indexHasTimeStamps = true;
  stamped.previousType = 1;
  stamped.holdsPicture = false;
  stamped.previousTimeStamp = 0;
  stamped.currentTimeStamp = 40000;
  EXPECT_EQ(FrameInterval(stamped), 40000u);
}

// ---------------------------------------------------------------------------------------
// Trackbar

TEST(Trackbar, SeekFrameForThumb) {
  EXPECT_EQ(SeekFrameForThumb(1000, 500), 500);
  EXPECT_EQ(SeekFrameForThumb(7, 999), 6);
  EXPECT_EQ(SeekFrameForThumb(7, 1000), 7);
  EXPECT_EQ(SeekFrameForThumb(0, 500), 0);
  // frameCount x 1000 does not fit 32 bits.
  EXPECT_EQ(SeekFrameForThumb(3000000, 999), 2997000);
}

TEST(Trackbar, PicturesRunFromTheLeftEndToTheRightEnd) {
  // picture (from 0), count, position; and the picture that position names again.
  struct {
    int32_t picture, count, position;
  } const cases[] = {
      {0, 1500, 0},       {143, 1500, 95},    {1499, 1500, 1000},  // the last picture: the right end
      {1500, 1500, 1000}, {-1, 1500, 0},      {0, 1, 0},          {0, 0, 0},
      {37, 75, 500},      {74, 75, 1000},     {250, 501, 500},    {2999999, 3000000, 1000},
      {1500000, 3000001, 500},  // 64-bit product
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.picture << " of " << c.count);
    EXPECT_EQ(PictureTrackbarPosition(c.picture, c.count), c.position);
    // A thumb left where the refresh put it names the same picture, when the trackbar has
    // at least two places for every picture (the position is rounded down, the picture to
    // the nearest).
    if (c.count > 1 && c.count <= kTrackbarRange / 2 + 1 && c.picture >= 0 && c.picture < c.count) {
      EXPECT_EQ(PictureForThumb(c.count, c.position), c.picture);
    }
  }
  EXPECT_EQ(PictureForThumb(75, 0), 0);
  EXPECT_EQ(PictureForThumb(75, 1000), 74);
  EXPECT_EQ(PictureForThumb(75, 5), 0);   // nearest: 0.37 pictures
  EXPECT_EQ(PictureForThumb(75, 7), 1);   // 0.52 pictures
  EXPECT_EQ(PictureForThumb(1, 700), 0);
  EXPECT_EQ(PictureForThumb(0, 700), 0);
}

TEST(Trackbar, PositionFollowsTheDisplayedFrame) {
  struct {
    int32_t current;
    int64_t buffered, size;
    int32_t count;
    int32_t displayed;
    std::optional<int32_t> position;
  } const cases[] = {
      {500, 0, 1000000, 1000, 500, 500},
      // 10% of the file is buffered: about 100 frames are not on screen yet.
      {500, 100000, 1000000, 1000, 401, 401},
      {50, 100000, 1000000, 1000, 0, 0},           // never below 0
      {500, 2000000, 1000000, 1000, 500, 500},     // more buffered than the file: ignored
      {1000, 0, 1000000, 1000, 1000, 1000},
      {3, 0, 1000, 7, 3, 428},
      {2000000, 0, 1, 3000000, 2000000, 666},      // 64-bit product
      {0, 0, 0, 0, 0, std::nullopt},               // nothing open
      {5, 0, 0, -1, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " " << c.buffered << " " << c.count);
    EXPECT_EQ(DisplayedFrame(c.current, c.buffered, c.size, c.count), c.displayed);
    EXPECT_EQ(TrackbarPosition(c.current, c.buffered, c.size, c.count), c.position);
  }
}

// ---------------------------------------------------------------------------------------
// GoToTime's index search

// An index in memory that remembers where the index and the media were positioned.
class CMemoryIndex : public IFrameIndexCursor {
 public:
  explicit CMemoryIndex(std::vector<uint64_t> timeStamps, bool hasTimeStamps = true)
      : m_times(std::move(timeStamps)), m_hasTimeStamps(hasTimeStamps) {}

  bool IndexHasTimeStamps() const override { return m_hasTimeStamps; }
  int32_t IndexFrameCount() const override { return static_cast<int32_t>(m_times.size()); }
  bool SetPositionByFrameIndex(int32_t frame) override {
    if (frame < 0 || frame > IndexFrameCount()) return false;
    m_position = frame;
    return true;
  }
  bool ReadIndexRecordTime(uint64_t& timeStamp) override {
    if (m_position >= IndexFrameCount() || m_position == m_failAt) return false;
    ++m_reads;
    timeStamp = m_times[m_position++];
    return true;
  }
  bool ReadNextIndexRecord() override {
    if (m_position >= IndexFrameCount() || m_position == m_failAt) return false;
    m_mediaAt = m_position++;
    return true;
  }

  std::vector<uint64_t> m_times;
  bool m_hasTimeStamps;
  int32_t m_position = 0;
  int32_t m_mediaAt = -1;  // record whose offset the media file was positioned at
  int32_t m_failAt = -1;
  int m_reads = 0;
};

std::vector<uint64_t> ConstantRate(int32_t count, uint64_t first, uint64_t step) {
  std::vector<uint64_t> times;
  for (int32_t i = 0; i < count; ++i) times.push_back(first + step * i);
  return times;
}

TEST(GoToTime, LandsOnTheTargetSecond) {
  // 60 s at 25 frames per second, the first record at 5 s.
  CMemoryIndex index(ConstantRate(1500, 5000000, 40000));
  for (int64_t seconds : {1, 2, 17, 30, 58, 59}) {
    int32_t frame = -1;
    ASSERT_TRUE(GoToTime(seconds, index, frame)) << seconds;
    EXPECT_EQ(index.m_times[frame] / 1000000, 5u + seconds) << seconds;
    EXPECT_EQ(index.m_mediaAt, frame) << "the media file follows the found record";
    EXPECT_EQ(index.m_position, frame + 1);
  }
}

TEST(GoToTime, StartAndRefusals) {
  CMemoryIndex index(ConstantRate(1500, 5000000, 40000));
  int32_t frame = 77;
  ASSERT_TRUE(GoToTime(0, index, frame));
  EXPECT_EQ(frame, 0);
  EXPECT_EQ(index.m_mediaAt, 0);

  frame = 77;
  EXPECT_FALSE(GoToTime(-1, index, frame));
  EXPECT_FALSE(GoToTime(60, index, frame)) << "the last record is in second 64";
  EXPECT_FALSE(GoToTime(3600, index, frame));
  EXPECT_EQ(frame, 77);

  CMemoryIndex legacy(ConstantRate(100, 0, 40000), false);
  EXPECT_FALSE(GoToTime(0, legacy, frame));
  EXPECT_FALSE(GoToTime(1, legacy, frame));

  CMemoryIndex single({7000000});
  ASSERT_TRUE(GoToTime(3, single, frame)) << "one record: frame 0";
  EXPECT_EQ(frame, 0);

  CMemoryIndex empty({});
  EXPECT_FALSE(GoToTime(0, empty, frame));
}

TEST(GoToTime, ReadFailureFails) {
  CMemoryIndex index(ConstantRate(1500, 0, 40000));
  index.m_failAt = 1499;  // the last record cannot be read
  int32_t frame = -1;
  EXPECT_FALSE(GoToTime(10, index, frame));
  index.m_failAt = 254;  // the first guess for second 10: 10 / 59 x 1499
  EXPECT_FALSE(GoToTime(10, index, frame));
  EXPECT_EQ(frame, -1);
}

TEST(GoToTime, MissingSecondLandsWhereTheBoundsMeet) {
  // Seconds 0 0 1 1 5 5 6: there is no record of second 3.
  CMemoryIndex index({0, 500000, 1000000, 1500000, 5000000, 5500000, 6000000});
  int32_t frame = -1;
  ASSERT_TRUE(GoToTime(3, index, frame));
  EXPECT_GE(frame, 3);
  EXPECT_LE(frame, 4);
  EXPECT_EQ(index.m_mediaAt, frame);
}

TEST(GoToTime, ConstantRateIndexesAlwaysFindEverySecond) {
  std::mt19937 random(20240501);
  for (int round = 0; round < 200; ++round) {
    const int32_t rate = 1 + static_cast<int32_t>(random() % 60);
    const int32_t count = 2 + static_cast<int32_t>(random() % 5000);
    const uint64_t first = random() % 100000000;
    CMemoryIndex index(ConstantRate(count, first, 1000000 / rate));
    const uint64_t firstSecond = first / 1000000;
    const uint64_t lastSecond = index.m_times.back() / 1000000;
    for (uint64_t s = firstSecond; s <= lastSecond; s += 1 + random() % 7) {
      int32_t frame = -1;
      ASSERT_TRUE(GoToTime(static_cast<int64_t>(s - firstSecond), index, frame))
          << "rate " << rate << " count " << count << " second " << s;
      ASSERT_EQ(index.m_times[frame] / 1000000, s) << "rate " << rate << " count " << count;
      ASSERT_EQ(index.m_mediaAt, frame);
    }
  }
}

}  // namespace
