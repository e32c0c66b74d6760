// CSafeStreamBuffer: the byte pipe between one producing and one consuming thread. A
// circular buffer of fixed capacity guarded by one mutex, with one manual-reset event that
// wakes readers. Writers never block: they write what fits and say how much. Readers block
// until data arrives or the stream ends. Bytes are copied outside the lock; the lock only
// moves positions, so a concurrent Clear makes a running transfer start over.
//
// Besides the copying interface (Read/Write) there is a block interface that lets a writer
// fill, and a reader consume, memory inside the buffer without an intermediate copy
// (AllocateBlock/CommitBlock, GetBlockToRead/ReleaseReadBlock, CommitTransfer). A block never
// crosses the wrap point.
//
// The buffer is reference counted: create it with CSafeStreamBuffer::Create (or as
// AutoDeleteThreadObjectImpl<CSafeStreamBuffer>) and drop references with Release.
#pragma once

#include "foundation/threads.h"

#include <cstdint>

class IStreamReader : public virtual ISticky {
 public:
  // Copies between iMinBytes and iMaxBytes into pDest. Waits (no time-out) until at least
  // iMinBytes came or the stream ended; with iMinBytes 0 it never waits.
  virtual int32_t Read(void* pDest, int32_t iMinBytes, int32_t iMaxBytes) = 0;
  // False exactly when the stream has ended and every byte has been read.
  virtual bool HasMoreData() = 0;

 protected:
  ~IStreamReader() = default;
};

class IStreamWriter : public virtual ISticky {
 public:
  // Writes what fits (never waits); returns the bytes written, 0 when full or paused.
  virtual int32_t Write(const void* pData, int32_t iBytes) = 0;
  // Marks the end of the stream; waiting readers wake up and finish.
  virtual void EndOfStream() = 0;

 protected:
  ~IStreamWriter() = default;
};

class IDataTransportHandler {
 public:
  // Commits iBytes filled or consumed at an address the caller computed inside the buffer.
  virtual bool CommitTransfer(void* pAddress, int32_t iBytes) = 0;

 protected:
  ~IDataTransportHandler() = default;
};

class CSafeStreamBuffer : public IStreamReader, public IStreamWriter, public IDataTransportHandler {
 public:
  // A new buffer with no storage, holding one reference for the caller.
  static CSafeStreamBuffer* Create();

  CSafeStreamBuffer();
  virtual ~CSafeStreamBuffer();
  CSafeStreamBuffer(const CSafeStreamBuffer&) = delete;
  CSafeStreamBuffer& operator=(const CSafeStreamBuffer&) = delete;

  // Set-up, before the buffer is shared. Keeps the first data-end bytes; fails when the new
  // size is below the data end. SetCapacity allocates (and owns) the storage;
  // UseExternalBuffer takes memory the caller keeps alive and frees.
  bool SetCapacity(int32_t iBytes);
  bool UseExternalBuffer(void* pBuffer, int32_t iBytes);

  int32_t GetUsedBytes();
  int32_t GetFreeBytes();
  int32_t GetCapacity() const { return m_iCapacity; }
  int64_t GetTotalWritten();
  int64_t GetTotalRead();
  bool IsEndOfStream();
  bool IsPaused();

  // Empties the buffer and forgets end of stream and pause; running transfers start over.
  void Clear();
  // While paused, Read returns what it has or waits, Write writes nothing, AllocateBlock
  // and CommitBlock fail and GetBlockToRead waits. A block handed out before the pause can
  // still be released. The end of the stream counts only once the buffer is empty and not
  // paused: a paused reader waits even after EndOfStream.
  void PauseReaders();
  void ResumeReaders();

  // IStreamReader / IStreamWriter / IDataTransportHandler
  int32_t Read(void* pDest, int32_t iMinBytes, int32_t iMaxBytes) override;
  bool HasMoreData() override;
  int32_t Write(const void* pData, int32_t iBytes) override;
  void EndOfStream() override;
  bool CommitTransfer(void* pAddress, int32_t iBytes) override;

  // Block writing: a contiguous free block of iSize bytes to fill in place (null when
  // paused, full, or no such block), then CommitBlock with the bytes actually filled.
  uint8_t* AllocateBlock(int32_t iSize);
  bool CommitBlock(uint8_t* pBlock, int32_t iCommittedSize, int32_t iAllocatedSize);
  // Block reading: waits for data and returns the contiguous readable block (null with
  // size 0 once the stream has ended: end of stream, empty, not paused), then
  // ReleaseReadBlock with the bytes consumed (refused after a Clear).
  uint8_t* GetBlockToRead(int32_t& iSize);
  bool ReleaseReadBlock(uint8_t* pBlock, int32_t iBytes);

 private:
  enum EStorage : int32_t { esNone = 0, esExternal = 1, esOwned = 2 };

  struct SReadSnapshot {
    int32_t iReadPtr, iWritePtr, iDataEnd;
    bool bDataIsAvailable, bPaused, bEndOfStream;
  };
  struct SWriteSnapshot {
    int32_t iReadPtr, iWritePtr;
    bool bDataIsAvailable, bPaused;
    int32_t iHoldStart, iHoldEnd;
  };

  // All of these run under m_mutex.
  void TakeReadSnapshot(SReadSnapshot& s, int32_t iWanted);
  void TakeWriteSnapshot(SWriteSnapshot& s);
  int32_t ContiguousReadable() const;
  void AdvanceRead(int32_t iBytes);
  void AdvanceWrite(int32_t iBytes);
  void SignalIfReadable();
  bool HasEnded() const;  // end of stream, nothing left, not paused
  bool IsFull() const { return m_iReadPtr == m_iWritePtr && m_bDataIsAvailable; }
  bool OverlapsReaderHold(int32_t iStart, int32_t iEnd) const;
  void ReplaceStorage(uint8_t* pNew, int32_t iBytes, EStorage eOwnership);

  CMutex m_mutex;
  CEvent m_evtData;  // signalled while not paused and data is available or the stream ended
  EStorage m_esStorage = esNone;
  uint8_t* m_puchStorage = nullptr;
  int32_t m_iCapacity = 0;
  int32_t m_iDataEnd = 0;  // end of valid data in the reader's lap
  int32_t m_iReadPtr = 0;
  int32_t m_iWritePtr = 0;
  int64_t m_i64TotalWritten = 0;
  int64_t m_i64TotalRead = 0;
  bool m_bDataIsAvailable = false;  // tells a full buffer from an empty one
  bool m_bEndOfStream = false;
  bool m_bPaused = false;
  bool m_bReaderRestart = true;  // set by Clear, cleared by a transfer's snapshot
  bool m_bWriterRestart = true;
  // The region the reader is copying from or holds as a block, outside the lock. A Clear
  // does not end that copy at once, so writers keep out of the region until the reader lets
  // it go; otherwise the writer's new bytes would race with the reader's discarded copy.
  int32_t m_iReaderHoldStart = 0;
  int32_t m_iReaderHoldEnd = 0;
};
