// What the status bar says about the picture on screen: its wall-clock time, its picture
// number and the picture count, and the default name of a snapshot of it. No window toolkit.
//
// The wall-clock time is the recording's starting time (the description's local device
// time) plus the picture's offset into the recording: its index time stamp counted from
// the first record's time stamp, or, for an index without time stamps, frame / frame rate.
// Counting from the first record keeps the clock in step with Go to time, which also takes
// the first record's second as the recording's start.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The time stamps of the index records the playback agent read last, by frame number.
// The agent records them as it reads (its thread); the window looks up the frame it
// estimates to be on screen (window thread). It holds the newest kCapacity records, which
// covers everything the player can still hold in its buffers.
class CFrameTimeTable {
 public:
  static constexpr int32_t kCapacity = 16384;

  CFrameTimeTable();
  // A new recording: nothing is known.
  void Clear();
  // Record `iFrame` has time stamp `uiTimeStamp` (microseconds). Frame 0 also fixes the
  // first time stamp.
  void Remember(int32_t iFrame, uint64_t uiTimeStamp);
  // The time stamp of `iFrame` when it is among the newest records read.
  std::optional<uint64_t> TimeStamp(int32_t iFrame) const;
  // The first record's time stamp, once record 0 was read.
  std::optional<uint64_t> FirstTimeStamp() const;

 private:
  struct SSlot {
    int32_t iFrame = -1;
    uint64_t uiTimeStamp = 0;
  };
  mutable std::mutex m_mutex;
  std::vector<SSlot> m_slots;
  std::optional<uint64_t> m_firstTimeStamp;
};

// The picture's offset into the recording in microseconds: with time stamps, the frame's
// time stamp minus the first one (never below 0); without, frame x 1,000,000 / frame rate
// (frame rate <= 0 counts as 25). Nothing when a time stamp is needed and not known.
std::optional<int64_t> PictureOffsetMicroseconds(bool bIndexHasTimeStamps, int32_t iFrame,
                                                 std::optional<uint64_t> frameTimeStamp,
                                                 std::optional<uint64_t> firstTimeStamp,
                                                 int32_t iFrameRate);

// "YYYY/MM/DD hh:mm:ss.mmm" of the starting time text plus `iOffsetMicroseconds`; empty
// when the starting time text is not of the form "YYYY/MM/DD hh:mm:ss".
std::u16string ClockTimeText(const std::u16string& wsStartingTime, int64_t iOffsetMicroseconds);

// The status bar text while a recording is open: "<clock>   Picture <n> / <count>", the
// picture (counted from 0 inside) shown counted from 1; without a clock time only the
// picture part.
std::u16string PictureStatusText(const std::u16string& wsClock, int32_t iPicture, int32_t iPictureCount);

// A snapshot's default file name: "<device>_<YYYYMMDD>_<hhmmss>_<mmm>.png" from the clock
// time; "<device>_snapshot.png" when the clock time is not known.
std::u16string SnapshotFileName(int32_t iDeviceID, const std::u16string& wsClock);
