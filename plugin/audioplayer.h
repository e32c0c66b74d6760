// Plays raw PCM through wave-out as a looping ring of four equal buffers.
//
// The whole ring is queued to the device at once; each buffer the device finishes is
// zeroed and queued again at once, so the device never starves. The producer writes
// samples into the ring ahead of the play position. Missing data plays as silence; a
// producer that fell behind restarts one buffer ahead of the play position; Write and
// GetBacklogMs tell the producer how far ahead it is.
//
// The device's completion notifications go to the thread "Audio Player", which owns the
// zero-and-resubmit step. Stream offsets are 64-bit throughout (the ring position of
// stream offset x is x mod ring size).
#pragma once

#include "foundation/streambuffer.h"
#include "foundation/threads.h"
#include "platform/audio/waveout.h"

#include <atomic>
#include <cstdint>

class CAudioPlayer : public IStreamWriter {
 public:
  CAudioPlayer();
  virtual ~CAudioPlayer();

  // Device id 0xFFFFFFFF (-1) is the system's default output.
  bool Open(uint32_t uiDeviceID, int32_t iNumChannels, int32_t iNumBytesPerSample, int32_t iSampleRate);
  void Close();

  // IStreamWriter: stores what fits between the write position and the last queued
  // buffer; returns the bytes taken (0 when the ring is full up to it).
  int32_t Write(const void* pData, int32_t iSize) override;
  void EndOfStream() override { Close(); }

  // Milliseconds of written audio not played yet (negative when the producer is behind).
  int32_t GetBacklogMs();
  int32_t GetBufferDurationMs() const { return m_iBufferDurationMs; }
  int32_t GetBufferSize() const { return m_iBufferSize; }
  int32_t GetRingSize() const { return m_iRingSize; }
  bool Pause();
  bool Restart();

  // For reports and tests: bytes handed to the device, bytes it finished, the next write
  // offset, and whether the message thread runs.
  int64_t GetSubmittedTotal() const { return m_llSubmittedTotal.load(std::memory_order_acquire); }
  int64_t GetCompletedTotal() const { return m_llCompletedTotal.load(std::memory_order_acquire); }
  int64_t GetWritePosition();
  bool HasMessageThread() const { return m_dwThreadID.load() != kNoThreadId || m_iLiveThreads.load() > 0; }

 private:
  struct SHeaderRecord {
    uint8_t* pBuffer;
    uint32_t bInUse;
    uint32_t uiSize;
    uint32_t uiUser;  // always 1
    SWaveHeader whHeader;
  };

  uint32_t MessageThreadMain(void* pArgument);
  static void WaveNotify(void* pContext, uint32_t uiMessage, SWaveHeader* pHeader);
  bool SubmitBuffer();
  void EndMessageThread();
  void FreeMemory();

  SHeaderRecord* m_pRecords = nullptr;
  CMutex m_mtxCounts;  // queued count, in-use flags, submitted total
  CMutex m_mtxWrite;   // write position
  uint8_t* m_pRing = nullptr;
  CWaveOut m_waveOut;
  SWaveFormat m_wfFormat{};
  std::atomic<ThreadId> m_dwThreadID{kNoThreadId};
  CEvent m_evAllBuffersDone;
  CEvent m_evDeviceClosed;
  std::atomic<bool> m_bRunning{false};
  int32_t m_iBufferSize = 0;
  int32_t m_iBufferDurationMs = 0;
  int32_t m_iRingSize = 0;
  int32_t m_iQueuedCount = 0;
  int32_t m_iNextIndex = 0;
  int32_t m_iNumChannels = 0;
  int32_t m_iNumBytesPerSample = 0;
  int32_t m_iSampleRate = 0;
  int32_t m_iBytesPerSecond = 0;
  std::atomic<int32_t> m_iLiveThreads{0};
  std::atomic<int64_t> m_llSubmittedTotal{0};
  std::atomic<int64_t> m_llCompletedTotal{0};
  int64_t m_llWritePosition = 0;
  // Heap-held: when the last reference goes on the message thread itself, the thread
  // object has to outlive this player (see threadreaper.h).
  CSimpleThreadDelegate<CAudioPlayer>* m_pThread;
};
