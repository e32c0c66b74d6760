// The playback agent: the "Playback Agent" thread that the main window owns.
//
// It opens recordings, reads them frame by frame through the frame index, writes the bytes
// to the player plug-in and paces itself by the player's free buffer space. It takes its
// orders as thread messages (PM_* of windowmessages.h, WM_QUIT) on its platform message
// queue and tells the window about the position with FM_UPDATE_POSITION through the
// window's IWindowMessageSink. At the end of a recording, once the player has played what
// it holds, it moves on to the next recording of the same device.
//
// Who owns what:
//  - the recording state (CRecordingState) belongs to the main window; the agent is the
//    only writer of the open recording's fields (path, base path, type, description, index
//    facts: it sets the path itself from the open request) and of the counters the window
//    reads. After each open it publishes the snapshot the other threads read
//    (CRecordingState::OpenedRecording);
//  - the recording files are reached through IPlaybackRecording (the recording store's
//    opening sequence, index reader and frame reader), owned by the window;
//  - the player: the window creates it and hands the program's one reference to the agent
//    with SetPlayer; the agent gives it back (Close, last Release) when it ends;
//  - the stream buffer of input mode 2 is the agent's own.
//
// Typical use by the window:
//
//   CPlaybackAgent agent(state, recording, window);
//   agent.Start();                           // in the main window's construction
//   agent.SetPlayer(player);                 // after InitMediaPlayer
//   agent.OpenRecording(path);               // File / Open, command line, ...
//   agent.PostMessage(WM_QUIT, 0);           // WM_CLOSE
//   agent.Wait();                            // before the window goes away
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediaplayer.h"
#include "app/playback/position.h"
#include "app/playback/trackbartimeline.h"
#include "app/recording/displayorder.h"
#include "windowmessages.h"
#include "app/recording/picturemap.h"
#include "app/recording/recordingstate.h"
#include "foundation/threads.h"
#include "platform/messagequeue.h"

template <class T> class AutoDeleteThreadObjectImpl;
class CSafeStreamBuffer;

// What the agent needs of the recording store: the opening sequence, the frame index and
// the frame reader, all run on the agent's thread only. The frame index state lives in the
// CRecordingState the agent was given (m_currentRecord after ReadNextIndexRecord).
class IPlaybackRecording {
 public:
  // The opening sequence for the state's media path: description, events, stream header
  // (handed to `player` when there is one), frame index, first record. False leaves no
  // recording open.
  virtual bool OpenRecording(IMediaStreamPlayer* player) = 0;
  // Seeks the frame index to record `frame`.
  virtual bool SetPositionByFrameIndex(int32_t frame) = 0;
  // Reads the record at the index position (and moves past it), without touching the media.
  virtual bool ReadIndexRecord(SIndexRecord& record) = 0;
  // Reads the record at the index position into the state's m_currentRecord and positions
  // the media file (and the key phase) at its offset.
  virtual bool ReadNextIndexRecord() = 0;
  // Reads `size` media bytes starting at `offset`, unscrambles them and writes them to
  // `target` as one block (time stamp 0). False when they cannot be read or taken.
  virtual bool ReadFrame(uint64_t offset, uint32_t size, IMediaStreamTarget* target) = 0;
  // Looks for the next recording of the same device and, when there is one, asks the
  // agent to open it (CPlaybackAgent::OpenRecording).
  virtual void FindNextRecording() = 0;
  // The stream header of the recording the last OpenRecording opened (empty: none), for
  // the snapshot the agent publishes.
  virtual std::string StreamHeader() const { return {}; }

 protected:
  ~IPlaybackRecording() = default;
};

class CPlaybackAgent : public CSimpleThread {
 public:
  // Capacity of the agent's stream buffer in input mode 2.
  static constexpr int32_t kStreamBufferCapacity = 1048576;
  // Free-space ratios: below the first the agent stops feeding; from the second on it
  // feeds without pacing.
  static constexpr double kStopFeedingRatio = 0.3;
  static constexpr double kUnpacedRatio = 0.95;
  // Longest wait of the agent between two looks at its queue.
  static constexpr int32_t kIdleWaitMs = 1000;
  // The wait before the agent looks again at a player that holds enough input, at speed 1;
  // shorter by the speed. The player must not run dry meanwhile: a full buffer of 1080p
  // lasts about a second at speed 1 and a tenth of that at x10.
  static constexpr int32_t kFullBufferWaitMs = 100;

  CPlaybackAgent(CRecordingState& state, IPlaybackRecording& recording,
                 IWindowMessageSink& window);
  // Ends the thread if it still runs (WM_QUIT, then waits for it).
  ~CPlaybackAgent() override;
  CPlaybackAgent(const CPlaybackAgent&) = delete;
  CPlaybackAgent& operator=(const CPlaybackAgent&) = delete;

  // Starts the "Playback Agent" thread. Its message queue exists when this returns true.
  // GetThreadID() is then the address of every thread message; Wait() waits for its end.
  bool Start();
  // Posts a thread message to the agent (wParam 0). False when the thread is not running.
  bool PostMessage(uint32_t message, intptr_t lParam);
  // Asks the agent to open the media file `path` and start `seconds` after its start
  // (PM_OPEN_RECORDING with an SOpenRecordingRequest). Any thread. False when the agent
  // does not take it (the request is freed then).
  bool OpenRecording(const std::u16string& path, int64_t seconds = 0);

  // Hands the program's reference to the player to the agent (null: no player). Called by
  // the window thread once the player is created and configured; the agent Closes and
  // Releases it when it ends.
  // bCanReportPictures: the player tells the input position of the picture on screen
  // (interface revision 3); without it that picture is estimated from the buffered bytes.
  // bCanCachePictures: the player keeps the pictures it decodes while stepping (interface
  // revision 4); steps within a group of pictures are then drawn from its cache.
  void SetPlayer(IMediaStreamPlayer* player, bool bCanHoldPicture = false, bool bCanReportPictures = false,
                 bool bCanCachePictures = false);
  // Runs `call` with the player (or null) while the agent cannot drop it: the window's
  // SetSpeed, SetFrameRate and SetVisualLocation go through here.
  template <class F> void WithPlayer(F&& call) {
    std::lock_guard<std::mutex> lock(m_playerMutex);
    call(m_player.load());
  }

  // The option "Original aspect ratio", read at every open (SetOptions 4 or 0).
  void SetOriginalAspectRatio(bool on) { m_bOriginalAspectRatio.store(on); }
  // Whether the window given to the player takes pictures at their decoded size too
  // (SetOptions mpoDecodedPictureToWindow), read at every open.
  void SetWindowTakesDecodedPictures(bool on) { m_bWindowTakesDecodedPictures.store(on); }
  // Effects / Keep Pitch off: other speeds change the pitch of the sound (mpoSpeedChangesPitch).
  // Read at every open; the window also passes PlayerOptions to a playing player at once.
  void SetSpeedChangesPitch(bool on) { m_bSpeedChangesPitch.store(on); }
  // The EMediaPlayerOption bits the player gets from these settings.
  int32_t PlayerOptions() const {
    return (m_bOriginalAspectRatio.load() ? mpoKeepAspectRatio : 0) |
           (m_bSpeedChangesPitch.load() ? mpoSpeedChangesPitch : 0) |
           (m_bWindowTakesDecodedPictures.load() ? mpoDecodedPictureToWindow : 0);
  }
  // Messages PostMessage has queued, and messages the thread has finished handling. The
  // queue keeps their order: a poster that read PostedMessages() == n after its posts knows
  // that all of them have been handled once HandledMessages() reaches n.
  uint64_t PostedMessages() const { return m_uPosted.load(); }
  uint64_t HandledMessages() const { return m_uHandled.load(); }

  // Bytes still waiting to be played: the stream buffer's used bytes when it exists, else
  // the player's buffered bytes, else 0. For the window's position refresh.
  int64_t GetBufferedBytes();
  // The window's position refresh on FM_UPDATE_POSITION: the trackbar position to show,
  // or nothing when no index is open.
  std::optional<int32_t> GetTrackbarPosition();

  // The picture on screen, numbered from 0 (people read it + 1), and the recording's picture
  // count; nothing when no index is open. Any thread.
  struct SShownPicture {
    int32_t iPicture = 0;
    int32_t iCount = 0;
    int32_t iRecord = 0;      // the first record of that picture
    int32_t iTimeRecord = 0;  // its last record: the one whose time stamp is the picture's
  };
  std::optional<SShownPicture> GetShownPicture();
  // The open recording's time along the trackbar (built with the picture map at open); null
  // before the first open. Any thread; never changed once published.
  std::shared_ptr<const CTrackbarTimeline> Timeline();
  // The record a trackbar thumb position seeks to: the first record of the picture the thumb
  // names (the trackbar runs from the first picture to the last).
  int32_t RecordForThumb(int32_t thumbPosition);
  // The first record of picture `picture` of the open recording (for jumps by pictures).
  int32_t FirstRecordOfPicture(int32_t picture);

 protected:
  uint32_t ThreadMain(void* pArgument) override;
  // Waits up to `milliseconds` for a thread message to arrive (returns early when one
  // does). Every wait of the agent but WaitForRoom's goes through here; a test may watch
  // the waits.
  virtual void WaitForMessage(int32_t milliseconds);

 private:
  void WaitForRoom();
  void HandleMessage(const SThreadMessage& message);
  void OnOpenRecording(const SOpenRecordingRequest* request);
  void DropPendingMessages();
  void OnSeekFrame(intptr_t frame);
  void OnGoToTime(intptr_t seconds);
  void OnStop();
  void OnPause();
  void OnPlay();
  void OnStepFrame(intptr_t delta);
  void OnPreviewFrame(intptr_t frame);
  void TakeLatestSeek(SThreadMessage& message);
  bool CanHold();
  bool HoldAt(int32_t target, bool bRestart, bool bKeepGroup);
  bool AdvanceHold(IMediaStreamPlayer* player, int32_t target, int32_t targetRecord);
  bool WaitUntilHeld(IMediaStreamPlayer* player);
  void NoteHeld(int32_t picture, int32_t record);
  int32_t KeyPictureAtOrBefore(const CPictureMap& pictures, int32_t picture);
  bool ReadsAsKeyPicture(const CPictureMap& pictures, int32_t picture);
  void OnQuit();

  IMediaStreamPlayer* Player() const { return m_player.load(); }
  void ReleaseRetiredPlayers();
  void PreparePlayer();
  void ResetInput();
  void RestartPausedPlayer();
  bool Rewind();
  bool RunGoToTime(int64_t seconds);
  void RememberPositionedRecord();
  void FeedingStep();
  void CountFedRecords();
  void RestartEndedPlayer(IMediaStreamPlayer* player);
  void PlayOutStep();
  int32_t StepBasePicture();
  bool FeedThrough(IMediaStreamPlayer* player, int32_t heldFrame, int32_t lastFrame);
  void IdleStep();
  void EndOfData();
  void PostPositionUpdate();
  // The picture map of the open recording (built at open from the whole index).
  void LoadPictureMap();
  std::shared_ptr<const CPictureMap> Pictures();
  // The player restarts its input: the record fed next is written at input position 0.
  void RestartFeedLog();
  // A block of record `record` was handed to the player at the next input position.
  void NoteFed(int32_t record, const void* pData, int32_t bytes);
  int32_t EstimatedShownRecord();
  int32_t ShownPictureByPosition(const CPictureMap& pictures);
  bool IsKeyPicture(const CPictureMap& pictures, int32_t picture);
  class CFeedTarget;
  void SetState(PlaybackState state) { m_state.m_ePlaybackState.store(state); }
  PlaybackState State() const { return m_state.m_ePlaybackState.load(); }

  CRecordingState& m_state;
  IPlaybackRecording& m_recording;
  IWindowMessageSink& m_window;


  // The player and the stream buffer: the agent uses them on its own thread without the
  // lock; the lock only covers handing them over and the window thread's use of them. A
  // player replaced by SetPlayer is retired, not released: the agent may be in the middle
  // of a call to it, so the agent itself releases it between two steps.
  std::mutex m_playerMutex;
  std::atomic<IMediaStreamPlayer*> m_player{nullptr};
  std::vector<IMediaStreamPlayer*> m_retiredPlayers;
  AutoDeleteThreadObjectImpl<CSafeStreamBuffer>* m_pStreamBuffer = nullptr;
  IStreamWriter* m_pStreamWriter = nullptr;
  // Index records read since the last frame went out (or the last positioning); the frame
  // fed next carries all of them.
  int32_t m_iRecordsRead = 0;

  // The open media file's size for the window's position refresh (the recording state's
  // own field is the store's and changes while a recording opens).
  std::atomic<int64_t> m_iMediaFileSize{0};
  std::atomic<bool> m_bOriginalAspectRatio{false};
  std::atomic<bool> m_bSpeedChangesPitch{false};
  std::atomic<bool> m_bWindowTakesDecodedPictures{false};
  // Whether the player has HoldPicture (frame stepping); set with the player.
  std::atomic<bool> m_bCanHoldPicture{false};
  std::atomic<bool> m_bCanReportPictures{false};
  std::atomic<bool> m_bCanCachePictures{false};
  // Agent thread only: the picture the player's decoders stand on after a hold (-1: not
  // known, or they play on); whether playing goes on where a trackbar drag ends; per
  // picture of the open recording whether it is a key picture (0: not looked at yet).
  int32_t m_iDecoderPicture = -1;
  bool m_bPlayAfterDrag = false;
  std::vector<int8_t> m_vKeyPictures;
  // The picture a frame step holds (counted in display order from the key picture it
  // started at); valid while the state's held frame is set.
  std::atomic<int32_t> m_iHeldPicture{-1};
  std::atomic<bool> m_bIndexHasEndRecord{false};
  // The picture map and, since the player's input last restarted, where each fed record's
  // bytes start in the input: the window thread looks the picture on screen up in them.
  struct SFedRecord {
    int64_t llPosition;
    int32_t iRecord;
  };
  std::mutex m_pictureMutex;
  std::shared_ptr<const CPictureMap> m_pPictures;
  std::shared_ptr<const CTrackbarTimeline> m_pTimeline;
  std::deque<SFedRecord> m_dqFed;
  // The display order of the H.264 pictures fed (B-frames are shown in another order than
  // the index counts them); under m_pictureMutex.
  bool m_bOrderPictures = false;
  CDisplayOrder m_displayOrder;
  int64_t m_llFedBytes = 0;
  // Set when the thread ends, under m_openMutex: OpenRecording posts no more requests.
  std::mutex m_openMutex;
  bool m_bEnded = false;
  std::atomic<uint64_t> m_uPosted{0};
  std::atomic<uint64_t> m_uHandled{0};
};
