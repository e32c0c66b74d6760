/*
 * Open checks the format, starts the message thread, opens the wave-out device, allocates four
 * ring buffers and queues them all. WaveNotify runs on the device's side and only forwards done
 * and close notifications to that thread. For each finished buffer, the thread counts the
 * completed bytes, then zeroes and requeues the buffer while running, or sets m_evAllBuffersDone
 * once the last one has come back after Close. Write fills the ring between the write position and
 * the submitted total under m_mtxWrite; queue state lives under m_mtxCounts. Open and the
 * destructor tear down in the order Close, EndMessageThread, FreeMemory.
 */
#include "plugin/audioplayer.h"

#include "foundation/stagevars.h"
#include "plugin/pacing.h"
#include "plugin/threadreaper.h"
#include "platform/messagequeue.h"

#include <cstdlib>
#include <cstring>

namespace {
// The ring is four times the buffer size, so stream offsets wrap to ring offset 0 every four
// buffers.
constexpr int kRingBuffers = 4;
}

CAudioPlayer::CAudioPlayer()
    : m_pThread(new CSimpleThreadDelegate<CAudioPlayer>(this, &CAudioPlayer::MessageThreadMain)) {}

// The device must stop returning buffers, and the thread that touches the records must end, before
// the memory goes.
CAudioPlayer::~CAudioPlayer() {
  Close();
  EndMessageThread();
  FreeMemory();
  DisposeOwnedThread(m_pThread);
}

void CAudioPlayer::FreeMemory() {
  std::free(m_pRing);
  m_pRing = nullptr;
  std::free(m_pRecords);
  m_pRecords = nullptr;
}

bool CAudioPlayer::Open(uint32_t uiDeviceID, int32_t iNumChannels, int32_t iNumBytesPerSample,
                        int32_t iSampleRate) {
  CExVarsFrame frame("AudPlay::Open");
  EXV_ATTACH(frame, uiDeviceID, evtUInt);
  EXV_ATTACH(frame, iNumChannels, evtInt);
  EXV_ATTACH(frame, iNumBytesPerSample, evtInt);
  EXV_ATTACH(frame, iSampleRate, evtInt);

  Close();
  EndMessageThread();
  FreeMemory();
  if (iNumChannels <= 0 || iNumBytesPerSample <= 0 || iSampleRate <= 0) return false;
  // With these limits the bytes per second are at most 8 × 2 × 1,000,000 = 16,000,000, which fits
  // in int32.
  if (iNumChannels > 8 || iNumBytesPerSample > 2 || iSampleRate > 1000000) return false;

  m_iNumChannels = iNumChannels;
  m_iNumBytesPerSample = iNumBytesPerSample;
  m_iSampleRate = iSampleRate;
  // For example, stereo 16-bit at 44100 Hz gives 2 × 2 × 44100 = 176400.
  m_iBytesPerSecond = iNumChannels * iNumBytesPerSample * iSampleRate;
  {
    CMutexLock lock(m_mtxWrite);
    m_llWritePosition = 0;
  }
  m_wfFormat.wFormatTag = 1;
  m_wfFormat.nChannels = static_cast<uint16_t>(iNumChannels);
  m_wfFormat.nSamplesPerSec = static_cast<uint32_t>(iSampleRate);
  // One sample frame; for example, 6 channels × 2 bytes = 12. Write aligns restarted positions to
  // it.
  m_wfFormat.nBlockAlign = static_cast<uint16_t>(iNumChannels * iNumBytesPerSample);
  m_wfFormat.nAvgBytesPerSec = static_cast<uint32_t>(iSampleRate) * m_wfFormat.nBlockAlign;
  m_wfFormat.wBitsPerSample = static_cast<uint16_t>(iNumBytesPerSample * 8);
  m_wfFormat.cbSize = 0;
  m_bRunning = true;
  m_evAllBuffersDone.Reset();
  m_evDeviceClosed.Reset();

  // The message thread holds a reference while it runs.
  AddRef();
  ThreadId dwThreadID = kNoThreadId;
  if (!m_pThread->Create("Audio Player", nullptr, &dwThreadID)) {
    m_bRunning = false;
    Release();
    return false;
  }
  // The id is stored before the device opens, so notifications sent during Open already find a
  // thread in WaveNotify.
  m_dwThreadID = dwThreadID;

  if (m_waveOut.Open(uiDeviceID, m_wfFormat, &CAudioPlayer::WaveNotify, this) != wrOk) {
    // No device: the message thread must not stay behind.
    m_bRunning = false;
    // The quit message ends the thread, which then releases the reference taken above.
    EndMessageThread();
    return false;
  }

  m_iBufferSize = AudioBufferBytes(m_iBytesPerSecond);
  // Computed in 64 bits so that size × 1000 cannot overflow. For example, a 17640-byte buffer at
  // 176400 bytes/s lasts 100 ms.
  m_iBufferDurationMs = static_cast<int32_t>(static_cast<int64_t>(m_iBufferSize) * 1000 / m_iBytesPerSecond);
  m_iRingSize = kRingBuffers * m_iBufferSize;
  m_pRing = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(m_iRingSize), 1));
  m_pRecords = static_cast<SHeaderRecord*>(std::calloc(kRingBuffers, sizeof(SHeaderRecord)));
  if (!m_pRing || !m_pRecords) {
    // The device is already open here, so Close comes first; it also ends the thread before the
    // records are freed.
    Close();
    EndMessageThread();
    FreeMemory();
    return false;
  }
  {
    CMutexLock lock(m_mtxCounts);
    m_iQueuedCount = 0;
    m_iNextIndex = 0;
    m_llSubmittedTotal = 0;
    m_llCompletedTotal = 0;
  }
  // Each call takes the next slot and adds its size to the submitted total. After four calls the
  // total equals the ring size, so Write may fill the whole ring.
  for (int i = 0; i < kRingBuffers; ++i) SubmitBuffer();
  return true;
}

// Queues slot m_iNextIndex. dwUser carries the slot index back, so the done handler finds its
// record. It returns false without advancing the index or the totals when four buffers are queued,
// the ring is gone, or the device refuses.
bool CAudioPlayer::SubmitBuffer() {
  CExVarsFrame frame("AudPlay::SPB");
  const char* szStage = "Initial";
  EXV_ATTACH(frame, szStage, evtString);

  CMutexLock lock(m_mtxCounts);
  if (m_iQueuedCount >= kRingBuffers || !m_pRecords || !m_pRing) return false;
  const int32_t iIndex = m_iNextIndex;
  SHeaderRecord& record = m_pRecords[iIndex];
  record.pBuffer = m_pRing + static_cast<ptrdiff_t>(iIndex) * m_iBufferSize;
  record.uiSize = static_cast<uint32_t>(m_iBufferSize);
  record.bInUse = 1;
  record.uiUser = 1;
  std::memset(&record.whHeader, 0, sizeof record.whHeader);
  record.whHeader.lpData = record.pBuffer;
  record.whHeader.dwBufferLength = record.uiSize;
  record.whHeader.dwUser = static_cast<uintptr_t>(iIndex);
  szStage = "Prepare";
  if (m_waveOut.Prepare(&record.whHeader) != wrOk) return false;
  szStage = "Write";
  if (m_waveOut.Write(&record.whHeader) != wrOk) return false;
  szStage = "Final";
  ++m_iQueuedCount;
  // The submitted total grows only here and bounds how far Write may fill: every byte below it
  // lies in a queued buffer.
  m_llSubmittedTotal.fetch_add(record.uiSize, std::memory_order_acq_rel);
  m_iNextIndex = (m_iNextIndex + 1) % kRingBuffers;
  return true;
}

// This does no audio work on the device's side. It only posts the message and header to the
// message thread, and drops them once that thread's id has been cleared.
void CAudioPlayer::WaveNotify(void* pContext, uint32_t uiMessage, SWaveHeader* pHeader) {
  CAudioPlayer* pThis = static_cast<CAudioPlayer*>(pContext);
  ThreadId dwThreadID = pThis->m_dwThreadID.load();
  if (dwThreadID != kNoThreadId)
    PostThreadMessage(dwThreadID, uiMessage, 0, reinterpret_cast<intptr_t>(pHeader));
}

uint32_t CAudioPlayer::MessageThreadMain(void*) {
  CExVarsFrame frame("AudPlay::thMain");
  uint32_t uiMessage = 0;
  SWaveHeader* pwhHeader = nullptr;
  const char* szStage = "Initial";
  EXV_ATTACH(frame, uiMessage, evtUInt);
  EXV_ATTACH(frame, pwhHeader, evtPointer);
  EXV_ATTACH(frame, szStage, evtString);

  // Close reads this count to know whether anyone will set the events it waits on.
  ++m_iLiveThreads;
  SThreadMessage message;
  while (GetThreadMessage(&message)) {
    uiMessage = message.uiMessage;
    szStage = "Switch";
    if (uiMessage == kWomClose) {
      m_evDeviceClosed.Set();
    } else if (uiMessage == kWomDone) {
      pwhHeader = reinterpret_cast<SWaveHeader*>(message.lParam);
      // A null header maps to an out-of-range index, so it is skipped like any index outside 0 to
      // 3.
      const uintptr_t uiIndex = pwhHeader ? pwhHeader->dwUser : kRingBuffers;
      if (uiIndex >= kRingBuffers || !m_pRecords) continue;
      SHeaderRecord& record = m_pRecords[uiIndex];
      m_llCompletedTotal.fetch_add(record.uiSize, std::memory_order_acq_rel);
      szStage = "Unprepare";
      m_waveOut.Unprepare(&record.whHeader);
      int32_t iQueued;
      {
        CMutexLock lock(m_mtxCounts);
        record.bInUse = 0;
        iQueued = --m_iQueuedCount;
      }
      // While running, the buffer is zeroed so that unwritten parts play as silence, then queued
      // again. After Close has cleared m_bRunning, nothing is requeued and the event fires when
      // the queued count reaches zero.
      if (m_bRunning) {
        szStage = "ZeroMem";
        std::memset(record.pBuffer, 0, record.uiSize);
        szStage = "Resubmit";
        SubmitBuffer();
      } else if (iQueued <= 0) {
        m_evAllBuffersDone.Set();
      }
    }
  }
  --m_iLiveThreads;
  Release();  // the reference Open took for this thread
  return 0;
}

int32_t CAudioPlayer::Write(const void* pData, int32_t iSize) {
  if (!pData || iSize <= 0 || !m_pRing) return 0;
  CMutexLock lock(m_mtxWrite);
  uint64_t ullPlayed = 0;
  if (m_waveOut.GetPositionBytes(&ullPlayed) != wrOk) return 0;
  const int64_t llPlayed = static_cast<int64_t>(ullPlayed);
  // A producer less than half a buffer ahead of the play position restarts one buffer ahead of it,
  // rounded down to a frame. For example, with 1000 bytes played, a 17640-byte buffer and block
  // align 12: 18640 − 18640 % 12 = 18636.
  if (m_llWritePosition < llPlayed + m_iBufferSize / 2) {
    // Down to a whole sample frame: the block align of six channels (12 bytes) is no power
    // of two, so masking its low bits would start the samples in the middle of a frame and
    // shift every channel.
    const int64_t llAhead = llPlayed + m_iBufferSize;
    m_llWritePosition = llAhead - llAhead % m_wfFormat.nBlockAlign;
  }
  const int64_t llSubmitted = m_llSubmittedTotal.load(std::memory_order_acquire);
  // There is no room: the write position has reached the end of the last queued buffer.
  if (m_llWritePosition >= llSubmitted) return 0;

  const uint8_t* pSource = static_cast<const uint8_t*>(pData);
  int32_t iCopied = 0;
  // When s < e, the free span is s to e. Otherwise it runs to the ring's end, wraps to 0 and goes
  // on to e. Equal offsets here mean the whole ring is free, since the check above ruled out no
  // room. For example, with a ring of 70560, s = 60000 and e = 10000, up to 10560 bytes are
  // copied, then up to 10000 more.
  int64_t s = m_llWritePosition % m_iRingSize;
  const int64_t e = llSubmitted % m_iRingSize;
  while (iCopied < iSize) {
    int64_t n = (s < e ? e : m_iRingSize) - s;
    if (n > iSize - iCopied) n = iSize - iCopied;
    std::memcpy(m_pRing + s, pSource + iCopied, static_cast<size_t>(n));
    iCopied += static_cast<int32_t>(n);
    m_llWritePosition += n;
    s += n;
    if (s == m_iRingSize) s = 0;
    if (s == e) break;
  }
  m_waveOut.PublishWrittenData();
  return iCopied;
}

int32_t CAudioPlayer::GetBacklogMs() {
  CMutexLock lock(m_mtxWrite);
  uint64_t ullPlayed = 0;
  if (!m_waveOut.IsOpen() || m_iBytesPerSecond == 0 || m_waveOut.GetPositionBytes(&ullPlayed) != wrOk)
    return 0;
  // For example, 17640 bytes written ahead of play at 176400 bytes/s gives 100 ms.
  return static_cast<int32_t>((m_llWritePosition - static_cast<int64_t>(ullPlayed)) * 1000 / m_iBytesPerSecond);
}

int64_t CAudioPlayer::GetWritePosition() {
  CMutexLock lock(m_mtxWrite);
  return m_llWritePosition;
}

bool CAudioPlayer::Pause() { return m_waveOut.Pause() == wrOk; }
bool CAudioPlayer::Restart() { return m_waveOut.Restart() == wrOk; }

void CAudioPlayer::Close() {
  if (!m_waveOut.IsOpen()) return;
  m_bRunning = false;
  m_waveOut.Reset();  // every queued buffer comes back as done
  const bool bThreadLive = m_iLiveThreads.load() > 0;
  // Without a live message thread nobody would set these events, so each wait happens only when
  // the thread runs, and is capped at one second.
  if (bThreadLive) m_evAllBuffersDone.Wait(1000);
  m_waveOut.Close();
  if (bThreadLive) m_evDeviceClosed.Wait(1000);
  EndMessageThread();
}

// Tells the message thread to quit and waits for it (unless called on it).
void CAudioPlayer::EndMessageThread() {
  if (!m_pThread->HasThread()) return;
  ThreadId dwThreadID = m_dwThreadID.load();
  if (dwThreadID != kNoThreadId) PostThreadMessage(dwThreadID, WM_QUIT, 0, 0);
  if (dwThreadID != GetCurrentThreadId()) m_pThread->Wait(-1);
  // Cleared so that WaveNotify stops posting and HasMessageThread turns false once the thread has
  // also left its loop.
  m_dwThreadID = kNoThreadId;
}
