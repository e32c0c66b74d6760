// The state of the open recording, shared by the recording store (which fills it when a
// recording opens), the playback controller (which feeds frames and moves the position),
// the recording tools and the shell (which shows it and changes speed, frame rate, section
// points and the key). One object lives as long as the main window; nothing here needs
// a window.
//
// Threads, in a program with a playback agent:
//  - The facts of the open recording (SRecordingFacts: paths, media type, description,
//    index facts) and the feeding fields are written by the agent thread only (the store's
//    opening sequence and readers run on it), and read by it without a lock. No other
//    thread reads them from here: the open request carries its path to the agent
//    (CPlaybackAgent::OpenRecording), and after each open the agent publishes an immutable
//    copy (PublishOpenedRecording) that the window, the events pane, the clock and the
//    background tasks read (OpenedRecording).
//  - The counters the window reads (frame count, current frame, playback state, held frame,
//    end flags) are atomics the agent writes; speed, frame rate and section marks are
//    atomics the window writes and the agent reads: only their latest value matters.
//  - The decryption key is text the window changes while the agent reads it: it lives
//    behind its own mutex (CDecryptionKey).
// A program without an agent (the command-line tools, tests) uses one thread and reads the
// fields directly.
#pragma once

#include "app/recording/recordingtypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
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

// What one open recording is, as the opening sequence found it. Plain values, copied whole
// into the snapshot the agent publishes and into the state a background task reads.
// Writer: the thread that runs the opening sequence (the playback agent in the program);
// no lock: nothing else reads these fields of the live state.
struct SRecordingFacts {
  // --- Path of the open recording (SetRecordingPath) ---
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

  // --- Frame index ---
  uint32_t m_uiIndexVersion = 0;        // 0 legacy ".index", 1 or 2 ".mif"
  bool m_bIndexHasTimestamps = false;   // versions 1 and 2
};

// The snapshot the playback agent publishes after an open: the facts, the frame rate and
// picture count as the open left them, and the stream header the store handed to the
// player. Never changed once published.
struct SOpenedRecording : SRecordingFacts {
  int32_t m_iFrameRateAtOpen = 25;
  int32_t m_iFrameCountAtOpen = 0;
  std::string m_sStreamHeader;
};

class CRecordingState : public SRecordingFacts {
 public:
  CRecordingState();

  // --- The published snapshot ---
  // Writer: the playback agent, after every open attempt (success or not: the window then
  // shows what the store left, as it always did). Takes m_openedMutex for the swap only.
  void PublishOpenedRecording(std::string sStreamHeader = {});
  // The snapshot last published (never null: an empty one before the first open). Any
  // thread; the snapshot stays valid for as long as the caller holds it.
  std::shared_ptr<const SOpenedRecording> OpenedRecording() const;

  // Writers: the agent at open, replacing them only when the opened recording describes the
  // channel (otherwise they keep the previous recording's values); the window's Frame Rate
  // dialog also sets the frame rate (never to 0, but a description may). Atomics, no lock.
  std::atomic<int32_t> m_iFrameRate{25};
  std::atomic<int32_t> m_iVideoBitrate{0};
  std::atomic<int32_t> m_iAudioBitrate{0};

  // --- Frame index (agent writes at open, window reads) ---
  std::atomic<int32_t> m_iFrameCount{0};

  // --- Position and feeding. Writer: agent thread. The atomics are read by the window;
  // the plain fields are the agent's own (the store's readers run on its thread). ---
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

 private:
  mutable std::mutex m_openedMutex;
  std::shared_ptr<const SOpenedRecording> m_opened;  // under m_openedMutex; writer: the agent
};

// A state for work on another thread (a background task) on the recording `opened`
// describes: its facts, the picture count of that open, and the live frame rate and key the
// window set.
std::unique_ptr<CRecordingState> StateForOpenedRecording(const SOpenedRecording& opened, const CRecordingState& live);
