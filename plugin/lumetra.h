// CLumetra: the media stream player of the Lumetra module. The program pushes container
// bytes in with Write (one block per media record, each with a time stamp); the player
// thread "Lumetra" demultiplexes and decodes them with FFmpeg, paces the output against
// the packet time stamps or the frame rate and the audio device's backlog, draws the
// pictures into the video window and plays the sound through CAudioPlayer.
//
// Files: lumetra.cpp (object, state machine, Start/Stop/Pause/...), lumetra_input.cpp
// (Write, the read callback, opening the demultiplexer and codecs), lumetra_loop.cpp (the
// packet loop, pacing, audio output), lumetra_video.cpp (display, transform, snapshot).
#pragma once

#include "mediaplayer.h"
#include "foundation/streambuffer.h"
#include "foundation/threads.h"
#include "plugin/fastplay.h"
#include "plugin/picturecache.h"
#include "plugin/rwlock.h"
#include "plugin/tempofilter.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVInputFormat;
struct AVPacket;
struct SwsContext;
struct SwsFilter;
struct SwrContext;
class CAudioPlayer;

class CLumetra : public IMediaStreamPlayer {
 public:
  enum EStatus : int32_t { esStopped = 1, esPlaying = 2, esStopping = 3, esPaused = 4 };
  static constexpr int32_t kInputCapacity = 1048576;
  static constexpr int32_t kReadBufferSize = 1048576;
  static constexpr int32_t kAudioBufferSize = 192000;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Instrumented builds run the player thread several times slower; the thread is given
  // correspondingly longer before a stop that does not end it counts as fatal.
  static constexpr int32_t kStopTimeoutMs = 20000;
#else
  static constexpr int32_t kStopTimeoutMs = 5000;  // then the program ends with a report
#endif

  CLumetra();
  virtual ~CLumetra();

  // IMediaStreamTarget
  bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) override;
  void EndOfStream() override;
  // IMediaStreamPlayer
  int32_t GetInputMode() override { return mimPushed; }
  void SetFrameRate(double dFramesPerSecond) override;
  void SetSpeed(double dFactor) override;
  void ReservedPlayerSlot(int32_t) override {}
  void SetInput(IStreamReader* pReader, const char* szFormat) override;
  bool SetStreamHeader(const void* pData, int32_t iSize) override;
  void SetLogger(ITextLogger* pLogger) override;
  void SetVisualLocation(IVideoWindow* pWindow, int32_t iLeft, int32_t iTop, int32_t iRight,
                         int32_t iBottom) override;
  bool Start() override;
  bool Stop() override;
  double GetFreeSpaceRatio() override;
  bool Pause() override;
  bool ResetBuffer() override;
  void Close() override;
  void Resume() override;
  void SetOptions(int32_t iOptions) override;
  int32_t GetBufferedBytes() override;
  void SetAudioDevice(uint32_t uiDeviceID) override;
  void SetStreamName(const char* szName) override;
  bool SaveCurrentFrame(const char16_t* wszPath) override;
  int64_t GetCurrentTimestamp() override;
  void SetRotation(int32_t iDegrees) override;
  void GetVideoSize(int32_t* piWidth, int32_t* piHeight) override;
  void SetVideoSizeListener(IVideoSizeListener* pListener) override;
  bool HoldPicture(int32_t iPicturesToSkip) override;
  bool IsPictureHeld() override;
  void SetDecodedPictureListener(IDecodedPictureListener* pListener) override;
  int64_t GetShownPicturePosition() override;
  bool HoldNumberedPicture(int64_t llFirstPicture, int32_t iPicturesToSkip, int32_t iPicturesToKeep) override;
  bool ShowCachedPicture(int64_t llPicture) override;
  bool AdvanceHeldPicture() override;

  // For tests and reports.
  int32_t GetStatus() const { return m_esStatus.load(); }
  int32_t GetShownPictureCount() const { return m_iShownPictures.load(); }
  int32_t GetAudioPacketCount() const { return m_iAudioPackets.load(); }
  // How often a player thread was started (and the stream opened and analysed anew).
  int32_t GetPlayStartCount() const { return m_iPlayStarts.load(); }
  // The sample rate the audio device was last opened with (0: never): the stream's own
  // rate; the speed is applied to the samples before they reach it.
  int32_t GetAudioOutputRate() const { return m_iAudioOutputRate.load(); }
  // The decoded pictures kept for stepping (bounds changeable for tests).
  CPictureCache& PictureCache() { return m_cache; }
  // The picture on screen as the decoder gave it, laid out as av_image_copy_to_buffer with
  // alignment 1 does. False when none is there.
  bool CopyShownPicture(std::vector<uint8_t>& vBytes);

 private:
  // lumetra.cpp
  uint32_t PlayerThreadMain(void* pArgument);
  bool StartLocked();
  bool StopLocked();
  void EnterHold();
  bool HoldPictureLocked(int32_t iPicturesToSkip, int64_t llFirstPicture, int32_t iPicturesToKeep);
  void SetHoldTarget(int32_t iPicturesToSkip, int64_t llFirstPicture, int32_t iPicturesToKeep);
  void CacheDecodedPicture(const AVFrame* pFrame);
  void ReportStopTimeout();
  void FreeAVContext();
  void ReleaseAudioPlayer();
  // lumetra_input.cpp
  bool InitAVContext();
  void WriteStreamHeader();
  static int ReadPacketCallback(void* pOpaque, uint8_t* puchBuffer, int iSize);
  int ReadInput(uint8_t* puchBuffer, int iSize);
  int CopyFromCurrent(uint8_t* puchBuffer, int iSize);
  bool CheckFormatAndStreams();
  bool RestartHeldPlay(int32_t iPicturesToSkip, int64_t llFirstPicture, int32_t iPicturesToKeep);
  void FlushDemuxerAndDecoders();
  void ForgetCurrentBlock();
  // What FFmpeg holds (lumetra_input.cpp): see m_dqHeldPackets.
  void ResetHeldAccount();
  void NoteBytesDelivered(int32_t iBytes);
  void NotePacketRead(const AVPacket* pPacket, bool bVideo);
  void NoteNewestPacketDone();
  void NotePictureOut();
  void NoteEverythingOut();
  void PublishHeldBytes();
  int64_t InputPositionOf(int64_t llStreamPosition) const;
  void RestartInputPositions();
  // lumetra_loop.cpp
  void PlayForward();
  bool HandleVideoFrame(AVFrame* pFrame, int32_t iTimestampWaitMs);
  void ReportDecodedPicture(const AVFrame* pFrame, int64_t llInputPosition);
  bool HandleAudioFrame(AVFrame* pFrame);
  bool ConvertAudioFrame(AVFrame* pFrame, const uint8_t** ppSamples, int32_t* piBytes);
  bool ResampleAudioFrame(AVFrame* pFrame, const uint8_t** ppSamples, int32_t* piBytes);
  bool PlayAudioSamples(const uint8_t* pSamples, int32_t iBytes);
  bool FlushTempoFilter();
  bool DecodePacket(AVPacket* pPacket, int32_t iCodecType, int32_t iTimestampWaitMs);
  bool PaceFastPlay(const AVPacket* pPacket, AVCodecContext* pContext, int32_t* piWaitMs);
  bool InitAudio(AVCodecContext* pContext);
  bool WriteAudioSamples(const uint8_t* pData, int32_t iSize);
  bool WaitBeforeNextFrame(int32_t iWaitMs);
  void UnlockCodecIfHeld(bool& bHeld);
  void RelockCodec(bool bHeld);
  bool IsActive() const;
  // lumetra_video.cpp
  bool InitDisplay();
  bool InitDisplayInternal();
  void ReleaseDisplay();
  void TransformPicture(AVCodecContext* pContext, AVFrame* pFrame, int32_t iInputWidth, int32_t iInputHeight);
  void DisplayPicture();
  void ShowPicture();
  bool AllocateDisplayBuffer(int32_t iImageSize);
  void ScaleIntoRows(SwsContext* pContext, const uint8_t* const* ppSource, const int* piSourceStride,
                     int32_t iSourceHeight, int32_t iDestWidth, int32_t iDestHeight, uint8_t* pDest,
                     ptrdiff_t iDestStride);
  void KeepDecodedPicture(const uint8_t* const* ppSource, const int* piSourceStride, int32_t iWidth,
                          int32_t iHeight, int iFormat, const SPictureRect& placement);

  std::atomic<int32_t> m_esStatus{esStopped};
  // The player thread ended without a Stop (its input could not be opened): Write refuses
  // everything until Start or ResetBuffer starts a new play.
  std::atomic<bool> m_bEndedOnItsOwn{false};
  CMutex m_mtxControl;  // serialises Start, Stop, Pause, Resume, ResetBuffer from any threads
  // The input buffer takes one writer at a time: two blocks allocated at once would overlap.
  // Write holds this only while it fills and commits one block; it never waits for room.
  CMutex m_mtxWrite;
  // HoldPicture: pictures still to be skipped before the one to hold (-1: none asked for).
  // Changed under m_mtxHold, so that a Resume and the thread's move into the hold never
  // cross; the thread reads it without the lock for every picture.
  CMutex m_mtxHold;
  std::atomic<int32_t> m_iHoldSkip{-1};
  std::atomic<bool> m_bPictureHeld{false};
  // The player thread waits inside the hold (not in a Pause of the program's): the hold can
  // be moved on to the next picture.
  std::atomic<bool> m_bHoldWaiting{false};
  // Raised when the demultiplexer and decoders were flushed under a waiting player thread
  // (a new hold within the same stream): the loop drops what it held of the old input.
  std::atomic<int32_t> m_iFlushEpoch{0};
  // SetInput or SetStreamHeader since the play started: the open demultiplexer reads
  // another stream than the one now asked for, so a hold starts the play anew.
  std::atomic<bool> m_bInputChanged{false};
  // Stepping: the number the next decoded picture gets in the picture cache (-1: pictures
  // are not numbered, as in play), and the picture stepped to, which the cache keeps its
  // pictures around.
  std::atomic<int64_t> m_llNextPictureNumber{-1};
  std::atomic<int64_t> m_llCacheFocus{0};
  std::atomic<int64_t> m_llFirstKept{0};  // the lowest picture number put into the cache
  CPictureCache m_cache;
  CReadWriteLock m_rwlCodec;
  CReadWriteLock m_rwlTransform;
  CReadWriteLock m_rwlDisplay;
  std::atomic<double> m_dFrameRate{0.0};
  std::atomic<double> m_dSpeed{1.0};

  // Input.
  CSafeStreamBuffer* m_pInput;  // counted; this player holds one reference
  std::vector<uint8_t> m_vStreamHeader;
  bool m_bStreamHeaderWritten = false;
  uint8_t* m_puchCurBlock = nullptr;  // the block being read, header included
  int32_t m_iCurSize = 0;
  int32_t m_iCurConsumed = 0;
  int32_t m_iCurRemaining = 0;
  std::atomic<int64_t> m_llCurrentTimestamp{0};
  std::atomic<int64_t> m_llNewestTimestamp{0};
  // The input FFmpeg holds: bytes the read callback has handed over whose pictures (or
  // sound) have not been put out yet. That is the unread part of the read buffer, the
  // packets the demultiplexer keeps from analysing the stream, the packets inside the
  // decoders and the picture waiting for its time. Kept by the player thread, one entry
  // per packet read, in stream order; the stream is put out up to the end of the longest
  // done prefix. m_iEngineHeldBytes publishes the difference for GetBufferedBytes.
  struct SHeldPacket {
    int64_t llEnd;  // stream position just after the packet
    bool bVideo;
    bool bDone;
  };
  std::deque<SHeldPacket> m_dqHeldPackets;
  int64_t m_llDeliveredBytes = 0;  // handed to FFmpeg by the read callback this play
  int64_t m_llPutOutBytes = 0;     // stream position up to which everything is put out
  int64_t m_llLastPacketEnd = 0;
  std::atomic<int32_t> m_iEngineHeldBytes{0};
  // Input positions (what the program wrote since the last restart) of the stream: the
  // stream header blocks read this play (stream start, size) are not counted, nor what was
  // read before a ResetBuffer while paused (m_llInputBase).
  std::vector<std::pair<int64_t, int64_t>> m_vHeaderSpans;
  int64_t m_llInputBase = 0;
  int64_t m_llDecodedPosition = -1;                // input position of m_pFrame
  std::atomic<int64_t> m_llShownPosition{-1};      // input position of the picture drawn last
  std::atomic<IDecodedPictureListener*> m_pPictureListener{nullptr};
  std::vector<uint8_t> m_vPictureBytes;            // the picture laid out for the listener
  std::string m_sInputFormat;
  std::string m_sStreamName;
  std::atomic<int32_t> m_iOptions{0};

  // Logging.
  std::atomic<ITextLogger*> m_pLogger{nullptr};

  // Video window and geometry.
  IVideoWindow* m_pWindow = nullptr;
  int32_t m_iRect[4] = {0, 0, 0, 0};
  int32_t m_iWndWidth = 0;
  int32_t m_iWndHeight = 0;
  std::atomic<IVideoSizeListener*> m_pVideoSizeListener{nullptr};
  int32_t m_iRotation = 0;
  int32_t m_iLastSrcWidth = -1, m_iLastSrcHeight = -1;
  int32_t m_iLastDstWidth = -1, m_iLastDstHeight = -1;
  int32_t m_iLastInputWidth = -1, m_iLastInputHeight = -1;
  int32_t m_iLastPixelFormat = -1;
  std::atomic<int32_t> m_iReportedWidth{-1}, m_iReportedHeight{-1};
  bool m_bDisplayInitialised = false;
  SBitmapInfoHeader m_bmiHeader{};
  int32_t m_iStride = 0;
  uint8_t* m_puchDisplayBuffer = nullptr;  // stride x 8 spare rows before and after the picture
  int32_t m_iDisplayImageSize = -1;
  std::atomic<int64_t> m_llLastDisplayUs{0};
  std::vector<uint8_t> m_vRotationBuffer;
  std::vector<uint8_t> m_vScaledRows;  // the scaler's top-down output, copied into the bitmap
  // For windows that take it (mpoDecodedPictureToWindow): the picture being shown at its
  // decoded size, top-down BGR rows, and where the window's picture holds it. Player thread.
  SwsContext* m_pDecodedSws = nullptr;
  int32_t m_iDecodedWidth = -1, m_iDecodedHeight = -1, m_iDecodedFormat = -1;
  std::vector<uint8_t> m_vDecodedPicture;
  SBitmapInfoHeader m_bmiDecoded{};
  SPictureRect m_rcDecodedPlacement{};
  bool m_bDecodedReady = false;

  // Events and timing.
  CEvent m_evFinished;
  CEvent m_evStop;
  CEvent m_evRun;
  CStopwatch m_swPacing;  // frame-rate pacing
  CStopwatch m_swPacket;  // time the loop spent on the current packet

  // Audio.
  CMutex m_mtxAudio;  // guards m_pAudioPlayer against Pause/Resume on other threads
  CAudioPlayer* m_pAudioPlayer = nullptr;
  std::atomic<bool> m_bAudioInitialised{false};
  std::atomic<uint32_t> m_uiAudioDevice{0xFFFFFFFFu};
  int32_t m_iAudioBufferMs = 0;
  std::atomic<int32_t> m_iAudioOutputRate{0};
  uint8_t* m_puchAudioBuffer = nullptr;  // the resampled samples of one frame
  int32_t m_iAudioBufferBytes = 0;

  // Packet state.
  bool m_bCurrentPacketHasTimestamp = false;
  bool m_bOneTimeBase = true;
  int32_t m_iLiveModeFrameCount = 0;
  std::atomic<int32_t> m_iShownPictures{0};
  std::atomic<int32_t> m_iAudioPackets{0};
  std::atomic<int32_t> m_iPlayStarts{0};
  // Fast play (player thread): its clock, and the stream time of the last video packet.
  CFastPlayClock m_fastPlay;
  bool m_bFastPlayClock = false;  // the packet being handled waits by the fast-play clock
  int64_t m_llFastPlayStreamUs = 0;
  // Changed by Resume, ResetBuffer and SetSpeed: the fast-play clock starts anew.
  std::atomic<int32_t> m_iClockEpoch{0};

  // FFmpeg objects.
  const AVInputFormat* m_pInputFormat = nullptr;
  AVIOContext* m_pIOContext = nullptr;
  AVFormatContext* m_pFormatContext = nullptr;
  std::vector<AVCodecContext*> m_vStreamCodecs;  // per stream, null when no decoder opened
  AVCodecContext* m_pVideoCodec = nullptr;
  AVCodecContext* m_pAudioCodec = nullptr;
  AVFrame* m_pFrame = nullptr;      // the picture decoded last (it may still wait for its time)
  AVFrame* m_pShownFrame = nullptr; // the picture drawn last: what SaveCurrentFrame writes
  AVFrame* m_pWorkFrame = nullptr;  // receives decoded frames
  SwsContext* m_pSwsContext = nullptr;
  SwsFilter* m_pSwsFilter = nullptr;
  SwrContext* m_pSwrContext = nullptr;
  int32_t m_iSwrInRate = 0, m_iSwrInChannels = 0, m_iSwrInFormat = -1;
  int32_t m_iSwrOutRate = 0;  // the resampler's output rate: device rate / speed
  CTempoFilter m_tempo;                  // other speeds at the sound's own pitch
  std::vector<uint8_t> m_vTempoSamples;  // what the tempo filter gave for one frame

  // Heap-held: when the last reference goes on the player thread itself, the thread
  // object has to outlive the player (see threadreaper.h).
  CSimpleThreadDelegate<CLumetra>* m_pThread;
};
