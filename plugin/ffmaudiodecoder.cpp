/*
 * Decodes a compressed audio stream pushed in through Write into 16-bit interleaved PCM for a
 * target writer. Write copies data into a bounded stream buffer and blocks on m_evRoom until the
 * decoder thread's reads free space. The decoder thread reads through an AVIO context whose read
 * callback drains that buffer, demuxes with the chosen input format, decodes every audio stream
 * and resamples each frame to signed 16-bit at the frame's own rate and channel count. Initialize
 * must succeed before StartThread. After a successful open, the thread sends the target
 * EndOfStream once; in every case it then drops the reference its creator gave it.
 */
#include "plugin/ffmaudiodecoder.h"

#include "plugin/ffmlog.h"
#include "plugin/threadreaper.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <vector>

CFFMAudioDecoder::CFFMAudioDecoder()
    : m_pInput(CSafeStreamBuffer::Create()),
      m_pThread(new CSimpleThreadDelegate<CFFMAudioDecoder>(this, &CFFMAudioDecoder::DecoderThreadMain)) {
  m_pInput->SetCapacity(kInputCapacity);
}

CFFMAudioDecoder::~CFFMAudioDecoder() {
  DisposeOwnedThread(m_pThread);
  m_pInput->Release();
  {
    CMutexLock lock(m_mtxTarget);
    if (m_pTarget) m_pTarget->Release();
    m_pTarget = nullptr;
  }
  if (m_pIOContext) {
    // FFmpeg may replace the read buffer while reading, so it is freed through the context's
    // buffer field, not the pointer Initialize allocated.
    av_freep(&m_pIOContext->buffer);
    avio_context_free(&m_pIOContext);
  }
}

bool CFFMAudioDecoder::Initialize(const char* szInputFormat) {
  // A null or unknown format name makes Initialize fail before anything is allocated.
  m_pInputFormat = szInputFormat ? av_find_input_format(szInputFormat) : nullptr;
  if (!m_pInputFormat) return false;
  uint8_t* puchBuffer = static_cast<uint8_t*>(av_malloc(kReadBufferSize));
  if (!puchBuffer) return false;
  // The write flag is 0 and this object is the opaque pointer, so FFmpeg's reads come back through
  // ReadPacketCallback to ReadInput. With no seek callback, the demuxer cannot seek.
  m_pIOContext = avio_alloc_context(puchBuffer, kReadBufferSize, 0, this, &CFFMAudioDecoder::ReadPacketCallback,
                                    nullptr, nullptr);
  if (!m_pIOContext) {
    av_free(puchBuffer);
    return false;
  }
  return true;
}

bool CFFMAudioDecoder::StartThread() { return m_pThread->Create("FFM Audio Decode"); }

int32_t CFFMAudioDecoder::Write(const void* pData, int32_t iBytes) {
  if (!pData || iBytes <= 0) return 0;
  const uint8_t* pSource = static_cast<const uint8_t*>(pData);
  int32_t iWritten = 0;
  while (iWritten < iBytes) {
    // Large writes go in pieces that the buffer can hold.
    const int32_t iChunk = iBytes - iWritten < kInputCapacity / 2 ? iBytes - iWritten : kInputCapacity / 2;
    uint8_t* pBlock;
    for (;;) {
      // Reset before trying, so that a release between the try and the wait is not missed.
      m_evRoom.Reset();
      pBlock = m_pInput->AllocateBlock(iChunk);
      if (pBlock) break;
      // Returns a short count: the bytes taken so far.
      if (m_bThreadEnded.load()) return iWritten;  // nobody will ever make room
      m_evRoom.Wait(-1);
    }
    std::memcpy(pBlock, pSource + iWritten, static_cast<size_t>(iChunk));
    // A failed commit also ends the write with only the bytes taken before it.
    if (!m_pInput->CommitBlock(pBlock, iChunk, iChunk)) return iWritten;
    iWritten += iChunk;
  }
  return iWritten;
}

void CFFMAudioDecoder::EndOfStream() { m_pInput->EndOfStream(); }

void CFFMAudioDecoder::SetTarget(IStreamWriter* pTarget) {
  CMutexLock lock(m_mtxTarget);
  // The decoder holds exactly one reference to its current target; passing the same target again
  // changes nothing.
  if (pTarget == m_pTarget) return;
  if (pTarget) pTarget->AddRef();
  if (m_pTarget) m_pTarget->Release();
  m_pTarget = pTarget;
}

void CFFMAudioDecoder::SetFormatListener(IAudioFormatListener* pListener) { m_pListener = pListener; }

void CFFMAudioDecoder::SetLogger(ITextLogger* pLogger) { SetFFmpegLogger(pLogger); }

int CFFMAudioDecoder::ReadPacketCallback(void* pOpaque, uint8_t* puchBuffer, int iSize) {
  return static_cast<CFFMAudioDecoder*>(pOpaque)->ReadInput(puchBuffer, iSize);
}

int CFFMAudioDecoder::ReadInput(uint8_t* puchBuffer, int iSize) {
  int32_t iRegion = 0;
  uint8_t* pRegion = m_pInput->GetBlockToRead(iRegion);
  // A null or empty region reaches FFmpeg as end of file, which ends the av_read_frame loop in
  // Decode.
  if (!pRegion || iRegion <= 0) return AVERROR_EOF;
  // Copies at most what FFmpeg asked for; the rest of the region stays for the next call.
  const int32_t n = iSize < iRegion ? iSize : iRegion;
  std::memcpy(puchBuffer, pRegion, static_cast<size_t>(n));
  // Wakes a writer blocked in Write whenever releasing this block made room.
  if (m_pInput->ReleaseReadBlock(pRegion, n)) m_evRoom.Set();
  return n;
}

void CFFMAudioDecoder::WriteToTarget(const uint8_t* pData, int32_t iBytes) {
  // Holding m_mtxTarget during the write keeps SetTarget from releasing the target mid-call.
  CMutexLock lock(m_mtxTarget);
  if (m_pTarget) m_pTarget->Write(pData, iBytes);
}

uint32_t CFFMAudioDecoder::DecoderThreadMain(void*) {
  CExVarsFrame frame("FFMAD::DecMain");
  const bool bOpened = Decode();
  if (bOpened) {
    // The end of the PCM stream: the target hears it once and is let go.
    CMutexLock lock(m_mtxTarget);
    if (m_pTarget) {
      m_pTarget->EndOfStream();
      m_pTarget->Release();
      m_pTarget = nullptr;
    }
  }
  // The flag is set before the event, so a writer woken here sees it and returns instead of
  // waiting again.
  m_bThreadEnded = true;
  m_evRoom.Set();  // a writer waiting for room gives up now
  Release();       // the reference CreateAudioDecoder gave this thread
  return 0;
}

bool CFFMAudioDecoder::Decode() {
  AVFormatContext* pContext = avformat_alloc_context();
  if (!pContext) return false;
  // With pb set, FFmpeg reads through this context instead of opening the given name as a file.
  pContext->pb = m_pIOContext;
  if (avformat_open_input(&pContext, "myfile", m_pInputFormat, nullptr) < 0) return false;  // frees pContext

  // One codec context per stream. An entry stays null where no decoder exists or opening failed,
  // and packets of that stream are skipped.
  std::vector<AVCodecContext*> vCodecs(pContext->nb_streams, nullptr);
  for (unsigned i = 0; i < pContext->nb_streams; ++i) {
    const AVCodecParameters* pParameters = pContext->streams[i]->codecpar;
    const AVCodec* pCodec = pParameters ? avcodec_find_decoder(pParameters->codec_id) : nullptr;
    if (!pCodec) continue;
    AVCodecContext* pCodecContext = avcodec_alloc_context3(pCodec);
    if (pCodecContext && avcodec_parameters_to_context(pCodecContext, pParameters) >= 0 &&
        avcodec_open2(pCodecContext, pCodec, nullptr) >= 0)
      vCodecs[i] = pCodecContext;
    else
      avcodec_free_context(&pCodecContext);
  }

  uint8_t* puchPcm = static_cast<uint8_t*>(av_malloc(kPcmBufferSize));
  AVPacket* pPacket = av_packet_alloc();
  AVFrame* pFrame = av_frame_alloc();
  SwrContext* pSwr = nullptr;
  int iSwrRate = 0, iSwrChannels = 0, iSwrFormat = -1;
  // The loop stops at the first read error or end of input. If an allocation failed, no packet is
  // read, yet Decode still returns true because the input was opened.
  while (puchPcm && pPacket && pFrame && av_read_frame(pContext, pPacket) >= 0) {
    const int iStream = pPacket->stream_index;
    AVCodecContext* pCodecContext =
        (iStream >= 0 && iStream < static_cast<int>(vCodecs.size())) ? vCodecs[iStream] : nullptr;
    if (pCodecContext && pCodecContext->codec_type == AVMEDIA_TYPE_AUDIO &&
        avcodec_send_packet(pCodecContext, pPacket) >= 0) {
      while (avcodec_receive_frame(pCodecContext, pFrame) >= 0) {
        const int iChannels = pFrame->ch_layout.nb_channels;
        // Only frames with 1 to 8 channels and a positive rate produce output.
        if (iChannels > 0 && iChannels <= 8 && pFrame->sample_rate > 0) {
          // The resampler is rebuilt only when rate, channel count or sample format changes. If
          // set-up fails, pSwr stays null and those frames give no output until one of the three
          // changes again.
          if (!pSwr || iSwrRate != pFrame->sample_rate || iSwrChannels != iChannels || iSwrFormat != pFrame->format) {
            swr_free(&pSwr);
            AVChannelLayout layoutOut;
            av_channel_layout_default(&layoutOut, iChannels);
            if (swr_alloc_set_opts2(&pSwr, &layoutOut, AV_SAMPLE_FMT_S16, pFrame->sample_rate, &pFrame->ch_layout,
                                    static_cast<AVSampleFormat>(pFrame->format), pFrame->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(pSwr) < 0)
              swr_free(&pSwr);
            av_channel_layout_uninit(&layoutOut);
            iSwrRate = pFrame->sample_rate;
            iSwrChannels = iChannels;
            iSwrFormat = pFrame->format;
          }
          uint8_t* pOut = puchPcm;
          // Output capacity in samples per channel is the buffer bytes over 2 bytes × channels;
          // with 6 channels, that is kPcmBufferSize / 12.
          const int iSamples =
              pSwr ? swr_convert(pSwr, &pOut, kPcmBufferSize / (2 * iChannels),
                                 const_cast<const uint8_t**>(pFrame->extended_data), pFrame->nb_samples)
                   : 0;
          if (iSamples > 0) {
            m_iSampleRate = pFrame->sample_rate;
            m_iChannels = iChannels;
            m_iBytesPerSample = 2;  // always 16-bit interleaved out
            IAudioFormatListener* pListener = m_pListener.load();
            if (pListener) pListener->OnAudioFormat(pFrame->sample_rate, iChannels, 2);
            // For example, 1024 stereo samples give 1024 × 2 × 2 = 4096 bytes. The listener hears
            // the format before each frame's data.
            WriteToTarget(puchPcm, iSamples * iChannels * 2);
          }
        }
        av_frame_unref(pFrame);
      }
    }
    av_packet_unref(pPacket);
  }
  swr_free(&pSwr);
  av_frame_free(&pFrame);
  av_packet_free(&pPacket);
  av_free(puchPcm);
  m_pInput->Clear();
  // Entries left null for streams without a decoder are passed too; avcodec_free_context accepts
  // them.
  for (AVCodecContext*& pCodecContext : vCodecs) avcodec_free_context(&pCodecContext);
  avformat_close_input(&pContext);
  return true;
}
