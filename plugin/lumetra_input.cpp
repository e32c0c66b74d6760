// CLumetra, input side: Write and the stream header into the input buffer, the custom I/O
// read callback that feeds FFmpeg from it, and opening the demultiplexer and the codecs.
#include "plugin/lumetra.h"

#include "plugin/ffmlog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Every block in the input buffer starts with this header (little-endian): size (4 bytes),
// flags (4 bytes), time stamp (8 bytes).
constexpr int32_t kBlockHeaderSize = 16;
constexpr uint8_t kStreamHeaderBlock = 1;  // flag: the block holds the stream header

void FillBlockHeader(uint8_t* p, int32_t iSize, int64_t llTimestamp, uint8_t uchFlags = 0) {
  const uint32_t uiSize = static_cast<uint32_t>(iSize);
  const uint64_t ullTimestamp = static_cast<uint64_t>(llTimestamp);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(uiSize >> (8 * i));
  p[4] = uchFlags;
  for (int i = 5; i < 8; ++i) p[i] = 0;
  for (int i = 0; i < 8; ++i) p[8 + i] = static_cast<uint8_t>(ullTimestamp >> (8 * i));
}

int32_t ReadBlockSize(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v);
}

int64_t ReadBlockTimestamp(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[8 + i];
  return static_cast<int64_t>(v);
}

}  // namespace

bool CLumetra::Write(const void* pData, int32_t iSize, int64_t llTimestamp) {
  CExVarsFrame frame("LMT::Wrt");
  EXV_ATTACH(frame, iSize, evtInt);
  if (iSize < 1 || !pData || m_esStatus.load() == esStopping || m_bEndedOnItsOwn.load()) return false;
  if (iSize > kInputCapacity - kBlockHeaderSize) {
    LogTo(m_pLogger.load(), lsWarning, "LMT: Failed to allocate block of size %d bytes", iSize);
    return false;
  }
  CMutexLock writeLock(m_mtxWrite);
  uint8_t* pBlock = m_pInput->AllocateBlock(iSize + kBlockHeaderSize);
  if (!pBlock) {
    LogTo(m_pLogger.load(), lsWarning, "LMT: Failed to allocate block of size %d bytes", iSize);
    return false;
  }
  FillBlockHeader(pBlock, iSize, llTimestamp);
  m_llNewestTimestamp = llTimestamp;
  std::memcpy(pBlock + kBlockHeaderSize, pData, static_cast<size_t>(iSize));
  return m_pInput->CommitBlock(pBlock, iSize + kBlockHeaderSize, iSize + kBlockHeaderSize);
}

bool CLumetra::SetStreamHeader(const void* pData, int32_t iSize) {
  CMutexLock lock(m_mtxControl);
  m_bInputChanged = true;
  if (!pData || iSize <= 0) {
    m_vStreamHeader.clear();
    return true;
  }
  const uint8_t* p = static_cast<const uint8_t*>(pData);
  m_vStreamHeader.assign(p, p + iSize);
  return true;
}

// Prepares a play: the custom I/O context with a fresh read buffer, the input format, and
// the stream header at the front of the input.
bool CLumetra::InitAVContext() {
  CExVarsFrame frame("LMT::InitAVCon");
  const char* szStage = "Undefined";
  EXV_ATTACH(frame, szStage, evtString);

  CExclusiveLock codecLock(m_rwlCodec);
  ResetHeldAccount();
  uint8_t* puchReadBuffer = static_cast<uint8_t*>(av_malloc(kReadBufferSize));
  if (!puchReadBuffer) return false;
  // Read only: no write callback, no seek callback.
  m_pIOContext = avio_alloc_context(puchReadBuffer, kReadBufferSize, 0, this, &CLumetra::ReadPacketCallback,
                                    nullptr, nullptr);
  if (!m_pIOContext) {
    av_free(puchReadBuffer);
    return false;
  }
  szStage = "avfor_find_for";
  m_pInputFormat = av_find_input_format(m_sInputFormat.c_str());
  if (!m_pInputFormat) {
    LogTo(m_pLogger.load(), lsError, "No input format object found for \"%s\"", m_sInputFormat.c_str());
    return false;
  }
  WriteStreamHeader();
  szStage = "Done";
  return true;
}

// The stream header goes into the input buffer once per play, ahead of everything the
// program writes. It is written as one block so that it is never split at the wrap point.
void CLumetra::WriteStreamHeader() {
  if (m_bStreamHeaderWritten || m_vStreamHeader.empty()) return;
  const int32_t iSize = static_cast<int32_t>(m_vStreamHeader.size());
  if (iSize > kInputCapacity - kBlockHeaderSize) {
    LogTo(m_pLogger.load(), lsWarning, "LMT: Failed to allocate block of size %d bytes", iSize);
    return;
  }
  uint8_t* pBlock = m_pInput->AllocateBlock(iSize + kBlockHeaderSize);
  if (!pBlock) {
    LogTo(m_pLogger.load(), lsWarning, "LMT: Failed to allocate block of size %d bytes", iSize);
    return;
  }
  FillBlockHeader(pBlock, iSize, 0, kStreamHeaderBlock);
  std::memcpy(pBlock + kBlockHeaderSize, m_vStreamHeader.data(), m_vStreamHeader.size());
  if (m_pInput->CommitBlock(pBlock, iSize + kBlockHeaderSize, iSize + kBlockHeaderSize))
    m_bStreamHeaderWritten = true;
}

int CLumetra::ReadPacketCallback(void* pOpaque, uint8_t* puchBuffer, int iSize) {
  return static_cast<CLumetra*>(pOpaque)->ReadInput(puchBuffer, iSize);
}

void CLumetra::ForgetCurrentBlock() {
  m_puchCurBlock = nullptr;
  m_iCurSize = 0;
  m_iCurConsumed = 0;
  m_iCurRemaining = 0;
}

// FFmpeg's read callback, on the player thread with m_rwlCodec held. Waits for the next
// block with the lock given up, so that snapshots and resets can run meanwhile.
int CLumetra::ReadInput(uint8_t* puchBuffer, int iSize) {
  CExVarsFrame frame("LMT::BIOCRP");
  const char* szStage = "initial";
  EXV_ATTACH(frame, puchBuffer, evtPointer);
  EXV_ATTACH(frame, szStage, evtString);

  if (!IsActive()) return AVERROR(EPIPE);
  if (iSize <= 0) return 0;
  if (m_iCurRemaining <= 0) {
    szStage = "unlocking";
    bool bHeld = false;
    UnlockCodecIfHeld(bHeld);
    szStage = "wait for block";
    int32_t iRegion = 0;
    uint8_t* pRegion = m_pInput->GetBlockToRead(iRegion);
    szStage = "locking";
    RelockCodec(bHeld);
    if (!IsActive()) return AVERROR(EPIPE);
    if (!pRegion || iRegion <= 0) return AVERROR_EOF;
    szStage = "packet header";
    const int32_t iPayload = iRegion >= kBlockHeaderSize ? ReadBlockSize(pRegion) : -1;
    if (iPayload <= 0 || iPayload > iRegion - kBlockHeaderSize) {
      // Not a block of ours (cannot happen with Write); drop the region rather than loop.
      m_pInput->ReleaseReadBlock(pRegion, iRegion);
      return AVERROR(EIO);
    }
    m_puchCurBlock = pRegion;
    m_iCurSize = iPayload;
    m_iCurRemaining = iPayload;
    m_iCurConsumed = 0;
    m_llCurrentTimestamp = ReadBlockTimestamp(pRegion);
    if (pRegion[4] & kStreamHeaderBlock) m_vHeaderSpans.emplace_back(m_llDeliveredBytes, iPayload);
  }
  szStage = "copy from current";
  return CopyFromCurrent(puchBuffer, iSize);
}

int CLumetra::CopyFromCurrent(uint8_t* puchBuffer, int iSize) {
  CExVarsFrame frame("LMT::CFCP");
  EXV_ATTACH(frame, puchBuffer, evtPointer);
  EXV_ATTACH(frame, iSize, evtInt);
  const int32_t n = iSize < m_iCurRemaining ? iSize : m_iCurRemaining;
  std::memcpy(puchBuffer, m_puchCurBlock + kBlockHeaderSize + m_iCurConsumed, static_cast<size_t>(n));
  m_iCurConsumed += n;
  m_iCurRemaining -= n;
  // Counted as held by FFmpeg before the block leaves the input buffer.
  NoteBytesDelivered(n);
  if (m_iCurRemaining == 0) {
    m_pInput->ReleaseReadBlock(m_puchCurBlock, m_iCurSize + kBlockHeaderSize);
    ForgetCurrentBlock();
  }
  return n;
}

// Opens the demultiplexer and the decoders on the first read of a play. Returns whether
// playing may go on.
bool CLumetra::CheckFormatAndStreams() {
  CExVarsFrame frame("LMT::CFAS");
  const char* szStage = "initial";
  int32_t iStreamIndex = -1;
  EXV_ATTACH(frame, szStage, evtString);
  EXV_ATTACH(frame, iStreamIndex, evtInt);

  if (!m_pInputFormat || m_esStatus.load() == esStopping) return false;
  if (m_pFormatContext) return true;
  if (!m_pIOContext) return false;

  szStage = "open_input_stream";
  AVFormatContext* pContext = avformat_alloc_context();
  if (!pContext) return false;
  pContext->pb = m_pIOContext;
  if (avformat_open_input(&pContext, "myfile", m_pInputFormat, nullptr) < 0) return false;  // frees pContext
  m_pFormatContext = pContext;
  // Analyse as little as possible: pictures should come as soon as the stream parameters
  // are known. (0 would mean FFmpeg's default of 5 seconds in this generation, which
  // would hold a live stream back until 5 seconds of it have arrived.)
  m_pFormatContext->max_analyze_duration = 1;

  szStage = "find_stream_info";
  if (avformat_find_stream_info(m_pFormatContext, nullptr) < 0) return false;

  m_bOneTimeBase = true;
  bool bHaveTimeBase = false;
  AVRational tbFirst{0, 1};
  m_vStreamCodecs.assign(m_pFormatContext->nb_streams, nullptr);
  for (iStreamIndex = 0; iStreamIndex < static_cast<int32_t>(m_pFormatContext->nb_streams); ++iStreamIndex) {
    AVStream* pStream = m_pFormatContext->streams[iStreamIndex];
    if (!pStream->codecpar) continue;
    szStage = "find_decoder";
    const AVCodec* pCodec = avcodec_find_decoder(pStream->codecpar->codec_id);
    if (!pCodec) continue;
    szStage = "avcodec_open";
    AVCodecContext* pCodecContext = avcodec_alloc_context3(pCodec);
    if (!pCodecContext) continue;
    bool bOpened = avcodec_parameters_to_context(pCodecContext, pStream->codecpar) >= 0;
    if (bOpened) {
      pCodecContext->thread_count = 0;  // as many decoding threads as FFmpeg finds useful
      bOpened = avcodec_open2(pCodecContext, pCodec, nullptr) >= 0;
    }
    if (!bOpened) {
      avcodec_free_context(&pCodecContext);
      continue;
    }
    m_vStreamCodecs[iStreamIndex] = pCodecContext;
    if (!bHaveTimeBase) {
      tbFirst = pStream->time_base;
      bHaveTimeBase = true;
    } else if (tbFirst.num != pStream->time_base.num || tbFirst.den != pStream->time_base.den) {
      m_bOneTimeBase = false;
    }
    if (pCodecContext->codec_type == AVMEDIA_TYPE_VIDEO)
      m_pVideoCodec = pCodecContext;
    else if (pCodecContext->codec_type == AVMEDIA_TYPE_AUDIO)
      m_pAudioCodec = pCodecContext;
  }
  szStage = "final";
  return m_esStatus.load() != esStopping;
}

// A new hold while the player thread waits in one (paused on a held picture with its
// demultiplexer and decoders open): the input is emptied for what the program writes next,
// what FFmpeg keeps of the old input is dropped, and the thread leaves its hold to decode
// towards the new picture. False, with nothing changed, when the thread is elsewhere: the
// caller then starts the play anew. Caller holds m_mtxControl, so nothing else wakes the
// thread meanwhile.
bool CLumetra::RestartHeldPlay(int32_t iPicturesToSkip, int64_t llFirstPicture, int32_t iPicturesToKeep) {
  CExVarsFrame frame("LMT::RestartHeld");
  {
    CMutexLock holdLock(m_mtxHold);
    if (!m_bHoldWaiting.load() || m_esStatus.load() != esPaused || m_bInputChanged.load()) return false;
  }
  // The thread gives m_rwlCodec up while it waits in the hold.
  CExclusiveLock codecLock(m_rwlCodec);
  if (!m_pFormatContext || !m_pIOContext || m_esStatus.load() != esPaused) return false;
  m_pInput->Clear();
  ForgetCurrentBlock();
  FlushDemuxerAndDecoders();
  ++m_iFlushEpoch;
  ++m_iClockEpoch;
  {
    CMutexLock holdLock(m_mtxHold);
    SetHoldTarget(iPicturesToSkip, llFirstPicture, iPicturesToKeep);
    m_esStatus = esPlaying;
    m_evRun.Set();
  }
  m_pInput->ResumeReaders();  // a Pause before left the readers paused
  return true;
}

// Drops everything FFmpeg keeps of the input read so far (the read buffer, the demultiplexer's
// queued packets and parser state, the decoders' pictures), so that the stream goes on with
// what is written next, as a seek in a file does; the streams, their parameters and the
// opened decoders stay. Input positions count anew from here, as after ResetBuffer.
void CLumetra::FlushDemuxerAndDecoders() {
  avio_flush(m_pIOContext);  // on a read context: drops the buffered bytes
  m_pIOContext->eof_reached = 0;
  m_pIOContext->error = 0;
  avformat_flush(m_pFormatContext);
  for (AVCodecContext* pContext : m_vStreamCodecs) {
    if (!pContext) continue;
    avcodec_flush_buffers(pContext);
    pContext->skip_frame = AVDISCARD_DEFAULT;
  }
  m_tempo.Reset();
  m_dqHeldPackets.clear();
  m_llPutOutBytes = m_llDeliveredBytes;
  m_llLastPacketEnd = m_llDeliveredBytes;
  RestartInputPositions();
  PublishHeldBytes();
}

// ---------------------------------------------------------------------------------------
// What FFmpeg holds. The read buffer, the packets kept from analysing the stream and the
// decoders' queues are all inside FFmpeg; the player counts bytes in (the read callback)
// against packets out (pictures shown, sound handed to the device), so that "nothing
// buffered" means that every picture written has been shown.

void CLumetra::ResetHeldAccount() {
  m_vHeaderSpans.clear();
  m_llInputBase = 0;
  m_llDecodedPosition = -1;
  m_llShownPosition = -1;
  m_dqHeldPackets.clear();
  m_llDeliveredBytes = 0;
  m_llPutOutBytes = 0;
  m_llLastPacketEnd = 0;
  m_iEngineHeldBytes = 0;
}

void CLumetra::PublishHeldBytes() {
  while (!m_dqHeldPackets.empty() && m_dqHeldPackets.front().bDone) {
    if (m_dqHeldPackets.front().llEnd > m_llPutOutBytes) m_llPutOutBytes = m_dqHeldPackets.front().llEnd;
    m_dqHeldPackets.pop_front();
  }
  int64_t llHeld = m_llDeliveredBytes - m_llPutOutBytes;
  // A packet still on its way keeps the count above 0 even when its position is off.
  if (llHeld < 1 && !m_dqHeldPackets.empty()) llHeld = 1;
  if (llHeld < 0) llHeld = 0;
  m_iEngineHeldBytes = llHeld > INT32_MAX ? INT32_MAX : static_cast<int32_t>(llHeld);
}

void CLumetra::NoteBytesDelivered(int32_t iBytes) {
  m_llDeliveredBytes += iBytes;
  PublishHeldBytes();
}

// A packet from the demultiplexer, not yet decoded and put out. Its end is its position
// in the stream plus its size; packets without a position follow the previous one.
void CLumetra::NotePacketRead(const AVPacket* pPacket, bool bVideo) {
  const int64_t llSize = pPacket->size > 0 ? pPacket->size : 0;
  int64_t llEnd = pPacket->pos >= 0 ? pPacket->pos + llSize : m_llLastPacketEnd + llSize;
  if (llEnd < m_llLastPacketEnd) llEnd = m_llLastPacketEnd;
  if (llEnd > m_llDeliveredBytes) llEnd = m_llDeliveredBytes;
  m_llLastPacketEnd = llEnd;
  m_dqHeldPackets.push_back(SHeldPacket{llEnd, bVideo, false});
  PublishHeldBytes();
}

// The packet read last has given all it will give (sound written, a packet of no use, a
// picture packet the decoder refused).
void CLumetra::NoteNewestPacketDone() {
  if (m_dqHeldPackets.empty()) return;
  m_dqHeldPackets.back().bDone = true;
  PublishHeldBytes();
}

// A picture came out of the decoder and has been shown (or passed over): the decoder
// gives one picture per picture packet, in order, so the oldest picture packet is done.
void CLumetra::NotePictureOut() {
  for (SHeldPacket& packet : m_dqHeldPackets) {
    if (packet.bVideo && !packet.bDone) {
      packet.bDone = true;
      break;
    }
  }
  PublishHeldBytes();
}

// The position in what the program wrote of a position in the stream FFmpeg reads: the
// stream header blocks before it do not count, nor the bytes before the input base.
int64_t CLumetra::InputPositionOf(int64_t llStreamPosition) const {
  if (llStreamPosition < 0) return -1;
  int64_t llPosition = llStreamPosition;
  for (const auto& [llStart, llSize] : m_vHeaderSpans) {
    if (llStart >= llStreamPosition) break;
    llPosition -= std::min(llSize, llStreamPosition - llStart);
  }
  llPosition -= m_llInputBase;
  return llPosition >= 0 ? llPosition : -1;
}

// What the program writes from here on starts the input positions at 0 (the reader goes on
// in the same stream): everything FFmpeg was handed so far lies before the base.
void CLumetra::RestartInputPositions() {
  m_llInputBase = m_llDeliveredBytes;
  for (const auto& [llStart, llSize] : m_vHeaderSpans) m_llInputBase -= llSize;
  m_llDecodedPosition = -1;
  m_llShownPosition = -1;
}

// The input has ended and the decoders have given up their last pictures: nothing is held.
void CLumetra::NoteEverythingOut() {
  m_dqHeldPackets.clear();
  m_llPutOutBytes = m_llDeliveredBytes;
  m_llLastPacketEnd = m_llDeliveredBytes;
  PublishHeldBytes();
}
