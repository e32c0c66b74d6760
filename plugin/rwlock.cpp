/*
 * Builds a reader-writer lock from two mutexes and two events. m_mtxCounts guards the mode and
 * counters, m_mtxWriters is held for the whole of an exclusive hold, and the events say whether
 * readers or writers remain. LockShared and LockExclusive raise a pending count under m_mtxCounts,
 * release it to wait on an event, and recheck after relocking. Unlock picks by the mode which kind
 * it releases and sets the event that lets the other side in. Each method keeps szStage pointing
 * at its current step, attached to its frame.
 */
#include "plugin/rwlock.h"

#include "statereport/corvane.h"

#include <cstdio>

// Both events start set, so the first caller of either lock does not wait on them.
CReadWriteLock::CReadWriteLock() {
  m_evNoWriters.Set();
  m_evNoReaders.Set();
}

CReadWriteLock::~CReadWriteLock() {
  CExVarsFrame frame("RWL::~");
  // Any pending or active count left at destruction is reported as fatal, with the three counts in
  // the text.
  if (m_iPendingReaders != 0 || m_iActiveReaders != 0 || m_iPendingWriters != 0) {
    char szText[100];
    std::snprintf(szText, sizeof szText, "RWL pr=%d ar=%d pw=%d", m_iPendingReaders, m_iActiveReaders,
                  m_iPendingWriters);
    FatalProgramState(szText);
  }
}

bool CReadWriteLock::LockExclusive(int32_t iTimeoutMS) {
  CExVarsFrame frame("RWL::LX");
  const char* szStage = "initial lock counts";
  bool bLocked = false;
  EXV_ATTACH(frame, szStage, evtString);
  EXV_ATTACH(frame, bLocked, evtBool);

  if (!m_mtxCounts.Lock(iTimeoutMS)) return false;
  ++m_iPendingWriters;
  // Resetting here is what keeps new readers out: LockShared waits on this event while any writer
  // is pending.
  m_evNoWriters.Reset();
  // Readers keep the mode shared until the last one's Unlock sets modeFree and signals no readers;
  // checking the mode again after relocking covers the time the counts were unlocked.
  while (m_iMode == modeShared) {
    szStage = "unlock counts";
    m_mtxCounts.Unlock();
    szStage = "wait for zero readers";
    if (!m_evNoReaders.Wait(iTimeoutMS)) {
      // Gave up while readers still hold it: undo the pending count.
      m_mtxCounts.Lock(-1);
      --m_iPendingWriters;
      if (m_iPendingWriters <= 0) {
        szStage = "signal no writers";
        m_evNoWriters.Set();
      }
      m_mtxCounts.Unlock();
      return false;
    }
    szStage = "lock counts for zero readers";
    m_mtxCounts.Lock(-1);
  }
  // When another writer already holds the lock the mode stays exclusive, and this thread queues on
  // m_mtxWriters instead.
  if (m_iMode == modeFree) m_iMode = modeExclusive;
  szStage = "unlock x counts";
  m_mtxCounts.Unlock();
  szStage = "lock writers";
  bLocked = m_mtxWriters.Lock(iTimeoutMS);
  szStage = "finally lock counts";
  m_mtxCounts.Lock(-1);
  --m_iPendingWriters;
  if (bLocked) {
    m_dwWriterThreadID.store(::GetCurrentThreadId(), std::memory_order_release);
  } else if (m_iPendingWriters <= 0 && m_dwWriterThreadID.load(std::memory_order_relaxed) == kNoThreadId) {
    // A finite wait for the writers mutex ran out and nobody owns the lock: give the mode
    // back so that the lock does not stay exclusive without an owner.
    m_iMode = modeFree;
    szStage = "signal no writers";
    m_evNoWriters.Set();
  }
  m_mtxCounts.Unlock();
  return bLocked;
}

bool CReadWriteLock::LockShared(int32_t iTimeoutMS) {
  CExVarsFrame frame("RWL::LS");
  const char* szStage = "initial lock counts";
  EXV_ATTACH(frame, szStage, evtString);

  if (!m_mtxCounts.Lock(iTimeoutMS)) return false;
  ++m_iPendingReaders;
  for (;;) {
    if (m_iMode != modeExclusive && m_iPendingWriters < 1) {
      ++m_iActiveReaders;
      --m_iPendingReaders;
      szStage = "reset no readers";
      m_evNoReaders.Reset();
      if (m_iMode == modeFree) m_iMode = modeShared;
      szStage = "unlock vacant counts";
      m_mtxCounts.Unlock();
      szStage = "final";
      return true;
    }
    szStage = "unlock counts";
    m_mtxCounts.Unlock();
    szStage = "wait for zero writers";
    if (!m_evNoWriters.Wait(iTimeoutMS)) {
      m_mtxCounts.Lock(-1);
      --m_iPendingReaders;
      m_mtxCounts.Unlock();
      return false;
    }
    szStage = "lock counts for zero writers";
    m_mtxCounts.Lock(-1);
  }
}

void CReadWriteLock::Unlock() {
  CExVarsFrame frame("RWL::Un");
  const char* szStage = "lock counts";
  EXV_ATTACH(frame, szStage, evtString);

  m_mtxCounts.Lock(-1);
  if (m_iMode == modeShared) {
    --m_iActiveReaders;
    if (m_iActiveReaders <= 0) {
      szStage = "signal no readers";
      m_iMode = modeFree;
      m_evNoReaders.Set();
    }
  } else if (m_iMode == modeExclusive) {
    szStage = "unlock writers";
    m_dwWriterThreadID.store(kNoThreadId, std::memory_order_release);
    m_mtxWriters.Unlock();
    // With writers still pending the mode stays exclusive, so the next writer takes m_mtxWriters
    // without readers getting in between.
    if (m_iPendingWriters <= 0) {
      szStage = "signal no writers";
      m_iMode = modeFree;
      m_evNoWriters.Set();
    }
  }
  szStage = "final";
  m_mtxCounts.Unlock();
}

bool CReadWriteLock::IsLockedByCurrentThread() const {
  return m_dwWriterThreadID.load(std::memory_order_acquire) == ::GetCurrentThreadId();
}

CReadWriteLock::SCounts CReadWriteLock::GetCounts() {
  CMutexLock lock(m_mtxCounts);
  return SCounts{m_iMode, m_iPendingReaders, m_iActiveReaders, m_iPendingWriters};
}
