// CFFMAudioDecoder: compressed audio in (Write, a plain byte stream of the named FFmpeg
// input format), 16-bit interleaved PCM out to a target writer, on its own thread
// "FFM Audio Decode". The thread owns one reference to the decoder while it runs.
#pragma once

#include "mediaplayer.h"
#include "foundation/streambuffer.h"
#include "foundation/threads.h"

#include <atomic>
#include <cstdint>

struct AVIOContext;
struct AVInputFormat;

class CFFMAudioDecoder : public IAudioDecoder {
 public:
  static constexpr int32_t kInputCapacity = 1048576;
  static constexpr int32_t kReadBufferSize = 1048576;
  static constexpr int32_t kPcmBufferSize = 192000;

  CFFMAudioDecoder();
  virtual ~CFFMAudioDecoder();

  // Looks the input format up and builds the custom I/O context. False: not found.
  bool Initialize(const char* szInputFormat);
  // Starts "FFM Audio Decode"; the thread takes over one reference of the caller's.
  bool StartThread();

  // IStreamWriter: blocks while the input buffer is full; after the decoder thread has
  // ended it takes nothing more and returns what it stored so far.
  int32_t Write(const void* pData, int32_t iBytes) override;
  void EndOfStream() override;
  // IStreamProcessor / IAudioDecoder
  void SetTarget(IStreamWriter* pTarget) override;
  void SetFormatListener(IAudioFormatListener* pListener) override;
  void ReservedDecoderSlot() override {}
  void SetLogger(ITextLogger* pLogger) override;

  // The format last reported (0 before the first decoded packet).
  int32_t GetSampleRate() const { return m_iSampleRate.load(); }
  int32_t GetChannels() const { return m_iChannels.load(); }
  int32_t GetBytesPerSample() const { return m_iBytesPerSample.load(); }
  bool HasThreadEnded() const { return m_bThreadEnded.load(); }

 private:
  uint32_t DecoderThreadMain(void* pArgument);
  static int ReadPacketCallback(void* pOpaque, uint8_t* puchBuffer, int iSize);
  int ReadInput(uint8_t* puchBuffer, int iSize);
  bool Decode();  // false when the input could not be opened
  void WriteToTarget(const uint8_t* pData, int32_t iBytes);

  std::atomic<int32_t> m_iSampleRate{0};
  std::atomic<int32_t> m_iChannels{0};
  std::atomic<int32_t> m_iBytesPerSample{0};
  CEvent m_evRoom;  // signalled when the reader has released input bytes
  CSafeStreamBuffer* m_pInput;
  CMutex m_mtxTarget;
  IStreamWriter* m_pTarget = nullptr;
  std::atomic<IAudioFormatListener*> m_pListener{nullptr};
  std::atomic<bool> m_bThreadEnded{false};
  CSimpleThreadDelegate<CFFMAudioDecoder>* m_pThread;
  AVIOContext* m_pIOContext = nullptr;
  const AVInputFormat* m_pInputFormat = nullptr;
};
