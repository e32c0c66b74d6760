// The state of the open recording, shared by the recording store (which fills it when a
// recording opens), the playback controller (which feeds frames and moves the position),
// the recording tools and the shell (which shows it and changes speed, frame rate, section
// points and the key). One object lives as long as the main window; nothing here needs
// a window.
//
// Threads: the playback agent is the only writer of the open recording's fields. The window
// thread reads the counters (frame count, current frame, playback state) and writes speed,
// frame rate and section points without taking a lock, so those fields are atomics: only
// their latest value matters. The decryption key is text and is changed by the window while
// the agent reads it, so it lives behind its own mutex (CDecryptionKey).
#pragma once

#include "app/recording/recordingtypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Where the playback agent is (numbers as the window and the agent exchange them).
enum class PlaybackState : int32_t { None = 0, Stopped = 1, Playing = 2, Paused = 3 };

// The key the user last confirmed in the decryption dialog, for the program run. It is
// never written to disk.
class CDecryptionKey {
 public:
  // Key text := text; key bytes := its UTF-8 form (no terminator). An empty text clears it.
  void SetDecryptionKey(const std::u16string& wsText);

  std::u16string GetText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wsText;
  }
  // A copy of the key bytes: readers keep their own copy for the length of a read or scan.
  std::string GetBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sBytes;
  }
  int32_t GetLength() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int32_t>(m_sBytes.size());
  }

 private:
  mutable std::mutex m_mutex;
  std::u16string m_wsText;
  std::string m_sBytes;
};

class CRecordingState {
 public:
  // --- Path state of the open recording (agent writes at open; window reads) ---
  std::u16string m_wsFullPath;   // the media file as the user (or a search) named it
  std::u16string m_wsBasePath;   // full path without its last "." and what follows
  std::u16string m_wsExtension;  // what follows that last "." (may be empty)
  std::string m_sMediaType;      // extension in UTF-8, A-Z lower-cased: "h264", "flv", "aac"
  std::u16string m_wsIndexPath;  // the frame index in use (beside the media or in the cache)
  std::u16string m_wsHeaderPath; // the stream header file in use, empty when none
  int64_t m_iMediaFileSize = 0;  // total media file size, set at open
  uint64_t m_uiCreationTime = 0, m_uiLastAccessTime = 0, m_uiLastWriteTime = 0;  // file times

  // --- What the description file said (reset at each open, see LoadRecordingDescription) ---
  int32_t m_iDeviceID = 0;
  int32_t m_iRotation = 0;
  std::u16string m_wsStartingTime;  // "%04d/%02d/%02d %02d:%02d:%02d", local device time
  bool m_bEncryptionEnabled = false;  // the description asks for unscrambling
  // Numbers of the description that were out of range and replaced at the last open, as
  // lines for the log ("video channel.frame rate 0 is out of range; 25 is used").
  std::vector<std::string> m_vReplacedValues;
  bool m_bHasVideoChannel = false;
  bool m_bHasAudioChannel = false;
  SVideoChannelDescription m_videoChannel;
  SAudioChannelDescription m_audioChannel;
  // Replaced only when the opened recording describes the channel; otherwise they keep the
  // previous recording's values. The Frame Rate dialog also sets the frame rate (never to 0,
  // but a description may).
  std::atomic<int32_t> m_iFrameRate{25};
  std::atomic<int32_t> m_iVideoBitrate{0};
  std::atomic<int32_t> m_iAudioBitrate{0};

  // --- Frame index ---
  uint32_t m_uiIndexVersion = 0;        // 0 legacy ".index", 1 or 2 ".mif"
  bool m_bIndexHasTimestamps = false;   // versions 1 and 2
  std::atomic<int32_t> m_iFrameCount{0};

  // --- Position and feeding (agent writes, window reads) ---
  std::atomic<PlaybackState> m_ePlaybackState{PlaybackState::None};
  std::atomic<int32_t> m_iCurrentFrame{0};  // index of the next record to feed
  SIndexRecord m_currentRecord;             // as ReadNextIndexRecord read it
  int32_t m_iPreviousType = 0;              // previous fed record
  uint64_t m_uiPreviousOffset = 0;
  uint64_t m_uiPreviousTimestamp = 0;
  std::atomic<bool> m_bEndOfDataReached{false};
  std::atomic<bool> m_bEndHandled{false};
  std::atomic<bool> m_bTrackbarDragged{false};
  // The frame on screen when it is known exactly (after a frame step, until playing goes on,
  // a seek or an open); -1 otherwise, and the window estimates it from the feeding.
  std::atomic<int32_t> m_iHeldFrame{-1};

  // --- Sections, speed (window writes, agent and tools read) ---
  std::atomic<int32_t> m_iSectionStartFrame{-1};  // -1 = unset; cleared at every open
  std::atomic<int32_t> m_iSectionEndFrame{-1};
  std::atomic<int32_t> m_iSpeedNumerator{1};
  std::atomic<int32_t> m_iSpeedDenominator{1};
  std::atomic<double> m_dSpeedFactor{1.0};

  // --- Decryption (kept across opens; the key is the user's for the program run) ---
  CDecryptionKey m_key;
  // Running key position of the media file's read position: offset mod key length. Agent only.
  int32_t m_iKeyPosition = 0;

  // Scrambling is in effect when the description enables it and a key is set.
  bool ScramblingInEffect() const { return m_bEncryptionEnabled && m_key.GetLength() > 0; }
};
