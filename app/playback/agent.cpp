#include "app/playback/agent.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "app/recording/flvtags.h"
#include "app/recording/h264units.h"
#include "app/recording/indexbuilders.h"  // H264FramePeriod
#include "app/recording/mediafileset.h"
#include "foundation/streambuffer.h"
#include "platform/clock.h"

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

// Takes the bytes of one frame that the recording store reads (unscrambled).
class CFrameCapture : public IMediaStreamTarget {
 public:
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  bool Write(const void* pData, int32_t iSize, int64_t) override {
    if (pData != nullptr && iSize > 0) m_bytes.append(static_cast<const char*>(pData), static_cast<size_t>(iSize));
    return true;
  }
  void EndOfStream() override {}
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// Passes frames on to the player and notes whether the last one held the start of an H.264
// picture: a legacy index may give parameter sets and slices records of their own, and only
// a picture takes a frame period.
class CPictureStartProbe : public IMediaStreamTarget {
 public:
  explicit CPictureStartProbe(IMediaStreamTarget* target) : m_pTarget(target) {}
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) override {
    m_bHoldsPicture =
        pData != nullptr && iSize > 0 && h264::HoldsPictureStart(static_cast<const uint8_t*>(pData), size_t(iSize));
    return m_pTarget->Write(pData, iSize, llTimestamp);
  }
  void EndOfStream() override { m_pTarget->EndOfStream(); }
  bool HoldsPicture() const { return m_bHoldsPicture; }

 private:
  IMediaStreamTarget* m_pTarget;
  bool m_bHoldsPicture = true;
};

// Whether a frame is one a decoder can start from: an H.264 access unit with an IDR slice,
// or an FLV video tag marked as a key frame. Audio formats have no pictures to step through.
bool IsKeyFrame(const std::string& format, const std::string& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  if (format == "flv") return n > flv::kTagHeaderSize && flv::TagType(p) == flv::kVideoTag && (p[11] >> 4) == 1;
  const uint8_t* const end = p + n;
  for (const uint8_t* at = h264::FindStartCode(p, end); at + 3 < end; at = h264::FindStartCode(at + 3, end))
    if (h264::NalType(at[3]) == h264::entIdrSlice) return true;
  return false;
}

// Frames fed at most beyond the one to hold until the player shows it: the demultiplexer
// finds a frame's end only at the start of the next, it reads some frames ahead to learn
// the stream's parameters after a restart, and a decoder may hold back a few pictures.
constexpr int32_t kFramesPastHeld = 250;
// The longest the agent waits for room in the player while it feeds a frame step.
constexpr int32_t kStepFeedTimeoutMs = 10000;
// The longest the agent waits for a picture asked for to be held once its input is in.
constexpr int32_t kHoldWaitMs = 3000;
// The pictures before the target the player keeps after a seek: for a few steps back.
constexpr int32_t kKeptAroundSeek = 8;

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
  if (id == kNoThreadId) return false;
  // Counted before the post: the agent may handle the message before PostThreadMessage
  // returns, and the handled count must never pass the posted one.
  m_uPosted.fetch_add(1);
  if (PostThreadMessage(id, message, 0, lParam)) return true;
  m_uPosted.fetch_sub(1);
  return false;
}

bool CPlaybackAgent::OpenRecording(const std::u16string& path, int64_t seconds) {
  auto request = std::make_unique<SOpenRecordingRequest>();
  request->wsMediaPath = path;
  request->iSeconds = seconds;
  // Under the lock the agent either has not ended yet (and frees what is queued when it
  // does) or refuses: no request is left in a queue nobody empties.
  std::lock_guard<std::mutex> lock(m_openMutex);
  if (m_bEnded || !PostMessage(PM_OPEN_RECORDING, reinterpret_cast<intptr_t>(request.get()))) return false;
  request.release();  // the agent's now
  return true;
}

void CPlaybackAgent::SetPlayer(IMediaStreamPlayer* player, bool bCanHoldPicture, bool bCanReportPictures,
                               bool bCanCachePictures) {
  if (player != nullptr) player->AddRef();
  std::lock_guard<std::mutex> lock(m_playerMutex);
  m_bCanHoldPicture.store(player != nullptr && bCanHoldPicture);
  m_bCanCachePictures.store(player != nullptr && bCanHoldPicture && bCanCachePictures);
  m_bCanReportPictures.store(player != nullptr && bCanReportPictures);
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

int64_t CPlaybackAgent::GetBufferedBytes() {
  std::lock_guard<std::mutex> lock(m_playerMutex);
  if (m_pStreamBuffer != nullptr) return m_pStreamBuffer->GetUsedBytes();
  if (IMediaStreamPlayer* player = m_player.load()) return player->GetBufferedBytes();
  return 0;
}

std::optional<int32_t> CPlaybackAgent::GetTrackbarPosition() {
  const std::optional<SShownPicture> shown = GetShownPicture();
  if (!shown) return std::nullopt;
  return PictureTrackbarPosition(shown->iPicture, shown->iCount);
}

// ---------------------------------------------------------------------------------------
// Pictures for people

// Writes the frames the recording store reads to the player and notes where each went.
class CPlaybackAgent::CFeedTarget : public IMediaStreamTarget {
 public:
  CFeedTarget(CPlaybackAgent& agent, IMediaStreamTarget& player, int32_t record)
      : m_agent(agent), m_player(player), m_iRecord(record) {}
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) override {
    if (!m_player.Write(pData, iSize, llTimestamp)) return false;
    m_agent.NoteFed(m_iRecord, pData, iSize);
    return true;
  }
  void EndOfStream() override { m_player.EndOfStream(); }

 private:
  CPlaybackAgent& m_agent;
  IMediaStreamTarget& m_player;
  int32_t m_iRecord;
};

void CPlaybackAgent::LoadPictureMap() {
  const int32_t count = m_state.m_iFrameCount.load();
  std::vector<SIndexRecord> records;
  records.reserve(static_cast<size_t>(std::max(count, 0)));
  SIndexRecord record;
  if (count > 0 && m_recording.SetPositionByFrameIndex(0)) {
    while (static_cast<int32_t>(records.size()) < count && m_recording.ReadIndexRecord(record)) records.push_back(record);
  }
  const uint64_t period = H264FramePeriod(m_state.m_iFrameRate.load());
  const uint32_t version = records.empty() ? 0 : records[0].uiVersion;
  auto pictures = std::make_shared<const CPictureMap>(
      CPictureMap::Build(records, IndexTimestampsCountPictures(m_state.m_sMediaType, version, period), period));
  auto timeline = std::make_shared<const CTrackbarTimeline>(
      CTrackbarTimeline::Build(*pictures, records, m_state.m_bIndexHasTimestamps, m_state.m_iFrameRate.load()));
  m_bIndexHasEndRecord.store(!records.empty() && records.back().iType == irtEnd);
  m_vKeyPictures.assign(static_cast<size_t>(pictures->PictureCount()), 0);
  m_iDecoderPicture = -1;
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  m_pPictures = std::move(pictures);
  m_pTimeline = std::move(timeline);
  m_dqFed.clear();
  m_llFedBytes = 0;
  m_bOrderPictures = m_state.m_sMediaType == "h264";
  m_displayOrder = CDisplayOrder();
}

std::shared_ptr<const CPictureMap> CPlaybackAgent::Pictures() {
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  return m_pPictures;
}

std::shared_ptr<const CTrackbarTimeline> CPlaybackAgent::Timeline() {
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  return m_pTimeline;
}

void CPlaybackAgent::RestartFeedLog() {
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  m_dqFed.clear();
  m_llFedBytes = 0;
  m_displayOrder.Restart();
}

void CPlaybackAgent::NoteFed(int32_t record, const void* pData, int32_t bytes) {
  // Far more records than the player and FFmpeg can hold at once.
  constexpr size_t kFedRecordsKept = 65536;
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  if (m_bOrderPictures && m_pPictures && pData != nullptr && bytes > 0)
    m_displayOrder.Feed(m_pPictures->PictureOfRecord(record), static_cast<const uint8_t*>(pData), size_t(bytes));
  m_dqFed.push_back({m_llFedBytes, record});
  if (m_dqFed.size() > kFedRecordsKept) m_dqFed.pop_front();
  m_llFedBytes += bytes > 0 ? bytes : 0;
}

// The record on screen as estimated from the frame counter and the buffered bytes (players
// that do not report the picture on screen), or the held one after a frame step.
int32_t CPlaybackAgent::EstimatedShownRecord() {
  const int32_t held = m_state.m_iHeldFrame.load();
  const int32_t count = m_state.m_iFrameCount.load();
  if (held >= 0 && held < count) return held;
  return std::clamp(DisplayedFrame(m_state.m_iCurrentFrame.load(), GetBufferedBytes(), m_iMediaFileSize.load(), count),
                    0, std::max(count - 1, 0));
}

std::optional<CPlaybackAgent::SShownPicture> CPlaybackAgent::GetShownPicture() {
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  if (!pictures || pictures->PictureCount() <= 0 || m_state.m_iFrameCount.load() <= 0) return std::nullopt;
  SShownPicture shown;
  shown.iCount = pictures->PictureCount();
  // After a frame step the picture on screen is known exactly.
  const int32_t heldPicture = m_iHeldPicture.load();
  if (m_state.m_iHeldFrame.load() >= 0 && heldPicture >= 0 && heldPicture < shown.iCount) {
    shown.iPicture = heldPicture;
  } else {
    shown.iPicture = ShownPictureByPosition(*pictures);
  }
  shown.iRecord = pictures->FirstRecordOfPicture(shown.iPicture);
  shown.iTimeRecord = TimeRecordOfPicture(*pictures, shown.iPicture, m_bIndexHasEndRecord.load());
  return shown;
}

// The picture whose coded data starts where the player says the picture on screen starts;
// estimated from the buffered bytes when the player cannot say.
int32_t CPlaybackAgent::ShownPictureByPosition(const CPictureMap& pictures) {
  int64_t position = -1;
  if (m_bCanReportPictures.load()) {
    std::lock_guard<std::mutex> lock(m_playerMutex);
    if (IMediaStreamPlayer* player = m_player.load()) position = player->GetShownPicturePosition();
  }
  int32_t record = -1;
  if (position >= 0) {
    // The record whose bytes hold the start of the picture's coded data; the picture it
    // starts is counted in coded order, and shown in display order.
    std::lock_guard<std::mutex> lock(m_pictureMutex);
    auto it = std::upper_bound(m_dqFed.begin(), m_dqFed.end(), position,
                               [](int64_t p, const SFedRecord& fed) { return p < fed.llPosition; });
    if (it != m_dqFed.begin()) {
      record = std::prev(it)->iRecord;
      const int32_t coded = pictures.PictureOfRecord(record);
      return std::clamp(m_displayOrder.DisplayNumber(coded), 0, pictures.PictureCount() - 1);
    }
  } else if (m_bCanReportPictures.load()) {
    // Nothing drawn since the player's input restarted: the picture coming first, never one
    // fed after it.
    std::lock_guard<std::mutex> lock(m_pictureMutex);
    if (!m_dqFed.empty()) record = m_dqFed.front().iRecord;
  }
  if (record < 0) record = EstimatedShownRecord();
  return std::clamp(pictures.PictureOfRecord(record), 0, pictures.PictureCount() - 1);
}

int32_t CPlaybackAgent::RecordForThumb(int32_t thumbPosition) {
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  if (!pictures || pictures->PictureCount() <= 0) return SeekFrameForThumb(m_state.m_iFrameCount.load(), thumbPosition);
  return pictures->FirstRecordOfPicture(PictureForThumb(pictures->PictureCount(), thumbPosition));
}

int32_t CPlaybackAgent::FirstRecordOfPicture(int32_t picture) {
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  return pictures ? pictures->FirstRecordOfPicture(picture) : picture;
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
        DropPendingMessages();
        return 0;
      }
      if (message.uiMessage == PM_SEEK_FRAME || message.uiMessage == PM_PREVIEW_FRAME) TakeLatestSeek(message);
      HandleMessage(message);
      m_uHandled.fetch_add(1);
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
    case PM_OPEN_RECORDING: {
      std::unique_ptr<SOpenRecordingRequest> request(reinterpret_cast<SOpenRecordingRequest*>(message.lParam));
      OnOpenRecording(request.get());
      break;
    }
    case PM_SEEK_FRAME: OnSeekFrame(message.lParam); break;
    case PM_GO_TO_TIME: OnGoToTime(message.lParam); break;
    case PM_STOP: OnStop(); break;
    case PM_PAUSE: OnPause(); break;
    case PM_PLAY: OnPlay(); break;
    case PM_STEP_FRAME: OnStepFrame(message.lParam); break;
    case PM_PREVIEW_FRAME: OnPreviewFrame(message.lParam); break;
    default: break;  // not ours
  }
}

// Seeks and drag pictures queued behind one another: only the latest is still wanted (a
// drag sends one for every move of the thumb, faster than pictures can be decoded).
void CPlaybackAgent::TakeLatestSeek(SThreadMessage& message) {
  SThreadMessage next;
  while (PeekThreadMessage(&next, false) && (next.uiMessage == PM_SEEK_FRAME || next.uiMessage == PM_PREVIEW_FRAME)) {
    PeekThreadMessage(&next, true);
    message = next;
  }
}

// The messages still queued when the agent ends are never handled: the open requests among
// them are freed here.
void CPlaybackAgent::DropPendingMessages() {
  std::lock_guard<std::mutex> lock(m_openMutex);
  m_bEnded = true;
  SThreadMessage message;
  while (PeekThreadMessage(&message, true)) {
    if (message.uiMessage == PM_OPEN_RECORDING) delete reinterpret_cast<SOpenRecordingRequest*>(message.lParam);
  }
}

void CPlaybackAgent::WaitForMessage(int32_t milliseconds) {
  if (milliseconds > 0) WaitThreadMessage(milliseconds);
}

// ---------------------------------------------------------------------------------------
// Messages

// The one place the recording state's path changes in a program with an agent: the window
// and the store's search for the next recording only ask for it.
void CPlaybackAgent::OnOpenRecording(const SOpenRecordingRequest* request) {
  CExVarsFrame frame("PlA::Open");
  int64_t seconds = 0;
  if (request != nullptr) {
    // A path that does not split into base and extension opens nothing; the window checks
    // the paths it sends, so this is a path no caller should send.
    if (!SetRecordingPath(m_state, request->wsMediaPath)) return;
    seconds = request->iSeconds;
  } else if (m_state.m_wsFullPath.empty()) {
    return;  // "open again" before anything was asked for
  }
  m_state.m_iHeldFrame.store(-1);
  ResetInput();
  const bool opened = m_recording.OpenRecording(Player());
  // Also after a failed open: the window shows what the store found of the recording (its
  // path, the description that asks for a key), as the state holds it now.
  m_state.PublishOpenedRecording(m_recording.StreamHeader());
  if (!opened) return;
  m_iMediaFileSize.store(m_state.m_iMediaFileSize);
  // The whole index once, for the picture numbers; then back to where the opening left it
  // (record 0 read, the index after it).
  LoadPictureMap();
  if (m_state.m_iFrameCount.load() >= 2) m_recording.SetPositionByFrameIndex(1);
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
  // Paused (or at the end of a drag): the exact picture, held; a drag that began while
  // playing plays on from it.
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  if ((State() == PlaybackState::Paused || m_bPlayAfterDrag) && CanHold() && frame >= 0 &&
      frame < m_state.m_iFrameCount.load()) {
    const int32_t picture = std::clamp(pictures->PictureOfRecord(static_cast<int32_t>(frame)), 0,
                                       pictures->PictureCount() - 1);
    const bool playOn = m_bPlayAfterDrag;
    m_bPlayAfterDrag = false;
    if (HoldAt(picture, playOn, false)) {
      if (playOn) OnPlay();
      return;
    }
  }
  m_bPlayAfterDrag = false;
  m_iDecoderPicture = -1;
  m_state.m_iHeldFrame.store(-1);
  RestartPausedPlayer();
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
  m_iDecoderPicture = -1;
  m_state.m_iHeldFrame.store(-1);
  RestartPausedPlayer();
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
  m_bPlayAfterDrag = false;
  // A picture shown from the player's cache (or reached by a drag) is not where the decoders
  // stand: they are set on it first, so that playing goes on right after it.
  const int32_t held = m_iHeldPicture.load();
  if (State() == PlaybackState::Paused && m_state.m_iHeldFrame.load() >= 0 && held >= 0 && held != m_iDecoderPicture)
    HoldAt(held, true, false);
  if (State() == PlaybackState::Paused && m_state.m_iHeldFrame.load() >= 0 && Player() != nullptr)
    WaitUntilHeld(Player());
  m_iDecoderPicture = -1;
  m_state.m_iHeldFrame.store(-1);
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

// ---------------------------------------------------------------------------------------
// Frame stepping

// One picture forward or back from the one on screen, exactly: the player restarts at the
// nearest earlier frame a decoder can start from, decodes the frames up to the one asked
// for without showing them and holds paused on it. Playing goes on from there with Play.
void CPlaybackAgent::OnStepFrame(intptr_t delta) {
  CExVarsFrame frame("PlA::Step");
  IMediaStreamPlayer* player = Player();
  const PlaybackState state = State();
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  if (player == nullptr || !m_bCanHoldPicture.load() || m_state.m_iFrameCount.load() <= 0 || !pictures ||
      pictures->PictureCount() <= 0 || (state != PlaybackState::Paused && state != PlaybackState::Stopped) ||
      (delta != 1 && delta != -1)) {
    return;
  }
  const int32_t target = StepBasePicture() + static_cast<int32_t>(delta);
  if (target < 0 || target >= pictures->PictureCount()) return;
  HoldAt(target, false, true);
}

// Whether the player can hold pictures and the recording has pictures to hold.
bool CPlaybackAgent::CanHold() {
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  return Player() != nullptr && m_bCanHoldPicture.load() && m_state.m_iFrameCount.load() > 0 && pictures &&
         pictures->PictureCount() > 0;
}

// Shows picture `target` exactly and holds paused on it. The quickest way first: the
// player's picture cache (a step back through the group just decoded), then moving the
// hold on by one picture (a step forward from a held picture), else decoding from the
// nearest key picture before it. bRestart: always decode anew (the decoders must stand at
// the picture, as playing on from it needs). bKeepGroup: the player keeps every picture it
// decodes on the way (steps), else only a few before the target (seeks, drags).
bool CPlaybackAgent::HoldAt(int32_t target, bool bRestart, bool bKeepGroup) {
  IMediaStreamPlayer* player = Player();
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  if (!CanHold() || target < 0 || target >= pictures->PictureCount()) return false;
  const int32_t targetRecord = pictures->FirstRecordOfPicture(target);
  const bool paused = State() == PlaybackState::Paused;
  if (!bRestart && paused && m_bCanCachePictures.load()) {
    if (player->ShowCachedPicture(target)) {
      NoteHeld(target, targetRecord);
      return true;
    }
    if (m_iDecoderPicture >= 0 && target == m_iDecoderPicture + 1 && AdvanceHold(player, target, targetRecord))
      return true;
  }
  // The nearest picture at or before the target a decoder can start from.
  const int32_t startPicture = KeyPictureAtOrBefore(*pictures, target);
  const int32_t start = pictures->FirstRecordOfPicture(startPicture);
  // The pictures the player decodes before the one to hold.
  const int32_t skip = target - startPicture;
  // From here the old position is gone: the player starts over at `start`.
  if (m_pStreamBuffer != nullptr) m_pStreamBuffer->Clear();
  const int32_t keep = bKeepGroup ? skip : kKeptAroundSeek;
  const bool held = m_bCanCachePictures.load() ? player->HoldNumberedPicture(startPicture, skip, keep)
                                               : player->HoldPicture(skip);
  if (!held) return false;
  m_iDecoderPicture = target;
  RestartFeedLog();
  m_state.m_bEndOfDataReached.store(false);
  m_state.m_bEndHandled.store(false);
  if (!m_recording.SetPositionByFrameIndex(start) || !m_recording.ReadNextIndexRecord()) {
    Rewind();
    return false;
  }
  RememberPositionedRecord();
  m_state.m_iCurrentFrame.store(start);
  SetState(PlaybackState::Paused);
  FeedThrough(player, targetRecord, targetRecord + kFramesPastHeld);
  NoteHeld(target, targetRecord);
  return true;
}

// The player's decoders stand just past the held picture: one picture more is decoded and
// held. False (nothing changed for the agent) when the player cannot.
bool CPlaybackAgent::AdvanceHold(IMediaStreamPlayer* player, int32_t target, int32_t targetRecord) {
  if (!player->AdvanceHeldPicture()) return false;
  m_iDecoderPicture = -1;  // unknown until it is held
  FeedThrough(player, targetRecord, targetRecord + kFramesPastHeld);
  if (!WaitUntilHeld(player)) return false;
  m_iDecoderPicture = target;
  NoteHeld(target, targetRecord);
  return true;
}

// Waits until the player holds the picture asked for (it may still be decoding it after
// the last input went in).
bool CPlaybackAgent::WaitUntilHeld(IMediaStreamPlayer* player) {
  CStopwatch waited;
  waited.Start();
  while (!player->IsPictureHeld()) {
    if (waited.Elapsed() / 1000 > kHoldWaitMs) return false;
    SleepMilliseconds(1);
  }
  return true;
}

void CPlaybackAgent::NoteHeld(int32_t picture, int32_t record) {
  SetState(PlaybackState::Paused);
  m_iHeldPicture.store(picture);
  m_state.m_iHeldFrame.store(record);
  m_window.Post(FM_UPDATE_POSITION, 0, 0);
}

// The nearest picture at or before `picture` a decoder can start from (0 when none is).
int32_t CPlaybackAgent::KeyPictureAtOrBefore(const CPictureMap& pictures, int32_t picture) {
  int32_t start = picture;
  while (start > 0 && !IsKeyPicture(pictures, start)) --start;
  return start;
}

// A drag of the trackbar: the key picture at or before the thumb's picture, at once (it
// needs no other picture decoded). Playing stops for the drag and goes on where it ends.
void CPlaybackAgent::OnPreviewFrame(intptr_t frame) {
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  if (!CanHold() || frame < 0 || frame >= m_state.m_iFrameCount.load()) return;
  if (State() == PlaybackState::Playing) {
    OnPause();
    m_bPlayAfterDrag = true;
  }
  const int32_t picture = std::clamp(pictures->PictureOfRecord(static_cast<int32_t>(frame)), 0,
                                     pictures->PictureCount() - 1);
  HoldAt(KeyPictureAtOrBefore(*pictures, picture), false, false);
}

// The picture the step counts from: the one on screen while paused (the held one after a
// step); when stopped, before the first picture or, at the end, after the last one.
int32_t CPlaybackAgent::StepBasePicture() {
  const std::shared_ptr<const CPictureMap> pictures = Pictures();
  const int32_t count = pictures ? pictures->PictureCount() : 0;
  if (State() == PlaybackState::Stopped) return m_state.m_bEndOfDataReached.load() ? count : -1;
  const std::optional<SShownPicture> shown = GetShownPicture();
  return shown ? shown->iPicture : -1;
}

// Whether a decoder can start at picture p: its records (parameter sets and SEI before it
// included) hold an IDR slice, or an FLV key frame.
bool CPlaybackAgent::IsKeyPicture(const CPictureMap& pictures, int32_t picture) {
  // Each picture is looked at once per open: steps and drags come back to the same ones.
  if (picture >= 0 && static_cast<size_t>(picture) < m_vKeyPictures.size() && m_vKeyPictures[picture] != 0)
    return m_vKeyPictures[picture] > 0;
  const bool key = ReadsAsKeyPicture(pictures, picture);
  if (picture >= 0 && static_cast<size_t>(picture) < m_vKeyPictures.size()) m_vKeyPictures[picture] = key ? 1 : -1;
  return key;
}

bool CPlaybackAgent::ReadsAsKeyPicture(const CPictureMap& pictures, int32_t picture) {
  const int32_t first = pictures.FirstRecordOfPicture(picture);
  const int32_t next = pictures.FirstRecordOfPicture(picture + 1);
  SIndexRecord record, end;
  if (next <= first || !m_recording.SetPositionByFrameIndex(first) || !m_recording.ReadIndexRecord(record)) return false;
  if (!m_recording.SetPositionByFrameIndex(next < m_state.m_iFrameCount.load() ? next : next - 1) ||
      !m_recording.ReadIndexRecord(end) || end.uiOffset <= record.uiOffset) {
    return false;
  }
  const uint64_t length = end.uiOffset - record.uiOffset;
  if (length > static_cast<uint64_t>(INT32_MAX) || static_cast<int64_t>(length) > m_state.m_iMediaFileSize) return false;
  CFrameCapture capture;
  if (!m_recording.ReadFrame(record.uiOffset, static_cast<uint32_t>(length), &capture)) return false;
  return IsKeyFrame(m_state.m_sMediaType, capture.Bytes());
}

// Writes the frames from the positioned record through `lastFrame` (or the end) without
// pacing. Up to the held frame a full player is waited for, since it empties as it decodes;
// past it, feeding ends as soon as the player holds the picture (Play feeds on from there). At the end of the recording the player is told so that it gives up the last
// pictures.
bool CPlaybackAgent::FeedThrough(IMediaStreamPlayer* player, int32_t heldFrame, int32_t lastFrame) {
  while (m_state.m_iCurrentFrame.load() <= lastFrame) {
    if (m_state.m_iCurrentFrame.load() > heldFrame && player->IsPictureHeld()) return true;
    if (!m_recording.ReadNextIndexRecord()) {
      player->EndOfStream();
      m_state.m_bEndOfDataReached.store(true);
      return true;
    }
    ++m_iRecordsRead;
    const SIndexRecord record = m_state.m_currentRecord;
    if (record.uiOffset < m_state.m_uiPreviousOffset) continue;  // out of order: skipped
    const uint64_t length = record.uiOffset - m_state.m_uiPreviousOffset;
    if (length > static_cast<uint64_t>(INT32_MAX) || static_cast<int64_t>(length) > m_state.m_iMediaFileSize) {
      continue;
    }
    CStopwatch waited;
    waited.Start();
    CFeedTarget target(*this, *player, m_state.m_iCurrentFrame.load());
    while (!m_recording.ReadFrame(m_state.m_uiPreviousOffset, static_cast<uint32_t>(length), &target)) {
      const int32_t frame = m_state.m_iCurrentFrame.load();
      if ((frame > heldFrame && player->IsPictureHeld()) || waited.Elapsed() / 1000 > kStepFeedTimeoutMs) {
        // Not written: the next feeding starts with this frame.
        if (m_recording.SetPositionByFrameIndex(frame) && m_recording.ReadNextIndexRecord())
          RememberPositionedRecord();
        return frame > heldFrame;
      }
      SleepMilliseconds(5);
    }
    if (record.iType == irtEnd) {
      player->EndOfStream();
      m_state.m_bEndOfDataReached.store(true);
      return true;
    }
    CountFedRecords();
    RememberPositionedRecord();
  }
  return true;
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

// A seek plays from its frame. A paused player would stay paused through ResetBuffer and
// keep what its decoders held; it starts over instead.
void CPlaybackAgent::RestartPausedPlayer() {
  if (State() != PlaybackState::Paused) return;
  if (m_pStreamBuffer != nullptr) m_pStreamBuffer->ResumeReaders();
  if (IMediaStreamPlayer* player = Player()) {
    player->Stop();
    player->Start();
  }
  RestartFeedLog();
}

void CPlaybackAgent::ResetInput() {
  m_iRecordsRead = 0;
  if (m_pStreamBuffer != nullptr) m_pStreamBuffer->Clear();
  if (IMediaStreamPlayer* player = Player()) player->ResetBuffer();
  RestartFeedLog();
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

  player->SetOptions(PlayerOptions());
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
  RestartFeedLog();
}

// ---------------------------------------------------------------------------------------
// Positioning

void CPlaybackAgent::RememberPositionedRecord() {
  m_iRecordsRead = 0;
  const SIndexRecord& record = m_state.m_currentRecord;
  m_state.m_iPreviousType = record.iType;
  m_state.m_uiPreviousOffset = record.uiOffset;
  m_state.m_uiPreviousTimestamp = record.uiTimestamp;
}

bool CPlaybackAgent::Rewind() {
  m_iDecoderPicture = -1;
  m_state.m_iHeldFrame.store(-1);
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
  if (m_state.m_bEndOfDataReached.load()) {
    PlayOutStep();
    return;
  }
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
    WaitForRoom();
    return;
  }
  const bool pacing = freeRatio < kUnpacedRatio;

  CStopwatch stopwatch;
  stopwatch.Start();
  if (!m_recording.ReadNextIndexRecord()) {  // no more records
    EndOfData();
    PostPositionUpdate();
    return;
  }
  ++m_iRecordsRead;
  const SIndexRecord record = m_state.m_currentRecord;
  if (record.uiOffset < m_state.m_uiPreviousOffset) return;  // out of order: skipped

  // The frame runs from the previous record's offset up to this one. A length that no
  // media file of this recording can hold (a damaged index) is not read at all.
  const uint64_t length = record.uiOffset - m_state.m_uiPreviousOffset;
  if (length > static_cast<uint64_t>(INT32_MAX) ||
      static_cast<int64_t>(length) > m_state.m_iMediaFileSize) {
    return;
  }
  const bool probing = player != nullptr && !m_state.m_bIndexHasTimestamps && m_state.m_sMediaType == "h264";
  bool holdsPicture = true;
  if (player != nullptr) {
    CFeedTarget target(*this, *player, m_state.m_iCurrentFrame.load());
    CPictureStartProbe probe(&target);
    if (!m_recording.ReadFrame(m_state.m_uiPreviousOffset, static_cast<uint32_t>(length),
                               probing ? static_cast<IMediaStreamTarget*>(&probe) : &target)) {
      RestartEndedPlayer(player);
      return;  // retried from the next record on the next step
    }
    holdsPicture = !probing || probe.HoldsPicture();
  }
  PostPositionUpdate();
  if (record.iType == irtEnd) {
    // The frame before the end record is fed but not counted: the counter stays on the last
    // frame while the player plays it out.
    m_iRecordsRead -= 1;
    CountFedRecords();
    EndOfData();
    return;
  }
  if (pacing) {
    SFrameTiming timing;
    timing.indexHasTimeStamps = m_state.m_bIndexHasTimestamps;
    timing.previousType = m_state.m_iPreviousType;
    timing.previousTimeStamp = m_state.m_uiPreviousTimestamp;
    timing.currentTimeStamp = record.uiTimestamp;
    timing.frameLength = static_cast<uint32_t>(length);
    timing.holdsPicture = holdsPicture;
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
  CountFedRecords();
  RememberPositionedRecord();
}

// The player holds enough input: the agent looks again (or handles a message) before the
// player can have used up a good part of it, sooner the faster it plays. Not a pacing wait:
// it is never shortened.
void CPlaybackAgent::WaitForRoom() {
  const double speed = std::max(1.0, m_state.m_dSpeedFactor.load());
  CPlaybackAgent::WaitForMessage(std::max(5, static_cast<int32_t>(kFullBufferWaitMs / speed)));
}

// The frame just fed ends at the record read last; it holds every record read since the
// previous frame went out (records passed over and frames the player refused go out with
// it), so the counter moves by all of them and stays on the index's position.
void CPlaybackAgent::CountFedRecords() {
  if (m_iRecordsRead > 0) m_state.m_iCurrentFrame.fetch_add(m_iRecordsRead);
  m_iRecordsRead = 0;
}

// A write refused while the player holds nothing: not a full buffer, so the player's own
// play has ended (its input could not be opened). Start begins a new play, which takes the
// next frames; a running player ignores it. A player that cannot start again is left: the
// rest of the recording is passed over and playing moves on to the next recording.
void CPlaybackAgent::RestartEndedPlayer(IMediaStreamPlayer* player) {
  if (player->GetBufferedBytes() != 0) return;
  if (!player->Start()) EndOfData();
}

// After the last frame went out the agent stays Playing while the player shows what it still
// holds, so that Pause, Stop and Play act on the pictures on screen. It looks at the player
// once a second (or at the next message); once the player has drained the play is over:
// Stopped, and the next recording is looked for.
void CPlaybackAgent::PlayOutStep() {
  if (GetBufferedBytes() != 0) {
    PostPositionUpdate();
    WaitForMessage(kIdleWaitMs);
    return;
  }
  SetState(PlaybackState::Stopped);
  PostPositionUpdate();
}

void CPlaybackAgent::IdleStep() {
  // A picture held at the end of a recording (a frame step) is not the end of playing: the
  // next recording waits for Play.
  if (m_state.m_bEndOfDataReached.load() && !m_state.m_bEndHandled.load() &&
      State() == PlaybackState::Stopped) {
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
  // Playing goes on until the player has shown what it holds (PlayOutStep).
}

void CPlaybackAgent::PostPositionUpdate() {
  if (!m_state.m_bTrackbarDragged.load()) m_window.Post(FM_UPDATE_POSITION, 0, 0);
}
