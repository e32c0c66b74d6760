// CLumetra, the packet loop on the player thread: read a packet, decode it, pace, and show
// the pictures or hand the samples to the audio player.
//
// There is no separate media clock. Every packet waits before its output is shown or
// written: a picture for the time-stamp distance to the previous packet (less one audio
// buffer while audio plays, less the time the loop itself took) or one frame interval of
// the set frame rate; audio until the device's backlog has fallen to one buffer. With
// audio the device therefore sets the pace, and the video follows in packet order.
#include "plugin/lumetra.h"

#include "plugin/audioplayer.h"
#include "plugin/fastplay.h"
#include "plugin/ffmlog.h"
#include "plugin/pacing.h"
#include "statereport/corvane.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>

void CLumetra::UnlockCodecIfHeld(bool& bHeld) {
  bHeld = m_rwlCodec.IsLockedByCurrentThread();
  if (bHeld) m_rwlCodec.Unlock();
}

void CLumetra::RelockCodec(bool bHeld) {
  if (bHeld) m_rwlCodec.LockExclusive(-1);
}

void CLumetra::PlayForward() {
  CExVarsFrame frame("LMT::PlFor");
  int32_t iCurLine = 0, iFrameCount = 0, ctCodecType = -1;
  const void* pCodec = nullptr;
  const void* pccCodecContext = nullptr;
  EXV_ATTACH(frame, iCurLine, evtInt);
  EXV_ATTACH(frame, iFrameCount, evtInt);
  EXV_ATTACH(frame, ctCodecType, evtInt);
  EXV_ATTACH(frame, pCodec, evtPointer);
  EXV_ATTACH(frame, pccCodecContext, evtPointer);
  EXV_ATTACH_NAMED(frame, "iVideoFramesCount", &m_iShownPictures, evtInt);
  EXV_ATTACH_NAMED(frame, "iAudioFramesCount", &m_iAudioPackets, evtInt);
  EXV_ATTACH_NAMED(frame, "m_esStatus", &m_esStatus, evtInt);

  m_pFrame = av_frame_alloc();
  m_pShownFrame = av_frame_alloc();
  m_pWorkFrame = av_frame_alloc();
  AVPacket* pPacket = av_packet_alloc();
  if (!m_pFrame || !m_pShownFrame || !m_pWorkFrame || !pPacket) {
    av_packet_free(&pPacket);
    return;
  }
  int64_t llPrevious = 0;
  bool bDrained = false;
  m_fastPlay.Restart(true);
  int32_t iClockEpoch = m_iClockEpoch.load();
  int32_t iFlushEpoch = m_iFlushEpoch.load();
  for (;;) {
    iCurLine = 1;
    av_packet_unref(pPacket);
    if (iFlushEpoch != m_iFlushEpoch.load()) {  // flushed for a new hold: a new input begins
      iFlushEpoch = m_iFlushEpoch.load();
      bDrained = false;
      llPrevious = 0;
    }
    m_swPacket.Start();
    if (!m_rwlCodec.IsLockedByCurrentThread()) FatalProgramError("m_rwlCodec.IsLockedByCurrentThread()");
    iCurLine = 3;
    if (!CheckFormatAndStreams()) break;
    iCurLine = 4;
    const int iRead = av_read_frame(m_pFormatContext, pPacket);
    if (iRead < 0) {
      // At the end of the input the decoders give up the pictures they still hold, once.
      if (iRead == AVERROR_EOF && !bDrained) {
        bDrained = true;
        bool bGoOn = true;
        // A hold reached while draining may be followed by a new input: the decoders
        // were flushed for it, and none of them is to be drained any more.
        for (AVCodecContext* pContext : m_vStreamCodecs)
          if (pContext && bGoOn && iFlushEpoch == m_iFlushEpoch.load())
            bGoOn = DecodePacket(nullptr, pContext->codec_type, 0);
        if (!bGoOn) break;
        if (iFlushEpoch != m_iFlushEpoch.load()) continue;
        if (!FlushTempoFilter()) break;
      }
      // Every picture of the input has been shown: nothing is held any more.
      if (iRead == AVERROR_EOF) NoteEverythingOut();
      iCurLine = 41;
      if (!WaitBeforeNextFrame(10) || m_esStatus.load() == esStopping) break;
      continue;
    }
    iCurLine = 5;
    if (pPacket->stream_index < 0 || pPacket->stream_index >= static_cast<int>(m_vStreamCodecs.size())) {
      LogTo(m_pLogger.load(), lsWarning, "NULL stream index %d", pPacket->stream_index);
      NotePacketRead(pPacket, false);
      NoteNewestPacketDone();
      continue;
    }
    AVCodecContext* pContext = m_vStreamCodecs[pPacket->stream_index];
    if (!pContext) {
      LogTo(m_pLogger.load(), lsWarning, "NULL codec in stream index %d", pPacket->stream_index);
      NotePacketRead(pPacket, false);
      NoteNewestPacketDone();
      continue;
    }
    NotePacketRead(pPacket, pContext->codec_type == AVMEDIA_TYPE_VIDEO);
    pccCodecContext = pContext;
    pCodec = pContext->codec;
    ctCodecType = pContext->codec_type;

    iCurLine = 6;
    m_bCurrentPacketHasTimestamp = pPacket->pts != AV_NOPTS_VALUE;
    int32_t iTimestampWait = 0;
    m_bFastPlayClock = false;
    if (iClockEpoch != m_iClockEpoch.load()) {  // resumed or sought: the clock starts anew
      iClockEpoch = m_iClockEpoch.load();
      m_fastPlay.Restart(false);
    }
    if (!(m_iOptions.load() & mpoLiveMode) && IsFastPlay(m_dSpeed.load()) && m_iHoldSkip.load() < 0) {
      if (ctCodecType == AVMEDIA_TYPE_VIDEO && !PaceFastPlay(pPacket, pContext, &iTimestampWait)) {
        NoteNewestPacketDone();  // left out: decoding is behind the clock
        continue;
      }
    } else if (ctCodecType == AVMEDIA_TYPE_VIDEO && pContext->skip_frame != AVDISCARD_DEFAULT) {
      if (m_fastPlay.Level() == CFastPlayClock::flKeyOnly && !(pPacket->flags & AV_PKT_FLAG_KEY)) {
        NoteNewestPacketDone();  // the pictures it refers to were left out
        continue;
      }
      pContext->skip_frame = AVDISCARD_DEFAULT;
      m_fastPlay.Restart(true);
    } else if (!(m_iOptions.load() & mpoLiveMode) && m_bCurrentPacketHasTimestamp && m_bOneTimeBase &&
        pPacket->pts > llPrevious) {
      const AVRational tb = m_pFormatContext->streams[pPacket->stream_index]->time_base;
      iTimestampWait = TimestampWaitMs(pPacket->pts, llPrevious, tb.num, tb.den, m_dSpeed.load(),
                                       m_pAudioPlayer != nullptr, m_iAudioBufferMs);
    }
    iCurLine = 7;
    if (!DecodePacket(pPacket, ctCodecType, iTimestampWait)) break;
    // Sound has been handed to the device by now; pictures count as they come out.
    if (ctCodecType != AVMEDIA_TYPE_VIDEO) NoteNewestPacketDone();
    iCurLine = 10;
    if (m_esStatus.load() == esStopping) break;
    llPrevious = pPacket->pts;
    ++iFrameCount;
  }
  av_packet_free(&pPacket);
}

// Fast play of one video packet: the wait before its picture by the fast-play clock, and
// what the decoder may leave out. False when the packet is left out altogether.
bool CLumetra::PaceFastPlay(const AVPacket* pPacket, AVCodecContext* pContext, int32_t* piWaitMs) {
  const AVRational tb = m_pFormatContext->streams[pPacket->stream_index]->time_base;
  const double dRate = m_dFrameRate.load() > 0.0 ? m_dFrameRate.load() : 25.0;
  // Decode order: the decoding time stamp rises with every packet; without stamps (raw
  // H.264) each packet is one picture of the frame rate.
  const int64_t llStamp = pPacket->dts != AV_NOPTS_VALUE ? pPacket->dts : pPacket->pts;
  int64_t llStreamUs;
  if (llStamp != AV_NOPTS_VALUE && tb.den > 0) {
    llStreamUs = av_rescale_q(llStamp, tb, AVRational{1, 1000000});
  } else {
    llStreamUs = m_llFastPlayStreamUs + static_cast<int64_t>(1e6 / dRate);
  }
  m_llFastPlayStreamUs = llStreamUs;
  const int64_t llNowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch()).count();
  const CFastPlayClock::SStep step = m_fastPlay.OnVideoPacket(llStreamUs, llNowUs, m_dSpeed.load(),
                                                              (pPacket->flags & AV_PKT_FLAG_KEY) != 0, dRate);
  pContext->skip_frame = step.eLevel == CFastPlayClock::flReferenceOnly ? AVDISCARD_NONREF
                         : step.eLevel == CFastPlayClock::flKeyOnly    ? AVDISCARD_NONKEY
                                                                       : AVDISCARD_DEFAULT;
  m_bFastPlayClock = true;
  *piWaitMs = step.iWaitMs;
  return step.bDecode;
}

// Sends one packet (null: drain) and handles every frame that comes out. False when the
// loop must end.
bool CLumetra::DecodePacket(AVPacket* pPacket, int32_t iCodecType, int32_t iTimestampWaitMs) {
  if (iCodecType != AVMEDIA_TYPE_VIDEO && iCodecType != AVMEDIA_TYPE_AUDIO) return true;
  AVCodecContext* pContext = nullptr;
  if (pPacket) {
    pContext = m_vStreamCodecs[pPacket->stream_index];
  } else {
    pContext = iCodecType == AVMEDIA_TYPE_VIDEO ? m_pVideoCodec : m_pAudioCodec;
  }
  if (!pContext) return true;
  if (avcodec_send_packet(pContext, pPacket) < 0) {  // a decode error skips the packet
    if (pPacket) NoteNewestPacketDone();
    return true;
  }
  bool bFirst = true;
  for (;;) {
    if (avcodec_receive_frame(pContext, m_pWorkFrame) < 0) break;
    bool bGoOn;
    if (iCodecType == AVMEDIA_TYPE_VIDEO) {
      bGoOn = HandleVideoFrame(m_pWorkFrame, bFirst ? iTimestampWaitMs : 0);
      NotePictureOut();
    } else {
      bGoOn = HandleAudioFrame(m_pWorkFrame);
      av_frame_unref(m_pWorkFrame);
    }
    bFirst = false;
    if (!bGoOn || m_esStatus.load() == esStopping) return false;
  }
  return true;
}

// One decoded picture: convert it into the display buffer, wait for its time, draw it.
bool CLumetra::HandleVideoFrame(AVFrame* pFrame, int32_t iTimestampWaitMs) {
  if (m_esStatus.load() == esStopping) return false;
  const int64_t llInputPosition = InputPositionOf(pFrame->pkt_pos);
  ReportDecodedPicture(pFrame, llInputPosition);
  CacheDecodedPicture(pFrame);
  // While a held picture is asked for, the pictures before it are only decoded; the one
  // asked for is drawn without waiting.
  bool bHoldThis = false;
  if (m_iHoldSkip.load() >= 0) {
    CMutexLock holdLock(m_mtxHold);
    const int32_t iSkip = m_iHoldSkip.load();
    if (iSkip > 0) {
      m_iHoldSkip = iSkip - 1;
      return true;
    }
    bHoldThis = iSkip == 0;
  }
  av_frame_unref(m_pFrame);
  av_frame_move_ref(m_pFrame, pFrame);
  m_llDecodedPosition = llInputPosition;
  if ((m_iOptions.load() & mpoLiveMode) &&
      !LiveModeShowsPicture(m_llCurrentTimestamp.load(), m_llNewestTimestamp.load(), &m_iLiveModeFrameCount))
    return true;
  if (!InitDisplay()) {  // no window yet: the next picture tries again
    if (bHoldThis) EnterHold();
    return true;
  }
  // The decoded picture's own size: it is what the planes hold.
  TransformPicture(m_pVideoCodec, m_pFrame, m_pFrame->width, m_pFrame->height);
  ++m_iShownPictures;
  if (bHoldThis) {
    ShowPicture();
    EnterHold();
    m_swPacket.Start();
    return true;
  }
  const int64_t llElapsedUs = m_swPacket.Elapsed() + m_llLastDisplayUs.load();
  if (m_bFastPlayClock) m_fastPlay.OnPictureLate(llElapsedUs - static_cast<int64_t>(iTimestampWaitMs) * 1000);
  int64_t llWait = iTimestampWaitMs - llElapsedUs / 1000;
  if (llWait < 0) llWait = 0;
  if (!WaitBeforeNextFrame(static_cast<int32_t>(llWait)) || m_esStatus.load() == esStopping) return false;
  ShowPicture();
  m_swPacket.Start();  // a further picture of the same packet counts its own time
  return true;
}

// While stepping, every decoded picture is kept under its number for the steps to come.
void CLumetra::CacheDecodedPicture(const AVFrame* pFrame) {
  int64_t llNumber = m_llNextPictureNumber.load();
  if (llNumber < 0) return;
  // Resume may turn the numbering off meanwhile: only the number seen is taken.
  if (m_llNextPictureNumber.compare_exchange_strong(llNumber, llNumber + 1) && llNumber >= m_llFirstKept.load())
    m_cache.Put(llNumber, pFrame, m_llCacheFocus.load());
}

// Draws the converted picture and keeps the decoded one as the picture on screen.
void CLumetra::ShowPicture() {
  if (!m_pFormatContext) return;
  DisplayPicture();
  m_llShownPosition = m_llDecodedPosition;
  av_frame_unref(m_pShownFrame);
  if (av_frame_ref(m_pShownFrame, m_pFrame) < 0) av_frame_unref(m_pShownFrame);
}

// Hands the decoded picture, its planes packed without row padding, to the listener.
void CLumetra::ReportDecodedPicture(const AVFrame* pFrame, int64_t llInputPosition) {
  IDecodedPictureListener* pListener = m_pPictureListener.load();
  if (!pListener || pFrame->width <= 0 || pFrame->height <= 0) return;
  const AVPixelFormat eFormat = static_cast<AVPixelFormat>(pFrame->format);
  const int iBytes = av_image_get_buffer_size(eFormat, pFrame->width, pFrame->height, 1);
  if (iBytes <= 0) return;
  m_vPictureBytes.resize(static_cast<size_t>(iBytes));
  if (av_image_copy_to_buffer(m_vPictureBytes.data(), iBytes, pFrame->data, pFrame->linesize, eFormat,
                              pFrame->width, pFrame->height, 1) < 0)
    return;
  SDecodedPicture picture;
  picture.iWidth = pFrame->width;
  picture.iHeight = pFrame->height;
  picture.szPixelFormat = av_get_pix_fmt_name(eFormat);
  picture.pData = m_vPictureBytes.data();
  picture.iDataSize = iBytes;
  picture.llInputPosition = llInputPosition;
  pListener->OnDecodedPicture(picture);
}

bool CLumetra::HandleAudioFrame(AVFrame* pFrame) {
  if (m_iHoldSkip.load() >= 0) return true;  // no sound before a held picture
  if (m_iOptions.load() & mpoWithoutSound) return true;
  if (!SoundPlaysAtSpeed(m_dSpeed.load(), m_pVideoCodec != nullptr)) return true;
  AVCodecContext* pContext = m_pAudioCodec;
  const int iChannels = pFrame->ch_layout.nb_channels;
  if (!pContext || iChannels <= 0 || iChannels > 8 || pFrame->sample_rate <= 0) return true;
  if (m_esStatus.load() == esStopping) return false;
  if (!InitAudio(pContext)) return true;
  const uint8_t* pSamples = nullptr;
  int32_t iBytes = 0;
  if (!ConvertAudioFrame(pFrame, &pSamples, &iBytes)) return true;

  ++m_iAudioPackets;
  return PlayAudioSamples(pSamples, iBytes);
}

// Waits until the device's backlog is down to one buffer, then hands it the samples.
// Nothing to play (the tempo filter keeps a frame's samples for its next output) returns at
// once. False when the loop must end.
bool CLumetra::PlayAudioSamples(const uint8_t* pSamples, int32_t iBytes) {
  if (iBytes <= 0) return true;
  int32_t iWait = m_pAudioPlayer->GetBacklogMs() - m_iAudioBufferMs;
  if (iWait < 0) iWait = 0;
  if (!WaitBeforeNextFrame(iWait)) return false;
  if (m_pFormatContext) WriteAudioSamples(pSamples, iBytes);
  return true;
}

// The frame's sound as 16-bit interleaved samples that the device, at the stream's own
// rate, plays at the set speed. At speed 1, and at any speed with mpoSpeedChangesPitch,
// the resampler turns it into rate / speed samples a second of the stream, so that the pitch
// follows the speed; otherwise the tempo filter shortens or stretches it at its pitch (and
// the resampler takes over for sound the filter refuses). A speed change reaches the sound
// with the next frame, behind what the device already holds. False when the frame gives no
// sound.
bool CLumetra::ConvertAudioFrame(AVFrame* pFrame, const uint8_t** ppSamples, int32_t* piBytes) {
  const double dSpeed = m_dSpeed.load();
  const bool bKeepPitch = !(m_iOptions.load() & mpoSpeedChangesPitch) &&
                          SpeedScaledRate(m_iAudioOutputRate.load(), dSpeed) != m_iAudioOutputRate.load();
  if (!bKeepPitch) {
    m_tempo.Reset();
    return ResampleAudioFrame(pFrame, ppSamples, piBytes);
  }
  m_vTempoSamples.clear();
  if (!m_tempo.Prepare(pFrame, dSpeed) || !m_tempo.Process(pFrame, m_vTempoSamples)) {
    // Sound the filter cannot take (a layout it does not know) is still heard, the pitch
    // following the speed.
    m_tempo.Reset();
    return ResampleAudioFrame(pFrame, ppSamples, piBytes);
  }
  if (m_vTempoSamples.size() > static_cast<size_t>(INT32_MAX)) return false;
  *ppSamples = m_vTempoSamples.data();
  *piBytes = static_cast<int32_t>(m_vTempoSamples.size());
  return true;
}

// At the end of the input the tempo filter gives up the sound it still holds. False when
// the loop must end.
bool CLumetra::FlushTempoFilter() {
  if (!m_tempo.IsReady() || !m_pAudioPlayer) return true;
  m_vTempoSamples.clear();
  if (!m_tempo.Process(nullptr, m_vTempoSamples) || m_vTempoSamples.size() > static_cast<size_t>(INT32_MAX))
    return true;
  return PlayAudioSamples(m_vTempoSamples.data(), static_cast<int32_t>(m_vTempoSamples.size()));
}

bool CLumetra::ResampleAudioFrame(AVFrame* pFrame, const uint8_t** ppSamples, int32_t* piBytes) {
  const int iChannels = pFrame->ch_layout.nb_channels;
  const int iOutRate = SpeedScaledRate(m_iAudioOutputRate.load(), m_dSpeed.load());
  if (!m_pSwrContext || m_iSwrInRate != pFrame->sample_rate || m_iSwrInChannels != iChannels ||
      m_iSwrInFormat != pFrame->format || m_iSwrOutRate != iOutRate) {
    swr_free(&m_pSwrContext);
    AVChannelLayout layoutOut;
    av_channel_layout_default(&layoutOut, iChannels);
    int iResult = swr_alloc_set_opts2(&m_pSwrContext, &layoutOut, AV_SAMPLE_FMT_S16, iOutRate,
                                      &pFrame->ch_layout, static_cast<AVSampleFormat>(pFrame->format),
                                      pFrame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layoutOut);
    if (iResult < 0 || swr_init(m_pSwrContext) < 0) {
      swr_free(&m_pSwrContext);
      return false;
    }
    m_iSwrInRate = pFrame->sample_rate;
    m_iSwrInChannels = iChannels;
    m_iSwrInFormat = pFrame->format;
    m_iSwrOutRate = iOutRate;
  }
  // Room for everything the resampler can give for this frame (slow speeds give more
  // samples than came in).
  const int iMaxSamples = swr_get_out_samples(m_pSwrContext, pFrame->nb_samples);
  if (iMaxSamples <= 0) return false;
  const int64_t llNeeded = static_cast<int64_t>(iMaxSamples) * iChannels * 2;
  if (llNeeded > INT32_MAX) return false;
  if (!m_puchAudioBuffer || m_iAudioBufferBytes < llNeeded) {
    const int32_t iBytes = std::max<int32_t>(kAudioBufferSize, static_cast<int32_t>(llNeeded));
    av_freep(&m_puchAudioBuffer);
    m_iAudioBufferBytes = 0;
    m_puchAudioBuffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(iBytes)));
    if (!m_puchAudioBuffer) return false;
    m_iAudioBufferBytes = iBytes;
  }
  uint8_t* pOut = m_puchAudioBuffer;
  const int iSamples = swr_convert(m_pSwrContext, &pOut, iMaxSamples,
                                   const_cast<const uint8_t**>(pFrame->extended_data), pFrame->nb_samples);
  if (iSamples <= 0) return false;
  *ppSamples = m_puchAudioBuffer;
  *piBytes = iSamples * iChannels * 2;
  return true;
}

// Once per play: an audio player for the stream's channels at its own sample rate. The
// speed is applied to the samples (ConvertAudioFrame), so the device never has to be opened
// again when it changes. A player that cannot be opened is released at once: nothing piles
// up on retries.
bool CLumetra::InitAudio(AVCodecContext* pContext) {
  CExVarsFrame frame("LMT::InitAud");
  if (m_bAudioInitialised.load()) return true;
  const int32_t iChannels = pContext->ch_layout.nb_channels;
  const int32_t iRate = pContext->sample_rate;
  const uint32_t uiDevice = m_uiAudioDevice.load();
  CAudioPlayer* pPlayer = new (std::nothrow) AutoDeleteThreadObjectImpl<CAudioPlayer>();
  if (!pPlayer) return false;
  pPlayer->AddRef();
  if (!pPlayer->Open(uiDevice, iChannels, 2, iRate)) {
    pPlayer->Release();
    return false;
  }
  CMutexLock lock(m_mtxAudio);
  m_pAudioPlayer = pPlayer;
  m_iAudioBufferMs = pPlayer->GetBufferDurationMs();
  m_iAudioOutputRate = iRate;
  m_bAudioInitialised = true;
  // A Pause that came while the device was being opened must hold for it too.
  if (m_esStatus.load() == esPaused) pPlayer->Pause();
  return true;
}

bool CLumetra::WriteAudioSamples(const uint8_t* pData, int32_t iSize) {
  CExVarsFrame frame("LMT::WAudSamp");
  for (;;) {
    bool bHeld;
    UnlockCodecIfHeld(bHeld);
    while (m_esStatus.load() == esPaused) m_evRun.Wait(-1);
    RelockCodec(bHeld);
    if (!IsActive()) return false;
    if (m_pAudioPlayer->Write(pData, iSize) > 0) return true;  // what did not fit is dropped
    UnlockCodecIfHeld(bHeld);
    const bool bStop = m_evStop.Wait(20);
    RelockCodec(bHeld);
    if (bStop) return false;
  }
}

// Waits before the next output. True: go on; false: stop.
bool CLumetra::WaitBeforeNextFrame(int32_t iWaitMs) {
  CExVarsFrame frame("LMT::WBNF");
  EXV_ATTACH(frame, iWaitMs, evtInt);
  bool bHeld;
  UnlockCodecIfHeld(bHeld);
  while (m_esStatus.load() == esPaused) m_evRun.Wait(-1);
  RelockCodec(bHeld);
  if (!IsActive()) return false;

  int32_t iWait;
  if (m_iOptions.load() & mpoLiveMode) {
    iWait = 20;
  } else if (m_bCurrentPacketHasTimestamp || m_bFastPlayClock || m_dFrameRate.load() == 0.0 ||
             m_bAudioInitialised.load()) {
    iWait = iWaitMs;
  } else {
    const int32_t iInterval = FrameIntervalMs(m_dFrameRate.load(), m_dSpeed.load());
    if (m_swPacing.IsRunning()) {
      const int64_t llElapsedMs = m_swPacing.Elapsed() / 1000;
      m_swPacing.Stop();
      const int64_t llWait = 2 * static_cast<int64_t>(iInterval) - llElapsedMs;
      iWait = llWait < 0 ? 0 : static_cast<int32_t>(llWait);
    } else {
      iWait = iInterval;
    }
  }
  if (iWait <= 0) return true;
  UnlockCodecIfHeld(bHeld);
  m_swPacing.Start();
  const bool bStopped = m_evStop.Wait(iWait);
  RelockCodec(bHeld);
  return !bStopped;
}
