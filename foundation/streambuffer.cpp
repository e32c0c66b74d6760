// CSafeStreamBuffer. See streambuffer.h.
//
// Positions: the readable region runs from the read position to the write position when the
// reader is behind the writer in the same lap; otherwise from the read position to the data
// end, then from 0 to the write position. Equal positions mean full when data is available
// and empty when not.
#include "foundation/streambuffer.h"

#include "foundation/stagevars.h"

#include <algorithm>
#include <cstring>

CSafeStreamBuffer* CSafeStreamBuffer::Create() {
  CSafeStreamBuffer* p = new AutoDeleteThreadObjectImpl<CSafeStreamBuffer>();
  p->AddRef();
  return p;
}

CSafeStreamBuffer::CSafeStreamBuffer() = default;

CSafeStreamBuffer::~CSafeStreamBuffer() {
  if (m_esStorage == esOwned) delete[] m_puchStorage;
}

// ---------------------------------------------------------------------------------------
// Set-up

void CSafeStreamBuffer::ReplaceStorage(uint8_t* pNew, int32_t iBytes, EStorage eOwnership) {
  if (m_iDataEnd > 0) std::memcpy(pNew, m_puchStorage, size_t(m_iDataEnd));
  if (m_esStorage == esOwned) delete[] m_puchStorage;
  m_puchStorage = pNew;
  m_iCapacity = iBytes;
  m_esStorage = eOwnership;
}

bool CSafeStreamBuffer::SetCapacity(int32_t iBytes) {
  CMutexLock lock(m_mutex);
  if (iBytes == m_iCapacity) return true;
  if (iBytes < 0 || iBytes < m_iDataEnd) return false;
  ReplaceStorage(iBytes > 0 ? new uint8_t[size_t(iBytes)] : nullptr, iBytes, esOwned);
  return true;
}

bool CSafeStreamBuffer::UseExternalBuffer(void* pBuffer, int32_t iBytes) {
  CMutexLock lock(m_mutex);
  if (iBytes < 0 || iBytes < m_iDataEnd || (!pBuffer && iBytes > 0)) return false;
  ReplaceStorage(static_cast<uint8_t*>(pBuffer), iBytes, esExternal);
  return true;
}

// ---------------------------------------------------------------------------------------
// Queries and control

int32_t CSafeStreamBuffer::GetUsedBytes() {
  CMutexLock lock(m_mutex);
  if (m_iWritePtr > m_iReadPtr) return m_iWritePtr - m_iReadPtr;
  if (m_iWritePtr < m_iReadPtr) return m_iDataEnd - m_iReadPtr + m_iWritePtr;
  return m_bDataIsAvailable ? m_iDataEnd : 0;
}

int32_t CSafeStreamBuffer::GetFreeBytes() {
  CMutexLock lock(m_mutex);
  if (m_iReadPtr < m_iWritePtr) return m_iCapacity - m_iWritePtr + m_iReadPtr;
  if (m_iWritePtr < m_iReadPtr) return m_iReadPtr - m_iWritePtr;
  return m_bDataIsAvailable ? 0 : m_iCapacity;
}

int64_t CSafeStreamBuffer::GetTotalWritten() {
  CMutexLock lock(m_mutex);
  return m_i64TotalWritten;
}

int64_t CSafeStreamBuffer::GetTotalRead() {
  CMutexLock lock(m_mutex);
  return m_i64TotalRead;
}

bool CSafeStreamBuffer::IsEndOfStream() {
  CMutexLock lock(m_mutex);
  return m_bEndOfStream;
}

bool CSafeStreamBuffer::IsPaused() {
  CMutexLock lock(m_mutex);
  return m_bPaused;
}

bool CSafeStreamBuffer::HasMoreData() {
  CMutexLock lock(m_mutex);
  return !(m_bEndOfStream && !m_bDataIsAvailable);
}

void CSafeStreamBuffer::Clear() {
  CMutexLock lock(m_mutex);
  m_iReadPtr = m_iWritePtr = m_iDataEnd = 0;
  m_i64TotalWritten = m_i64TotalRead = 0;
  m_bDataIsAvailable = m_bEndOfStream = m_bPaused = false;
  m_bReaderRestart = m_bWriterRestart = true;
  m_evtData.Reset();
}

void CSafeStreamBuffer::PauseReaders() {
  CMutexLock lock(m_mutex);
  m_bPaused = true;
  m_evtData.Reset();
}

void CSafeStreamBuffer::ResumeReaders() {
  CMutexLock lock(m_mutex);
  m_bPaused = false;
  SignalIfReadable();
}

void CSafeStreamBuffer::EndOfStream() {
  CMutexLock lock(m_mutex);
  m_bEndOfStream = true;
  SignalIfReadable();
}

// ---------------------------------------------------------------------------------------
// Helpers (under the lock)

void CSafeStreamBuffer::SignalIfReadable() {
  // A signal while paused would only make waiting readers spin: a paused reader has
  // nothing to take, and the end of the stream is not final before it resumes.
  if (!m_bPaused && (m_bDataIsAvailable || m_bEndOfStream)) m_evtData.Set();
}

bool CSafeStreamBuffer::HasEnded() const { return m_bEndOfStream && !m_bDataIsAvailable && !m_bPaused; }

int32_t CSafeStreamBuffer::ContiguousReadable() const {
  if (!m_bDataIsAvailable) return 0;
  return (m_iReadPtr < m_iWritePtr ? m_iWritePtr : m_iDataEnd) - m_iReadPtr;
}

void CSafeStreamBuffer::AdvanceRead(int32_t iBytes) {
  // Reading up to the write position in the writer's own lap empties the buffer; reaching
  // the data end of the previous lap wraps to the start, where the writer's lap begins.
  const bool bSameLap = m_iReadPtr < m_iWritePtr;
  m_iReadPtr += iBytes;
  if (!bSameLap && m_iReadPtr == m_iDataEnd) {
    m_iReadPtr = 0;
    m_iDataEnd = m_iWritePtr;
  }
  if (m_iReadPtr == m_iWritePtr) {
    m_bDataIsAvailable = false;
    // The end of the stream stays signalled: the reader's next look finds it final.
    if (!HasEnded()) m_evtData.Reset();
  }
}

void CSafeStreamBuffer::AdvanceWrite(int32_t iBytes) {
  m_iWritePtr += iBytes;
  m_iDataEnd = std::max(m_iDataEnd, m_iWritePtr);
  if (m_iWritePtr == m_iCapacity) m_iWritePtr = 0;
  m_bDataIsAvailable = true;
  SignalIfReadable();
}

bool CSafeStreamBuffer::OverlapsReaderHold(int32_t iStart, int32_t iEnd) const {
  return m_iReaderHoldStart < m_iReaderHoldEnd && iStart < m_iReaderHoldEnd && m_iReaderHoldStart < iEnd;
}

void CSafeStreamBuffer::TakeReadSnapshot(SReadSnapshot& s, int32_t iWanted) {
  // A previous lap that ends right at the read position is left behind first, so that the
  // contiguous region below is never empty while data is available. This includes the full
  // buffer whose positions both stand at the data end after an early-wrapping block.
  if (m_bDataIsAvailable && m_iReadPtr == m_iDataEnd && m_iWritePtr <= m_iReadPtr) {
    m_iReadPtr = 0;
    m_iDataEnd = m_iWritePtr;
  }
  s = SReadSnapshot{m_iReadPtr, m_iWritePtr, m_iDataEnd, m_bDataIsAvailable, m_bPaused, m_bEndOfStream};
  // The region the next copy reads, held against writers until the next snapshot.
  m_iReaderHoldStart = m_iReaderHoldEnd = 0;
  if (s.bDataIsAvailable && !s.bPaused && iWanted > 0) {
    const int32_t contiguous = (s.iReadPtr < s.iWritePtr ? s.iWritePtr : s.iDataEnd) - s.iReadPtr;
    m_iReaderHoldStart = s.iReadPtr;
    m_iReaderHoldEnd = s.iReadPtr + std::min(contiguous, iWanted);
  }
}

void CSafeStreamBuffer::TakeWriteSnapshot(SWriteSnapshot& s) {
  s = SWriteSnapshot{m_iReadPtr, m_iWritePtr, m_bDataIsAvailable, m_bPaused,
                     m_iReaderHoldStart, m_iReaderHoldEnd};
}

// ---------------------------------------------------------------------------------------
// Copying interface

int32_t CSafeStreamBuffer::Write(const void* pData, int32_t iBytes) {
  CExVarsFrame frame("SSB::Wt");
  const auto* source = static_cast<const uint8_t*>(pData);
  int32_t remaining = std::max(iBytes, 0);
  int32_t result = 0;
  SWriteSnapshot s;
  {
    CMutexLock lock(m_mutex);
    TakeWriteSnapshot(s);
    m_bWriterRestart = false;
  }
  while (remaining > 0 && !s.bPaused && (s.iReadPtr != s.iWritePtr || !s.bDataIsAvailable)) {
    const int32_t contiguousFree = (s.iWritePtr >= s.iReadPtr ? m_iCapacity : s.iReadPtr) - s.iWritePtr;
    int32_t k = std::min(contiguousFree, remaining);
    // Keep out of a region a reader is still copying from (possible only after a Clear).
    if (s.iHoldStart < s.iHoldEnd && s.iWritePtr < s.iHoldEnd && s.iHoldStart < s.iWritePtr + k)
      k = std::max(0, s.iHoldStart - s.iWritePtr);
    if (k <= 0) break;
    std::memcpy(m_puchStorage + s.iWritePtr, source, size_t(k));

    CMutexLock lock(m_mutex);
    if (m_bWriterRestart) {
      // Cleared while copying: write the whole block again into the emptied buffer.
      m_bWriterRestart = false;
      source = static_cast<const uint8_t*>(pData);
      remaining = iBytes;
      result = 0;
    } else {
      AdvanceWrite(k);
      source += k;
      remaining -= k;
      result += k;
    }
    TakeWriteSnapshot(s);
  }
  CMutexLock lock(m_mutex);
  m_i64TotalWritten += result;
  return result;
}

int32_t CSafeStreamBuffer::Read(void* pDest, int32_t iMinBytes, int32_t iMaxBytes) {
  SReadSnapshot s;
  int32_t& iReadPtr = s.iReadPtr;
  int32_t& iWritePtr = s.iWritePtr;
  CExVarsFrame frame("SSB::Rd");
  EXV_ATTACH(frame, iReadPtr, evtInt);
  EXV_ATTACH(frame, iWritePtr, evtInt);

  auto* dest = static_cast<uint8_t*>(pDest);
  const int32_t maximum = std::max(iMaxBytes, 0);
  int32_t result = 0;
  {
    CMutexLock lock(m_mutex);
    m_bReaderRestart = false;
    TakeReadSnapshot(s, maximum);
  }
  while (maximum - result > 0) {
    int32_t k = 0;
    if (!s.bDataIsAvailable || s.bPaused) {
      // The end is final only when nothing is left and the reader is not paused: data held
      // back by a pause still belongs to this stream.
      const bool bEnded = s.bEndOfStream && !s.bDataIsAvailable && !s.bPaused;
      if (bEnded || result >= iMinBytes) break;
      m_evtData.Wait(-1);
    } else {
      const int32_t contiguous = (s.iReadPtr < s.iWritePtr ? s.iWritePtr : s.iDataEnd) - s.iReadPtr;
      k = std::min(contiguous, maximum - result);
      std::memcpy(dest + result, m_puchStorage + s.iReadPtr, size_t(k));
    }

    CMutexLock lock(m_mutex);
    if (m_bReaderRestart) {
      // Cleared while copying: what was copied belongs to the old stream.
      m_bReaderRestart = false;
      result = 0;
    } else if (k > 0) {
      AdvanceRead(k);
      result += k;
    }
    TakeReadSnapshot(s, maximum - result);
  }
  CMutexLock lock(m_mutex);
  m_iReaderHoldStart = m_iReaderHoldEnd = 0;
  m_i64TotalRead += result;
  return result;
}

// ---------------------------------------------------------------------------------------
// Block interface

uint8_t* CSafeStreamBuffer::AllocateBlock(int32_t iSize) {
  CExVarsFrame frame("SSB::AlcBlk");
  EXV_ATTACH(frame, iSize, evtInt);
  CMutexLock lock(m_mutex);
  if (m_bPaused || iSize <= 0 || iSize > m_iCapacity) return nullptr;
  m_bWriterRestart = false;
  int32_t start;
  if (m_iWritePtr < m_iReadPtr) {
    if (m_iReadPtr - m_iWritePtr < iSize) return nullptr;
    start = m_iWritePtr;
  } else if (IsFull()) {
    return nullptr;
  } else if (m_iCapacity - m_iWritePtr >= iSize) {
    start = m_iWritePtr;
  } else if (m_iReadPtr >= iSize) {
    start = 0;  // the commit wraps early
  } else if (m_bDataIsAvailable) {
    return nullptr;
  } else {
    if (OverlapsReaderHold(0, iSize)) return nullptr;
    m_iReadPtr = m_iWritePtr = m_iDataEnd = 0;  // empty: start over at the beginning
    start = 0;
  }
  if (OverlapsReaderHold(start, start + iSize)) return nullptr;
  return m_puchStorage + start;
}

bool CSafeStreamBuffer::CommitBlock(uint8_t* pBlock, int32_t iCommittedSize, int32_t iAllocatedSize) {
  CExVarsFrame frame("SSB::CWB");
  EXV_ATTACH(frame, iCommittedSize, evtInt);
  EXV_ATTACH(frame, iAllocatedSize, evtInt);
  if (iCommittedSize == 0) return true;
  if (iCommittedSize < 0 || iAllocatedSize < 0 || iCommittedSize > iAllocatedSize) return false;
  CMutexLock lock(m_mutex);
  if (m_bPaused || m_bWriterRestart || iAllocatedSize > m_iCapacity) return false;
  if (m_iWritePtr >= m_iReadPtr && !IsFull()) {
    if (m_iCapacity - m_iWritePtr < iAllocatedSize) {
      // Early wrap: the block was handed out at the start because it did not fit at the end.
      if (pBlock != m_puchStorage || m_iReadPtr < iAllocatedSize) return false;
      m_iDataEnd = m_iWritePtr;
      m_iWritePtr = iCommittedSize;
      m_bDataIsAvailable = true;
      SignalIfReadable();
    } else {
      if (pBlock != m_puchStorage + m_iWritePtr) return false;
      AdvanceWrite(iCommittedSize);
    }
  } else if (m_iWritePtr < m_iReadPtr) {
    if (pBlock != m_puchStorage + m_iWritePtr || m_iReadPtr - m_iWritePtr < iAllocatedSize) return false;
    AdvanceWrite(iCommittedSize);
  } else {
    return false;  // full
  }
  m_i64TotalWritten += iCommittedSize;
  return true;
}

uint8_t* CSafeStreamBuffer::GetBlockToRead(int32_t& iSize) {
  CExVarsFrame frame("SSB::GBTR");
  EXV_ATTACH(frame, m_bDataIsAvailable, evtBool);
  for (;;) {
    {
      CMutexLock lock(m_mutex);
      m_bReaderRestart = false;
      m_iReaderHoldStart = m_iReaderHoldEnd = 0;
      if (m_bDataIsAvailable && !m_bPaused) {
        if (m_iReadPtr == m_iDataEnd && m_iReadPtr >= m_iWritePtr) {
          m_iReadPtr = 0;
          m_iDataEnd = m_iWritePtr;
        }
        iSize = (m_iReadPtr < m_iWritePtr ? m_iWritePtr : m_iDataEnd) - m_iReadPtr;
        m_iReaderHoldStart = m_iReadPtr;
        m_iReaderHoldEnd = m_iReadPtr + iSize;
        return m_puchStorage + m_iReadPtr;
      }
      if (HasEnded()) {
        iSize = 0;
        return nullptr;
      }
    }
    m_evtData.Wait(-1);
  }
}

bool CSafeStreamBuffer::ReleaseReadBlock(uint8_t* pBlock, int32_t iBytes) {
  if (iBytes == 0) return true;
  CMutexLock lock(m_mutex);
  if (m_bReaderRestart) {
    // The buffer was cleared under the block: the reader lets it go and starts over.
    m_iReaderHoldStart = m_iReaderHoldEnd = 0;
    return false;
  }
  // A pause does not refuse the release: the block was handed out before it and the
  // reader has consumed it. Refusing would make the reader take the same bytes again.
  if (iBytes > m_iCapacity || iBytes < 0) return false;
  if (!m_bDataIsAvailable || pBlock != m_puchStorage + m_iReadPtr || ContiguousReadable() < iBytes)
    return false;
  AdvanceRead(iBytes);
  m_iReaderHoldStart = m_iReaderHoldEnd = 0;
  m_i64TotalRead += iBytes;
  return true;
}

bool CSafeStreamBuffer::CommitTransfer(void* pAddress, int32_t iBytes) {
  if (iBytes <= 0) return false;
  auto* address = static_cast<uint8_t*>(pAddress);
  CMutexLock lock(m_mutex);
  if (m_bDataIsAvailable && address == m_puchStorage + m_iReadPtr) {
    if (ContiguousReadable() < iBytes) return false;
    AdvanceRead(iBytes);
    m_iReaderHoldStart = m_iReaderHoldEnd = 0;
    m_i64TotalRead += iBytes;
    return true;
  }
  if (address == m_puchStorage + m_iWritePtr) {
    if (IsFull()) return false;
    const int32_t contiguousFree = (m_iWritePtr >= m_iReadPtr ? m_iCapacity : m_iReadPtr) - m_iWritePtr;
    if (contiguousFree < iBytes) return false;
    AdvanceWrite(iBytes);
    m_i64TotalWritten += iBytes;
    return true;
  }
  if (address == m_puchStorage) {
    if (!m_bDataIsAvailable || m_iReadPtr < m_iWritePtr) {
      // A write that wrapped early: the old write position ends the reader's lap.
      if (m_iReadPtr < iBytes) return false;
      m_iDataEnd = m_iWritePtr;
      m_iWritePtr = iBytes;
      m_bDataIsAvailable = true;
      SignalIfReadable();
      m_i64TotalWritten += iBytes;
      return true;
    }
    // A read that wrapped early: the reader left the rest of its lap and consumed from 0.
    if (m_iWritePtr < iBytes) return false;
    m_iReadPtr = 0;
    m_iDataEnd = m_iWritePtr;
    AdvanceRead(iBytes);
    m_iReaderHoldStart = m_iReaderHoldEnd = 0;
    m_i64TotalRead += iBytes;
    return true;
  }
  return false;
}
