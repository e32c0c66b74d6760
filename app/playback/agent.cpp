#include "app/playback/agent.h"

#include <algorithm>
#include <climits>

#include "foundation/streambuffer.h"

namespace {

// GoToTime's view of the open frame index: the recording store's index reader plus the
// index facts the recording state holds.
class CIndexCursor : public IFrameIndexCursor {
 public:
  CIndexCursor(CRecordingState& state, IPlaybackRecording& recording)
      : m_state(state), m_recording(recording) {}

  bool IndexHasTimeStamps() const override { return m_state.m_bIndexHasTimestamps; }
  int32_t IndexFrameCount() const override { return m_state.m_iFrameCount.load(); }
  bool SetPositionByFrameIndex(int32_t frame) override {
    return m_recording.SetPositionByFrameIndex(frame);
  }
  bool ReadIndexRecordTime(uint64_t& timeStamp) override {
    SIndexRecord record;
    if (!m_recording.ReadIndexRecord(record)) return false;
    timeStamp = record.uiTimestamp;
    return true;
  }
  bool ReadNextIndexRecord() override { return m_recording.ReadNextIndexRecord(); }

 private:
  CRecordingState& m_state;
  IPlaybackRecording& m_recording;
};

}  // namespace

CPlaybackAgent::CPlaybackAgent(CRecordingState& state, IPlaybackRecording& recording,
                               IWindowMessageSink& window)
    : m_state(state), m_recording(recording), m_window(window) {}

CPlaybackAgent::~CPlaybackAgent() {
  // The thread uses this object until it ends; make sure it has.
  if (HasThread()) {
    PostMessage(WM_QUIT, 0);
    Wait();
  }
  // Never started, or ended without WM_QUIT: give back what the agent still holds.
  OnQuit();
}

bool CPlaybackAgent::Start() { return Create("Playback Agent"); }

bool CPlaybackAgent::PostMessage(uint32_t message, intptr_t lParam) {
  const ThreadId id = GetThreadID();
  return id != kNoThreadId && PostThreadMessage(id, message, 0, lParam);
}

void CPlaybackAgent::SetPlayer(IMediaStreamPlayer* player) {
  if (player != nullptr) player->AddRef();
  std::lock_guard<std::mutex> lock(m_playerMutex);
  IMediaStreamPlayer* previous = m_player.exchange(player);
  if (previous != nullptr) m_retiredPlayers.push_back(previous);
}

void CPlaybackAgent::ReleaseRetiredPlayers() {
  std::vector<IMediaStreamPlayer*> retired;
  {
    std::lock_guard<std::mutex> lock(m_playerMutex);
    retired.swap(m_retiredPlayers);
  }
  for (IMediaStreamPlayer* player : retired) {
    player->Close();
    player->Release();
  }
}

void CPlaybackAgent::SetExportPath(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(m_exportMutex);
  m_wsExportPath = path;
}

int64_t CPlaybackAgent::GetBufferedBytes() {
  std::lock_guard<std::mutex> lock(m_playerMutex);
  if (m_pStreamBuffer != nullptr) return m_pStreamBuffer->GetUsedBytes();
  if (IMediaStreamPlayer* player = m_player.load()) return player->GetBufferedBytes();
  return 0;
}

std::optional<int32_t> CPlaybackAgent::GetTrackbarPosition() {
  return TrackbarPosition(m_state.m_iCurrentFrame.load(), GetBufferedBytes(),
                          m_iMediaFileSize.load(), m_state.m_iFrameCount.load());
}

// ---------------------------------------------------------------------------------------
// The thread

uint32_t CPlaybackAgent::ThreadMain(void*) {
  CExVarsFrame frame("PlA::Run");
  for (;;) {
    ReleaseRetiredPlayers();
    SThreadMessage message;
    if (PeekThreadMessage(&message, true)) {
      if (message.uiMessage == WM_QUIT) {
        OnQuit();
        return 0;
      }
      HandleMessage(message);
      continue;
    }
    if (State() == PlaybackState::Playing) {
      FeedingStep();
    } else {
      IdleStep();
    }
  }
}

void CPlaybackAgent::HandleMessage(const SThreadMessage& message) {
  switch (message.uiMessage) {
    case PM_OPEN_RECORDING: OnOpenRecording(message.lParam); break;
    case PM_SEEK_FRAME: OnSeekFrame(message.lParam); break;
    case PM_GO_TO_TIME: OnGoToTime(message.lParam); break;
    case PM_STOP: OnStop(); break;
    case PM_PAUSE: OnPause(); break;
    case PM_PLAY: OnPlay(); break;
    case PM_EXPORT_FLV: OnExportFlv(); break;
    default: break;  // not ours
  }
}

void CPlaybackAgent::WaitForMessage(int32_t milliseconds) {
  if (milliseconds > 0) WaitThreadMessage(milliseconds);
}

// ---------------------------------------------------------------------------------------
// Messages

void CPlaybackAgent::OnOpenRecording(intptr_t seconds) {
  CExVarsFrame frame("PlA::Open");
  ResetInput();
  if (!m_recording.OpenRecording(Player())) return;  // the previous state stays
  m_iMediaFileSize.store(m_state.m_iMediaFileSize);
  PreparePlayer();
  RememberPositionedRecord();
  m_state.m_iCurrentFrame.store(0);
  SetState(PlaybackState::Playing);
  if (seconds > 0 && !RunGoToTime(seconds)) {
    m_state.m_iCurrentFrame.store(0);
    SetState(PlaybackState::Stopped);
  }
}

void CPlaybackAgent::OnSeekFrame(intptr_t frame) {
  ResetInput();
  m_state.m_bEndOfDataReached.store(false);
  if (frame < INT32_MIN || frame > INT32_MAX ||
      !m_recording.SetPositionByFrameIndex(static_cast<int32_t>(frame))) {
    SetState(PlaybackState::Stopped);
    m_state.m_iCurrentFrame.store(0);
    return;
  }
  SetState(PlaybackState::Playing);
  m_state.m_iCurrentFrame.store(static_cast<int32_t>(frame));
  // A seek to the frame after the last one finds no record: the next feeding step then
  // meets the end of the recording.
  if (m_recording.ReadNextIndexRecord()) RememberPositionedRecord();
}

void CPlaybackAgent::OnGoToTime(intptr_t seconds) {
  ResetInput();
  m_state.m_bEndOfDataReached.store(false);
  if (RunGoToTime(seconds)) {
    SetState(PlaybackState::Playing);
  } else {
    SetState(PlaybackState::Stopped);
    m_state.m_iCurrentFrame.store(0);
  }
}

void CPlaybackAgent::OnStop() {
  if (State() != PlaybackState::Playing) return;
  Rewind();
}

void CPlaybackAgent::OnPause() {
  if (State() != PlaybackState::Playing) return;
  if (m_pStreamBuffer != nullptr) m_pStreamBuffer->PauseReaders();
  if (IMediaStreamPlayer* player = Player()) player->Pause();
  SetState(PlaybackState::Paused);
}

void CPlaybackAgent::OnPlay() {
  switch (State()) {
    case PlaybackState::Stopped:
      Rewind();
      break;
    case PlaybackState::Paused:
      if (m_pStreamBuffer != nullptr) m_pStreamBuffer->ResumeReaders();
      if (IMediaStreamPlayer* player = Player()) player->Resume();
      break;
    case PlaybackState::None:
    case PlaybackState::Playing:
      break;
  }
  SetState(PlaybackState::Playing);
}

void CPlaybackAgent::OnExportFlv() {
  std::u16string path;
  {
    std::lock_guard<std::mutex> lock(m_exportMutex);
    path = m_wsExportPath;
  }
  // Playback waits while the export runs: both read the media file from this thread.
  m_iLastExportResult.store(m_recording.ExportFlv(path) ? 1 : 0);
}

void CPlaybackAgent::OnQuit() {
  AutoDeleteThreadObjectImpl<CSafeStreamBuffer>* buffer;
  IMediaStreamPlayer* player;
  {
    std::lock_guard<std::mutex> lock(m_playerMutex);
    buffer = m_pStreamBuffer;
    m_pStreamBuffer = nullptr;
    m_pStreamWriter = nullptr;
    player = m_player.exchange(nullptr);  // the window forgets it here
  }
  if (buffer != nullptr) {
    buffer->Clear();
    buffer->Release();
  }
  if (player != nullptr) {
    player->Close();
    player->Release();
  }
  ReleaseRetiredPlayers();
}

// ---------------------------------------------------------------------------------------
// Player set-up and input

void CPlaybackAgent::ResetInput() {
  if (m_pStreamBuffer != nullptr) m_pStreamBuffer->Clear();
  if (IMediaStreamPlayer* player = Player()) player->ResetBuffer();
}

void CPlaybackAgent::PreparePlayer() {
  CExVarsFrame frame("PlA::PrPl");
  IMediaStreamPlayer* player = Player();
  if (player == nullptr) return;
  player->Stop();

  AutoDeleteThreadObjectImpl<CSafeStreamBuffer>* previous;
  {
    std::lock_guard<std::mutex> lock(m_playerMutex);
    previous = m_pStreamBuffer;
    m_pStreamBuffer = nullptr;
    m_pStreamWriter = nullptr;
  }
  if (previous != nullptr) previous->Release();

  player->SetOptions(m_bOriginalAspectRatio.load() ? mpoKeepAspectRatio : 0);
  const std::string& format = m_state.m_sMediaType;
  switch (player->GetInputMode()) {
    case mimPushed:
      player->SetInput(nullptr, format.c_str());
      break;
    case mimStreamReader: {
      auto* buffer = new AutoDeleteThreadObjectImpl<CSafeStreamBuffer>();
      buffer->AddRef();
      buffer->SetCapacity(kStreamBufferCapacity);
      {
        std::lock_guard<std::mutex> lock(m_playerMutex);
        m_pStreamBuffer = buffer;
        m_pStreamWriter = buffer;
      }
      player->SetInput(buffer, format.c_str());
      break;
    }
    default:
      break;  // a mode we do not know: the player gets no input
  }
  player->SetFrameRate(static_cast<double>(m_state.m_iFrameRate.load()));
  player->SetRotation(m_state.m_iRotation);
  player->Start();
}

// ---------------------------------------------------------------------------------------
// Positioning

void CPlaybackAgent::RememberPositionedRecord() {
  const SIndexRecord& record = m_state.m_currentRecord;
  m_state.m_iPreviousType = record.iType;
  m_state.m_uiPreviousOffset = record.uiOffset;
  m_state.m_uiPreviousTimestamp = record.uiTimestamp;
}

bool CPlaybackAgent::Rewind() {
  m_state.m_iCurrentFrame.store(0);
  bool positioned = m_recording.SetPositionByFrameIndex(0) && m_recording.ReadNextIndexRecord();
  if (positioned) RememberPositionedRecord();
  ResetInput();
  m_state.m_bEndOfDataReached.store(false);
  SetState(PlaybackState::Stopped);
  PostPositionUpdate();
  return positioned;
}

bool CPlaybackAgent::RunGoToTime(int64_t seconds) {
  CExVarsFrame frame("PlA::FdTm");
  CIndexCursor cursor(m_state, m_recording);
  int32_t found = 0;
  if (!GoToTime(seconds, cursor, found)) return false;
  m_state.m_iCurrentFrame.store(found);
  RememberPositionedRecord();
  return true;
}

// ---------------------------------------------------------------------------------------
// Feeding

void CPlaybackAgent::FeedingStep() {
  IMediaStreamPlayer* player = Player();
  double freeRatio;
  if (m_pStreamBuffer != nullptr) {
    freeRatio = static_cast<double>(m_pStreamBuffer->GetFreeBytes()) / kStreamBufferCapacity;
  } else if (player != nullptr) {
    freeRatio = player->GetFreeSpaceRatio();
  } else {
    PostPositionUpdate();
    WaitForMessage(kIdleWaitMs);
    return;
  }
  if (freeRatio < kStopFeedingRatio) {
    PostPositionUpdate();
    WaitForMessage(kIdleWaitMs);
    return;
  }
  const bool pacing = freeRatio < kUnpacedRatio;

  CStopwatch stopwatch;
  stopwatch.Start();
  if (!m_recording.ReadNextIndexRecord()) {  // no more records
    EndOfData();
    PostPositionUpdate();
    WaitForMessage(kIdleWaitMs);
    return;
  }
  const SIndexRecord record = m_state.m_currentRecord;
  if (record.uiOffset < m_state.m_uiPreviousOffset) return;  // out of order: skipped

  // The frame runs from the previous record's offset up to this one. A length that no
  // media file of this recording can hold (a damaged index) is not read at all.
  const uint64_t length = record.uiOffset - m_state.m_uiPreviousOffset;
  if (length > static_cast<uint64_t>(INT32_MAX) ||
      static_cast<int64_t>(length) > m_state.m_iMediaFileSize) {
    return;
  }
  if (player != nullptr &&
      !m_recording.ReadFrame(m_state.m_uiPreviousOffset, static_cast<uint32_t>(length), player)) {
    return;  // retried from the next record on the next step
  }
  PostPositionUpdate();
  if (record.iType == irtEnd) {
    EndOfData();
    WaitForMessage(kIdleWaitMs);
    return;
  }
  if (pacing) {
    SFrameTiming timing;
    timing.indexHasTimeStamps = m_state.m_bIndexHasTimestamps;
    timing.previousType = m_state.m_iPreviousType;
    timing.previousTimeStamp = m_state.m_uiPreviousTimestamp;
    timing.currentTimeStamp = record.uiTimestamp;
    timing.frameLength = static_cast<uint32_t>(length);
    timing.frameRate = m_state.m_iFrameRate.load();
    timing.videoBitRate = m_state.m_iVideoBitrate.load();
    timing.audioBitRate = m_state.m_iAudioBitrate.load();
    timing.speedFactor = m_state.m_dSpeedFactor.load();
    // The time spent reading and writing the frame is part of the interval.
    const uint64_t interval = FrameInterval(timing);
    const uint64_t elapsed = static_cast<uint64_t>(std::max<int64_t>(stopwatch.Elapsed(), 0));
    const uint64_t waitMs = elapsed < interval ? (interval - elapsed) / 1000 : 0;
    WaitForMessage(static_cast<int32_t>(std::min<uint64_t>(waitMs, INT32_MAX)));
  }
  m_state.m_iCurrentFrame.fetch_add(1);
  RememberPositionedRecord();
}

void CPlaybackAgent::IdleStep() {
  if (m_state.m_bEndOfDataReached.load() && !m_state.m_bEndHandled.load()) {
    // The next recording starts only once the player has played what it holds.
    if (GetBufferedBytes() == 0) {
      m_state.m_bEndHandled.store(true);
      m_recording.FindNextRecording();
      return;
    }
  }
  WaitForMessage(kIdleWaitMs);
}

void CPlaybackAgent::EndOfData() {
  if (m_pStreamWriter != nullptr) {
    m_pStreamWriter->EndOfStream();
  } else if (IMediaStreamPlayer* player = Player()) {
    player->EndOfStream();
  }
  m_state.m_bEndOfDataReached.store(true);
  SetState(PlaybackState::Stopped);
}

void CPlaybackAgent::PostPositionUpdate() {
  if (!m_state.m_bTrackbarDragged.load()) m_window.Post(FM_UPDATE_POSITION, 0, 0);
}
