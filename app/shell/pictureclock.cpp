/*
 * A ring of kCapacity slots, indexed by frame modulo capacity and guarded by one mutex, keeps each
 * frame's time stamp together with its frame number, so a look-up can tell whether its slot was
 * overwritten. PictureOffsetMicroseconds turns a frame into an offset from those stamps or from
 * the frame rate. ClockTimeText adds that offset to the starting time, and the status and snapshot
 * texts are formatted from the result.
 */
#include "app/shell/pictureclock.h"

#include "foundation/textutil.h"

#include <cstdio>

// Every slot starts at frame -1, so no frame 0 or above matches until it is remembered.
CFrameTimeTable::CFrameTimeTable() : m_slots(kCapacity) {}

void CFrameTimeTable::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (SSlot& slot : m_slots) slot = SSlot();
  m_firstTimeStamp.reset();
}

void CFrameTimeTable::Remember(int32_t iFrame, uint64_t uiTimeStamp) {
  if (iFrame < 0) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Frame 16384 lands in frame 0's slot; the first time stamp survives in m_firstTimeStamp.
  m_slots[static_cast<size_t>(iFrame) % m_slots.size()] = {iFrame, uiTimeStamp};
  if (iFrame == 0) m_firstTimeStamp = uiTimeStamp;
}

std::optional<uint64_t> CFrameTimeTable::TimeStamp(int32_t iFrame) const {
  if (iFrame < 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(m_mutex);
  const SSlot& slot = m_slots[static_cast<size_t>(iFrame) % m_slots.size()];
  // A different frame here means a newer record overwrote the slot or this frame was never read.
  if (slot.iFrame != iFrame) return std::nullopt;
  return slot.uiTimeStamp;
}

std::optional<uint64_t> CFrameTimeTable::FirstTimeStamp() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firstTimeStamp;
}

std::optional<int64_t> PictureOffsetMicroseconds(bool bIndexHasTimeStamps, int32_t iFrame,
                                                 std::optional<uint64_t> frameTimeStamp,
                                                 std::optional<uint64_t> firstTimeStamp,
                                                 int32_t iFrameRate) {
  if (iFrame < 0) return std::nullopt;
  if (!bIndexHasTimeStamps) {
    const int64_t iRate = iFrameRate > 0 ? iFrameRate : 25;
    // Frame 50 at 25 per second gives 2,000,000 microseconds.
    return static_cast<int64_t>(iFrame) * 1000000 / iRate;
  }
  if (!frameTimeStamp) return std::nullopt;
  // Without a first time stamp the offset is counted from 0, so the raw time stamp is the offset.
  const uint64_t uiFirst = firstTimeStamp.value_or(0);
  // Time stamps at or before the first one give offset 0, never a negative value.
  if (*frameTimeStamp <= uiFirst) return 0;
  const uint64_t uiOffset = *frameTimeStamp - uiFirst;
  // A damaged index may hold any value: keep the sum within what a clock can show.
  if (uiOffset > static_cast<uint64_t>(INT64_MAX / 2)) return std::nullopt;
  return static_cast<int64_t>(uiOffset);
}

std::u16string ClockTimeText(const std::u16string& wsStartingTime, int64_t iOffsetMicroseconds) {
  SDateTime start;
  // An unparsable starting time or a negative offset gives empty text.
  if (!ParseDateTime(wsStartingTime, start) || iOffsetMicroseconds < 0) return {};
  // Only dates UnixSecondsToDateTime can show (up to 2099) are given a clock.
  constexpr int64_t kLastSecond = 4102444799;  // 2099/12/31 23:59:59
  const int64_t iStartSeconds = DateTimeToUnixSeconds(start);
  const int64_t iOffsetSeconds = iOffsetMicroseconds / 1000000;
  // The limit is checked by subtraction so start plus offset cannot overflow; a start at or before
  // second 0 is refused too.
  if (iStartSeconds <= 0 || iOffsetSeconds > kLastSecond - iStartSeconds) return {};
  const SDateTime clock = UnixSecondsToDateTime(iStartSeconds + iOffsetSeconds);
  // An offset of 2,345,678 microseconds gives 2 seconds and 345 milliseconds.
  const int iMilliseconds = static_cast<int>(iOffsetMicroseconds % 1000000 / 1000);
  char szText[40];
  std::snprintf(szText, sizeof szText, "%04d/%02d/%02d %02d:%02d:%02d.%03d", clock.iYear, clock.iMonth,
                clock.iDay, clock.iHour, clock.iMinute, clock.iSecond, iMilliseconds);
  return UTF8ToWide(szText);
}

std::u16string PictureStatusText(const std::u16string& wsClock, int32_t iPicture, int32_t iPictureCount) {
  const std::u16string wsFrame =
      u"Picture " + UTF8ToWide(std::to_string(static_cast<int64_t>(iPicture) + 1)) + u" / " +
      UTF8ToWide(std::to_string(iPictureCount));
  return wsClock.empty() ? wsFrame : wsClock + u"   " + wsFrame;
}

std::u16string SnapshotFileName(int32_t iDeviceID, const std::u16string& wsClock) {
  const std::string sDevice = std::to_string(iDeviceID);
  // The clock text is "YYYY/MM/DD hh:mm:ss.mmm": keep its digits in groups.
  if (wsClock.size() == 23) {
    const std::string sClock = WideToUTF8(wsClock);
    const std::string sName = sDevice + "_" + sClock.substr(0, 4) + sClock.substr(5, 2) + sClock.substr(8, 2) +
                              "_" + sClock.substr(11, 2) + sClock.substr(14, 2) + sClock.substr(17, 2) + "_" +
                              sClock.substr(20, 3) + ".png";
    return UTF8ToWide(sName);
  }
  // Any other length, an empty clock included, gives the fixed name.
  return UTF8ToWide(sDevice + "_snapshot.png");
}
