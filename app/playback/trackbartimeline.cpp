/*
 * Maps each picture of a recording to its offset in microseconds and places moments and device
 * events along the 0..1000 trackbar. Build walks the picture map once, using TimeRecordOfPicture
 * to pick the time-stamped record of each picture, and stores offsets that never go down plus a
 * length. OffsetAt and PositionOf both read that vector, and EventMarks uses PositionOf to place
 * each history entry.
 */
#include "app/playback/trackbartimeline.h"

#include "app/playback/position.h"
#include "app/recording/eventhistory.h"
#include "app/recording/picturemap.h"
#include "foundation/textutil.h"

#include <algorithm>

int32_t TimeRecordOfPicture(const CPictureMap& pictures, int32_t iPicture, bool bIndexHasEndRecord) {
  const int32_t iFirst = pictures.FirstRecordOfPicture(iPicture);
  // The picture's records run from its first record up to the record before the next picture's
  // first. For example, FirstRecordOfPicture(3) = 10 and FirstRecordOfPicture(4) = 13 give records
  // 10..12, and the result is 12.
  int32_t iLast = pictures.FirstRecordOfPicture(iPicture + 1) - 1;
  if (iLast == pictures.RecordCount() - 1 && bIndexHasEndRecord) --iLast;
  // When the decrement for the end record passes below the picture's first record, max keeps the
  // result at that first record.
  return std::max(iFirst, iLast);
}

CTrackbarTimeline CTrackbarTimeline::Build(const CPictureMap& pictures, const std::vector<SIndexRecord>& records,
                                           bool bTimestamps, int32_t iFrameRate) {
  CTrackbarTimeline timeline;
  const int32_t iCount = pictures.PictureCount();
  if (iCount <= 0) return timeline;
  // Without time stamps a picture's offset is p * 1000000 / rate; at 25, picture 3 gives 120000
  // µs.
  const int64_t llRate = iFrameRate > 0 ? iFrameRate : 25;
  const bool bEndRecord = !records.empty() && records.back().iType == irtEnd;
  const bool bUseStamps = bTimestamps && !records.empty();
  const uint64_t uiFirst = bUseStamps ? records.front().uiTimestamp : 0;
  // The time stamp's offset from the first record; a damaged index may step backwards or
  // hold any value: the offsets never go down and stay within what a clock can show.
  auto offsetOf = [&](size_t uiRecord, int64_t llAtLeast) {
    const uint64_t uiStamp = uiRecord < records.size() ? records[uiRecord].uiTimestamp : uiFirst;
    // The cap of INT64_MAX / 4 keeps later arithmetic on offsets, such as * 1000000 or adding a
    // period, from overflowing int64.
    const uint64_t uiOffset = uiStamp > uiFirst ? std::min<uint64_t>(uiStamp - uiFirst, INT64_MAX / 4) : 0;
    return std::max(llAtLeast, static_cast<int64_t>(uiOffset));
  };
  timeline.m_vOffsets.resize(static_cast<size_t>(iCount));
  int64_t llPrevious = 0;
  for (int32_t p = 0; p < iCount; ++p) {
    // Passing the previous offset as the floor makes a backward-stepping stamp repeat the last
    // offset, so upper_bound in PositionOf works on a sorted vector.
    llPrevious = bUseStamps ? offsetOf(static_cast<size_t>(TimeRecordOfPicture(pictures, p, bEndRecord)), llPrevious)
                            : static_cast<int64_t>(p) * 1000000 / llRate;
    timeline.m_vOffsets[static_cast<size_t>(p)] = llPrevious;
  }
  const int64_t llLast = timeline.m_vOffsets.back();
  if (bUseStamps && bEndRecord && records.size() >= 2)
    timeline.m_llLengthUs = offsetOf(records.size() - 1, llLast);
  // This covers an index without an end record, or one whose end is not after the last picture:
  // the length is one picture period past it, for example +40000 µs at 25 pictures per second.
  if (timeline.m_llLengthUs <= llLast) timeline.m_llLengthUs = llLast + 1000000 / llRate;
  return timeline;
}

std::optional<int64_t> CTrackbarTimeline::OffsetAt(int32_t iPosition) const {
  if (m_vOffsets.empty()) return std::nullopt;
  const int32_t iCount = static_cast<int32_t>(m_vOffsets.size());
  // The clamp keeps PictureForThumb inside the trackbar's range, so its result indexes the vector.
  return m_vOffsets[static_cast<size_t>(PictureForThumb(iCount, std::clamp(iPosition, 0, kTrackbarRange)))];
}

std::optional<double> CTrackbarTimeline::PositionOf(int64_t llOffsetUs) const {
  if (m_vOffsets.empty() || llOffsetUs < 0 || llOffsetUs >= m_llLengthUs) return std::nullopt;
  const size_t uiCount = m_vOffsets.size();
  // A single picture sits at 0; any moment at or after the last picture's offset but before the
  // length sits at the end.
  if (uiCount == 1 || llOffsetUs >= m_vOffsets.back()) return uiCount == 1 ? 0.0 : double(kTrackbarRange);
  // The last picture not after the moment, and how far the moment is towards the next one.
  const auto next = std::upper_bound(m_vOffsets.begin(), m_vOffsets.end(), llOffsetUs);
  // The first picture's offset can be above 0 when its time record comes after the first record,
  // so moments before it land at the start.
  if (next == m_vOffsets.begin()) return 0.0;
  const size_t uiPicture = static_cast<size_t>(next - m_vOffsets.begin()) - 1;
  const double dSpan = static_cast<double>(*next - m_vOffsets[uiPicture]);
  // With offsets [0, 40000, 80000] and a moment of 60000, next is 80000, the picture is 1, the
  // fraction is 0.5 and dPicture is 1.5; 1.5 * 1000 / 2 gives 750. The span is never 0, because
  // upper_bound returns the first strictly greater offset.
  const double dPicture = uiPicture + (static_cast<double>(llOffsetUs - m_vOffsets[uiPicture]) / dSpan);
  return dPicture * kTrackbarRange / static_cast<double>(uiCount - 1);
}

std::vector<STrackbarMark> EventMarks(const EventHistory& history, const CTrackbarTimeline& timeline,
                                      const std::u16string& wsStartingTime) {
  std::vector<STrackbarMark> marks;
  SDateTime start;
  if (timeline.IsEmpty() || !ParseDateTime(wsStartingTime, start)) return marks;
  const int64_t llStartSeconds = DateTimeToUnixSeconds(start);
  EventHistoryEntry entry;
  SEventEntryTexts texts;
  for (int32_t i = 0; history.GetEntry(i, entry); ++i) {
    // Both times are the device's local time: the event's moment is kept in UTC.
    const int64_t llSeconds = DateTimeToUnixSeconds(FileTimeToLocalDateTime(entry.m_uiMoment)) - llStartSeconds;
    // The moment's sub-second part is taken in 100-nanosecond ticks (10,000,000 per second) and
    // divided by 10 into microseconds.
    const int64_t llOffsetUs = llSeconds * 1000000 + static_cast<int64_t>(entry.m_uiMoment % 10000000 / 10);
    const std::optional<double> position = timeline.PositionOf(llOffsetUs);
    // Events outside the recording's span, or ones whose texts cannot be read, are skipped without
    // ending the loop.
    if (!position || !history.GetEntryTexts(i, texts)) continue;
    marks.push_back({*position, texts.wsTime + u"  " + texts.wsType});
  }
  return marks;
}
