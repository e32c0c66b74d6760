// A reader-writer lock with writer preference and time limits, built from CMutex and
// CEvent only. Many readers or one writer; a waiting writer keeps new readers out; the
// writer's own thread can be recognised (IsLockedByCurrentThread). Destroying the lock
// while anyone holds or waits for it is a fatal report.
#pragma once

#include "foundation/threads.h"

#include <atomic>
#include <cstdint>

class CReadWriteLock {
 public:
  CReadWriteLock();
  ~CReadWriteLock();
  CReadWriteLock(const CReadWriteLock&) = delete;
  CReadWriteLock& operator=(const CReadWriteLock&) = delete;

  // iTimeoutMS: -1 waits without limit. Both return whether the lock was taken.
  bool LockExclusive(int32_t iTimeoutMS = -1);
  bool LockShared(int32_t iTimeoutMS = -1);
  // Releases whichever kind the calling thread holds.
  void Unlock();
  bool IsLockedByCurrentThread() const;

  // The counts, for reports and tests.
  struct SCounts {
    int32_t iMode, iPendingReaders, iActiveReaders, iPendingWriters;
  };
  SCounts GetCounts();

  enum EMode : int32_t { modeFree = 0, modeShared = 1, modeExclusive = 2 };

 private:
  CMutex m_mtxCounts;   // guards every field below
  CMutex m_mtxWriters;  // held by the thread that owns the lock exclusively
  CEvent m_evNoWriters;
  CEvent m_evNoReaders;
  int32_t m_iMode = modeFree;
  int32_t m_iPendingReaders = 0;  // "pr"
  int32_t m_iActiveReaders = 0;   // "ar"
  int32_t m_iPendingWriters = 0;  // "pw"
  std::atomic<ThreadId> m_dwWriterThreadID{kNoThreadId};
};

// Scoped exclusive lock; unlocks on release only if it got the lock.
class CExclusiveLock {
 public:
  explicit CExclusiveLock(CReadWriteLock& lock, int32_t iTimeoutMS = -1)
      : m_pLock(&lock), m_bLocked(lock.LockExclusive(iTimeoutMS)) {}
  ~CExclusiveLock() { Release(); }
  CExclusiveLock(const CExclusiveLock&) = delete;
  CExclusiveLock& operator=(const CExclusiveLock&) = delete;
  void Release() {
    if (m_bLocked) {
      m_bLocked = false;
      m_pLock->Unlock();
    }
  }
  bool IsLocked() const { return m_bLocked; }

 private:
  CReadWriteLock* m_pLock;
  bool m_bLocked;
};

// Scoped shared lock; unlocks on release only if it got the lock.
class CSharedLock {
 public:
  explicit CSharedLock(CReadWriteLock& lock, int32_t iTimeoutMS = -1)
      : m_pLock(&lock), m_bLocked(lock.LockShared(iTimeoutMS)) {}
  ~CSharedLock() { Release(); }
  CSharedLock(const CSharedLock&) = delete;
  CSharedLock& operator=(const CSharedLock&) = delete;
  void Release() {
    if (m_bLocked) {
      m_bLocked = false;
      m_pLock->Unlock();
    }
  }
  bool IsLocked() const { return m_bLocked; }

 private:
  CReadWriteLock* m_pLock;
  bool m_bLocked;
};
