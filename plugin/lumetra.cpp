// CLumetra: construction, destruction, the state machine (Start, Stop, Pause, Resume,
// ResetBuffer, Close) and the player thread's frame around the packet loop.
#include "plugin/lumetra.h"

#include "plugin/audioplayer.h"
#include "plugin/ffmlog.h"
#include "plugin/threadreaper.h"
#include "statereport/corvane.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <new>

CLumetra::CLumetra() {
  m_pInput = CSafeStreamBuffer::Create();  // holds our one reference
  m_pInput->SetCapacity(kInputCapacity);
  m_pThread = new CSimpleThreadDelegate<CLumetra>(this, &CLumetra::PlayerThreadMain);
}

CLumetra::~CLumetra() {
  Close();
  // The thread's last steps may still be running (it released its reference just now).
  DisposeOwnedThread(m_pThread);
  m_pInput->Release();
  ITextLogger* pLogger = m_pLogger.exchange(nullptr);
  if (pLogger) {
    ForgetFFmpegLogger(pLogger);
    ReleaseLogger(pLogger);
  }
  av_free(m_puchDisplayBuffer);
  av_free(m_puchAudioBuffer);
}

bool CLumetra::IsActive() const {
  const int32_t s = m_esStatus.load();
  return s == esPlaying || s == esPaused;
}

void CLumetra::SetFrameRate(double dFramesPerSecond) { m_dFrameRate = dFramesPerSecond; }
void CLumetra::SetSpeed(double dFactor) {
  m_dSpeed = dFactor;
  ++m_iClockEpoch;
}
void CLumetra::SetOptions(int32_t iOptions) { m_iOptions = iOptions; }
void CLumetra::SetAudioDevice(uint32_t uiDeviceID) { m_uiAudioDevice = uiDeviceID; }

void CLumetra::SetStreamName(const char* szName) {
  CMutexLock lock(m_mtxControl);
  m_sStreamName = szName ? szName : "";
}

void CLumetra::SetInput(IStreamReader* /*pReader: pushed input only*/, const char* szFormat) {
  CMutexLock lock(m_mtxControl);
  m_sInputFormat = szFormat ? szFormat : "";
  m_bInputChanged = true;
  m_cache.Clear();  // the numbers of a new input name other pictures
}

void CLumetra::SetLogger(ITextLogger* pLogger) {
  ITextLogger* pOld = m_pLogger.load();
  if (pOld != pLogger) {
    AddRefLogger(pLogger);
    m_pLogger = pLogger;
    if (pOld) ForgetFFmpegLogger(pOld);
    ReleaseLogger(pOld);
  }
  SetFFmpegLogger(pLogger);
}

bool CLumetra::Start() {
  CMutexLock lock(m_mtxControl);
  return StartLocked();
}

bool CLumetra::StartLocked() {
  switch (m_esStatus.load()) {
    case esPlaying:
    case esPaused:
      return true;
    case esStopping:
      return false;
    default:
      break;
  }
  // A thread that ended by itself may still be finishing its last steps.
  m_pThread->Wait(-1);
  // A play that ended on its own may have taken a few blocks between its last Clear and its
  // end: they belong to no play.
  if (m_bEndedOnItsOwn.exchange(false)) m_pInput->Clear();
  // A Pause that met the thread's own end can have left the input paused: a new play
  // starts with its readers running.
  m_pInput->ResumeReaders();
  if (!InitAVContext()) {
    FreeAVContext();
    return false;
  }
  m_evStop.Reset();
  m_evRun.Set();
  m_evFinished.Reset();
  // Playing from here on, so that a second Start or a Stop that comes before the thread
  // runs sees a running player.
  m_esStatus = esPlaying;
  m_bInputChanged = false;
  ++m_iPlayStarts;
  // The thread's reference is taken here rather than by the thread itself: a Release by
  // the program right after Start must not destroy the player before the thread runs.
  AddRef();
  if (!m_pThread->Create("Lumetra")) {
    m_esStatus = esStopped;
    m_evFinished.Set();
    FreeAVContext();
    Release();
    return false;
  }
  return true;
}

bool CLumetra::Stop() {
  CMutexLock lock(m_mtxControl);
  m_llNextPictureNumber = -1;
  return StopLocked();
}

bool CLumetra::StopLocked() {
  for (;;) {
    int32_t iStatus = m_esStatus.load();
    if (iStatus == esStopped) {
      // Stopped as asked, also a play that had ended on its own: Write takes input again.
      m_bEndedOnItsOwn = false;
      return true;
    }
    if (iStatus == esStopping) return false;
    m_evFinished.Reset();
    // The thread may end by itself at this very moment: change only the status we saw.
    if (!m_esStatus.compare_exchange_strong(iStatus, esStopping)) continue;
    break;
  }
  // Wakes a read that waits for input, paused or not: a paused reader is not told the end.
  m_pInput->ResumeReaders();
  m_pInput->EndOfStream();
  m_evStop.Set();
  m_evRun.Set();
  if (!m_evFinished.Wait(kStopTimeoutMs)) {
    ReportStopTimeout();
    return false;
  }
  m_pThread->Wait(-1);
  return true;
}

// The player thread did not end in time: a fatal report with the state of the player's
// threads and of the main thread.
void CLumetra::ReportStopTimeout() {
  char szText[1000];
  int n = std::snprintf(szText, sizeof szText, "Thread wait timeout.\r\n");
  n += m_pThread->WriteStateReport(szText + n, static_cast<int>(sizeof szText) - n - 1);
  if (n < static_cast<int>(sizeof szText) - 1)
    n += WriteMainThreadStateReport(szText + n, static_cast<int>(sizeof szText) - n - 1);
  if (n > static_cast<int>(sizeof szText) - 1) n = static_cast<int>(sizeof szText) - 1;
  szText[n] = '\0';
  FatalProgramError(szText);
}

bool CLumetra::Pause() {
  CMutexLock lock(m_mtxControl);
  const int32_t iStatus = m_esStatus.load();
  if (iStatus == esPaused) return true;
  if (iStatus != esPlaying) return false;
  {
    CMutexLock audioLock(m_mtxAudio);
    if (m_pAudioPlayer) m_pAudioPlayer->Pause();
  }
  m_evRun.Reset();
  int32_t iExpected = esPlaying;
  if (!m_esStatus.compare_exchange_strong(iExpected, esPaused)) {
    m_evRun.Set();  // the thread ended meanwhile
    return false;
  }
  m_pInput->PauseReaders();
  return true;
}

void CLumetra::Resume() {
  CMutexLock lock(m_mtxControl);
  {
    // A picture asked for and not shown yet is no longer held: playing goes on through it.
    CMutexLock holdLock(m_mtxHold);
    m_iHoldSkip = -1;
    m_llNextPictureNumber = -1;  // play numbers nothing: fast play may leave pictures out
  }
  if (m_esStatus.load() != esPaused) return;
  {
    CMutexLock audioLock(m_mtxAudio);
    if (m_pAudioPlayer) m_pAudioPlayer->Restart();
  }
  ++m_iClockEpoch;
  m_evRun.Set();
  int32_t iExpected = esPaused;
  m_esStatus.compare_exchange_strong(iExpected, esPlaying);
  m_pInput->ResumeReaders();
}

bool CLumetra::ResetBuffer() {
  CMutexLock lock(m_mtxControl);
  // A thread that ended on its own (its input could not be opened) starts again on the new
  // input, as a playing one does: otherwise the program would feed a player that never plays.
  const bool bWasPlaying = m_esStatus.load() == esPlaying || m_bEndedOnItsOwn.load();
  if (bWasPlaying) StopLocked();
  {
    // A paused player thread still owns the current block: change it only while the
    // thread waits (it gives up m_rwlCodec in every wait).
    CExclusiveLock codecLock(m_rwlCodec);
    m_pInput->Clear();
    ForgetCurrentBlock();
    // A paused player reads on in the same stream: what the program writes next starts
    // its input positions anew.
    RestartInputPositions();
  }
  m_llNextPictureNumber = -1;
  ++m_iClockEpoch;
  if (bWasPlaying) StartLocked();
  return true;
}

// A fresh start of the player thread: the decoders begin at the first picture written
// next, whatever they held, and no picture before the one asked for is shown.
bool CLumetra::HoldPicture(int32_t iPicturesToSkip) {
  CMutexLock lock(m_mtxControl);
  return HoldPictureLocked(iPicturesToSkip, -1, 0);
}

// The pictures decoded from the key frame on are kept, numbered, in the picture cache: the
// next steps within the group are then drawn from it.
bool CLumetra::HoldNumberedPicture(int64_t llFirstPicture, int32_t iPicturesToSkip, int32_t iPicturesToKeep) {
  CMutexLock lock(m_mtxControl);
  return HoldPictureLocked(iPicturesToSkip, llFirstPicture < 0 ? -1 : llFirstPicture, iPicturesToKeep);
}

bool CLumetra::HoldPictureLocked(int32_t iPicturesToSkip, int64_t llFirstPicture, int32_t iPicturesToKeep) {
  CExVarsFrame frame("LMT::HoldPic");
  EXV_ATTACH(frame, iPicturesToSkip, evtInt);
  // Held already: the open demultiplexer and decoders start over where the input starts
  // anew, without the cost of opening and analysing the stream again.
  if (RestartHeldPlay(iPicturesToSkip, llFirstPicture, iPicturesToKeep)) return true;
  if (!StopLocked()) return false;
  {
    CMutexLock holdLock(m_mtxHold);
    SetHoldTarget(iPicturesToSkip, llFirstPicture, iPicturesToKeep);
  }
  {
    CExclusiveLock codecLock(m_rwlCodec);
    m_pInput->Clear();
    ForgetCurrentBlock();
  }
  m_pInput->ResumeReaders();  // a Pause before left the readers paused
  if (StartLocked()) return true;
  CMutexLock holdLock(m_mtxHold);
  m_iHoldSkip = -1;
  return false;
}

// Caller holds m_mtxHold.
void CLumetra::SetHoldTarget(int32_t iPicturesToSkip, int64_t llFirstPicture, int32_t iPicturesToKeep) {
  m_iHoldSkip = iPicturesToSkip > 0 ? iPicturesToSkip : 0;
  m_bPictureHeld = false;
  m_llNextPictureNumber = llFirstPicture;
  m_llCacheFocus = llFirstPicture + m_iHoldSkip.load();
  m_llFirstKept = m_llCacheFocus.load() - (iPicturesToKeep > 0 ? iPicturesToKeep : 0);
}

bool CLumetra::IsPictureHeld() { return m_bPictureHeld.load(); }

void CLumetra::SetDecodedPictureListener(IDecodedPictureListener* pListener) { m_pPictureListener = pListener; }

int64_t CLumetra::GetShownPicturePosition() { return m_llShownPosition.load(); }

// On the player thread, right after the picture asked for by HoldPicture was drawn: the
// player pauses there, unless Resume came first.
// It waits right there, with the decoders just past the held picture, so that
// AdvanceHeldPicture can move the hold on by decoding one picture more.
void CLumetra::EnterHold() {
  {
    CMutexLock holdLock(m_mtxHold);
    m_bPictureHeld = true;
    if (m_iHoldSkip.load() != 0) return;
    m_iHoldSkip = -1;
    int32_t iExpected = esPlaying;
    if (!m_esStatus.compare_exchange_strong(iExpected, esPaused)) return;
    m_evRun.Reset();
    m_bHoldWaiting = true;
  }
  bool bHeld;
  UnlockCodecIfHeld(bHeld);
  while (m_esStatus.load() == esPaused) m_evRun.Wait(-1);
  RelockCodec(bHeld);
  CMutexLock holdLock(m_mtxHold);
  m_bHoldWaiting = false;
}

bool CLumetra::AdvanceHeldPicture() {
  CMutexLock lock(m_mtxControl);
  CMutexLock holdLock(m_mtxHold);
  if (!m_bHoldWaiting.load() || !m_bPictureHeld.load() || m_esStatus.load() != esPaused) return false;
  m_iHoldSkip = 0;
  m_bPictureHeld = false;
  if (m_llNextPictureNumber.load() >= 0) m_llCacheFocus = m_llNextPictureNumber.load();
  m_esStatus = esPlaying;
  m_evRun.Set();
  return true;
}

// Runs while the player thread waits (it needs m_rwlCodec exclusively), as SaveCurrentFrame.
bool CLumetra::ShowCachedPicture(int64_t llPicture) {
  CExVarsFrame frame("LMT::ShowCached");
  CMutexLock lock(m_mtxControl);
  if (m_esStatus.load() != esPaused || !m_cache.Holds(llPicture)) return false;
  CExclusiveLock codecLock(m_rwlCodec);
  if (!m_pFrame || !m_pFormatContext || m_esStatus.load() != esPaused) return false;
  av_frame_unref(m_pFrame);
  if (!m_cache.Get(llPicture, m_pFrame) || !InitDisplay()) return false;
  m_llDecodedPosition = -1;  // the input it came from may be gone
  TransformPicture(m_pVideoCodec, m_pFrame, m_pFrame->width, m_pFrame->height);
  ++m_iShownPictures;
  ShowPicture();
  CMutexLock holdLock(m_mtxHold);
  m_iHoldSkip = -1;
  m_bPictureHeld = true;
  m_llCacheFocus = llPicture;
  return true;
}

bool CLumetra::CopyShownPicture(std::vector<uint8_t>& vBytes) {
  CExclusiveLock codecLock(m_rwlCodec);
  const AVFrame* pPicture = m_pShownFrame;
  if (!pPicture || !pPicture->data[0] || pPicture->width <= 0 || pPicture->height <= 0) return false;
  const AVPixelFormat eFormat = static_cast<AVPixelFormat>(pPicture->format);
  const int iBytes = av_image_get_buffer_size(eFormat, pPicture->width, pPicture->height, 1);
  if (iBytes <= 0) return false;
  vBytes.resize(static_cast<size_t>(iBytes));
  return av_image_copy_to_buffer(vBytes.data(), iBytes, pPicture->data, pPicture->linesize, eFormat,
                                 pPicture->width, pPicture->height, 1) >= 0;
}

void CLumetra::Close() { Stop(); }

void CLumetra::EndOfStream() { m_pInput->EndOfStream(); }

double CLumetra::GetFreeSpaceRatio() {
  const int32_t iCapacity = kInputCapacity;
  return static_cast<double>(m_pInput->GetFreeBytes()) / iCapacity;
}

// The input buffer first, then what FFmpeg holds: a block leaves the buffer only after its
// bytes have been counted as held, so the sum never dips to 0 while a block changes hands.
int32_t CLumetra::GetBufferedBytes() {
  const int64_t llUsed = m_pInput->GetUsedBytes();
  const int64_t llTotal = llUsed + m_iEngineHeldBytes.load();
  return llTotal > INT32_MAX ? INT32_MAX : static_cast<int32_t>(llTotal);
}

int64_t CLumetra::GetCurrentTimestamp() { return m_llCurrentTimestamp.load(); }

// The player thread: holds a reference for its whole run, so that a Release by the
// program while playing does not destroy the player under it.
uint32_t CLumetra::PlayerThreadMain(void*) {
  // Start took this thread's reference; it is released as the very last step.
  {
    CExclusiveLock codecLock(m_rwlCodec);
    if (m_pInputFormat) PlayForward();
  }
  {
    CExclusiveLock displayLock(m_rwlDisplay);
    ReleaseDisplay();
  }
  ReleaseAudioPlayer();
  m_pInput->Clear();
  {
    CExclusiveLock codecLock(m_rwlCodec);
    ForgetCurrentBlock();
    FreeAVContext();
  }
  // Not asked to stop: the play ended on its own. Writes are refused from here until the
  // player is started again, so that the program sees the player take nothing.
  if (m_esStatus.load() != esStopping) {
    m_bEndedOnItsOwn = true;
    LogTo(m_pLogger.load(), lsWarning, "LMT: The player thread has ended on its own");
  }
  m_esStatus = esStopped;
  m_evFinished.Set();
  Release();
  return 0;
}

void CLumetra::ReleaseAudioPlayer() {
  CAudioPlayer* pPlayer;
  {
    CMutexLock lock(m_mtxAudio);
    pPlayer = m_pAudioPlayer;
    m_pAudioPlayer = nullptr;
    m_bAudioInitialised = false;
  }
  if (pPlayer) {
    pPlayer->Close();
    pPlayer->Release();
  }
}

void CLumetra::FreeAVContext() {
  CExVarsFrame frame("LMT::FreeAVCon");
  const char* szStage = "Unknown";
  EXV_ATTACH(frame, szStage, evtString);

  szStage = "avc_cl";
  for (AVCodecContext*& pContext : m_vStreamCodecs) avcodec_free_context(&pContext);
  m_vStreamCodecs.clear();
  m_pVideoCodec = nullptr;
  m_pAudioCodec = nullptr;
  m_bStreamHeaderWritten = false;
  szStage = "avf_cc";
  av_frame_free(&m_pFrame);
  av_frame_free(&m_pShownFrame);
  av_frame_free(&m_pWorkFrame);
  szStage = "avf_f";
  avformat_close_input(&m_pFormatContext);
  szStage = "avfc_f";
  if (m_pIOContext) {
    av_freep(&m_pIOContext->buffer);
    avio_context_free(&m_pIOContext);
  }
  ResetHeldAccount();
  szStage = "sws_fc";
  {
    CExclusiveLock transformLock(m_rwlTransform);
    sws_freeContext(m_pSwsContext);
    m_pSwsContext = nullptr;
    sws_freeContext(m_pDecodedSws);
    m_pDecodedSws = nullptr;
    m_iDecodedFormat = -1;
    m_bDecodedReady = false;
    szStage = "sws_ff";
    sws_freeFilter(m_pSwsFilter);
    m_pSwsFilter = nullptr;
  }
  swr_free(&m_pSwrContext);
  m_tempo.Reset();
  m_iSwrInFormat = -1;
  m_iSwrOutRate = 0;
  av_freep(&m_puchAudioBuffer);
  m_iAudioBufferBytes = 0;
  m_pInputFormat = nullptr;
  szStage = "Done";
}
