#include "foundation/threads.h"

#include "foundation/logger.h"
#include "foundation/statehooks.h"
#include "platform/clock.h"
#include "platform/errortext.h"
#include "platform/faults.h"
#include "platform/messagequeue.h"

#include <cxxabi.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

// The absolute time iTimeoutMS from now on the given clock: CLOCK_REALTIME for the timed
// waits that the thread sanitizer understands (pthread_mutex_timedlock), CLOCK_MONOTONIC
// for condition variables set up with it.
timespec DeadlineOn(clockid_t clock, int32_t iTimeoutMS) {
  timespec ts;
  clock_gettime(clock, &ts);
  ts.tv_sec += iTimeoutMS / 1000;
  ts.tv_nsec += static_cast<long>(iTimeoutMS % 1000) * 1000000;
  if (ts.tv_nsec >= 1000000000) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000;
  }
  return ts;
}

void FatalWithSystemError(const char* pszFormat, int iError) {
  char message[512];
  std::snprintf(message, sizeof message, pszFormat, SystemErrorText(iError).c_str());
  RaiseFatalError(message);
}


}  // namespace

// ---- fault translation and start-up ----

bool EnableExceptionTranslation(bool bEnable) {
  if (bEnable) InstallFaultHandler(&RaiseFault);
  return EnableThreadFaultTranslation(bEnable);
}

// ---- CMutex ----

CMutex::CMutex() {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&m_hMutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) FatalWithSystemError("Failed to create mutual exclusion object: %s", rc);
}

CMutex::~CMutex() {
  int32_t iCount = m_iLockCount.load(std::memory_order_relaxed);
  if (iCount != 0) {
    char message[128];
    std::snprintf(message, sizeof message, "Mutex is locked (%d) by thread %ld", iCount,
                  static_cast<long>(m_dwLockingThreadID.load(std::memory_order_relaxed)));
    RaiseFatalState(message);
  }
  pthread_mutex_destroy(&m_hMutex);
}

bool CMutex::Lock(int32_t iTimeoutMS) {
  CExVarsFrame frame("ME::Lock");
  EXV_ATTACH_NAMED(frame, "m_dwLockingThreadID", &m_dwLockingThreadID, evtInt);
  const ThreadId self = ::GetCurrentThreadId();
  // Only the owner can find its own id here, so reading it unlocked is safe for this test.
  if (m_dwLockingThreadID.load(std::memory_order_relaxed) == self && LoggerWants(g_pFoundationLogger, lsError)) {
    char report[200];
    int n = WriteExVarsReport(frame.Frame(), report, sizeof report);
    g_pFoundationLogger->LogFormat(lsError, "Thread Relocking Error [count=%d]\r\n%.*s\r\n",
                                   m_iLockCount.load(std::memory_order_relaxed), n, report);
  }
  int rc;
  if (iTimeoutMS < 0) {
    rc = pthread_mutex_lock(&m_hMutex);
  } else if (iTimeoutMS == 0) {
    rc = pthread_mutex_trylock(&m_hMutex);
  } else {
    timespec deadline = DeadlineOn(CLOCK_REALTIME, iTimeoutMS);
    rc = pthread_mutex_timedlock(&m_hMutex, &deadline);
  }
  if (rc != 0) return false;
  m_iLockCount.fetch_add(1, std::memory_order_relaxed);
  m_dwLockingThreadID.store(self, std::memory_order_relaxed);
  return true;
}

void CMutex::Unlock() {
  if (m_dwLockingThreadID.load(std::memory_order_relaxed) != ::GetCurrentThreadId()) {
    RaiseFatalError("m_dwLockingThreadID == ::GetCurrentThreadId()");
    asm volatile("");  // not a tail call: keeps this function in the report's stack trace
    // When the report returns (another thread was asked to end the process), leave the
    // mutex as it is: the operating system would not release it for this thread anyway,
    // and changing the count would corrupt the owner's bookkeeping.
    return;
  }
  if (m_iLockCount.fetch_sub(1, std::memory_order_relaxed) == 1)
    m_dwLockingThreadID.store(kNoThreadId, std::memory_order_relaxed);
  pthread_mutex_unlock(&m_hMutex);
}

// ---- CEvent ----

CEvent::CEvent() {
  pthread_condattr_t attr;
  int rc = pthread_mutex_init(&m_hMutex, nullptr);
  if (rc == 0) {
    rc = pthread_condattr_init(&attr);
    if (rc == 0) {
      rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
      if (rc == 0) rc = pthread_cond_init(&m_hCondition, &attr);
      pthread_condattr_destroy(&attr);
    }
  }
  if (rc != 0) FatalWithSystemError("Failed to create event object: %s", rc);
}

CEvent::~CEvent() {
  pthread_cond_destroy(&m_hCondition);
  pthread_mutex_destroy(&m_hMutex);
}

bool CEvent::Wait(int32_t iTimeoutMS) {
  m_dwWaitingThreadID.store(::GetCurrentThreadId(), std::memory_order_relaxed);
  pthread_mutex_lock(&m_hMutex);
  if (iTimeoutMS < 0) {
    while (!m_bSignalled.load(std::memory_order_relaxed)) pthread_cond_wait(&m_hCondition, &m_hMutex);
  } else {
    timespec deadline = DeadlineOn(CLOCK_MONOTONIC, iTimeoutMS);
    while (!m_bSignalled.load(std::memory_order_relaxed)) {
      if (pthread_cond_timedwait(&m_hCondition, &m_hMutex, &deadline) == ETIMEDOUT) break;
    }
  }
  bool bSignalled = m_bSignalled.load(std::memory_order_relaxed);
  pthread_mutex_unlock(&m_hMutex);
  if (bSignalled) m_dwWaitingThreadID.store(kNoThreadId, std::memory_order_relaxed);
  return bSignalled;
}

bool CEvent::Set() {
  pthread_mutex_lock(&m_hMutex);
  m_bSignalled.store(true, std::memory_order_release);
  pthread_cond_broadcast(&m_hCondition);
  pthread_mutex_unlock(&m_hMutex);
  return true;
}

bool CEvent::Reset() {
  pthread_mutex_lock(&m_hMutex);
  m_bSignalled.store(false, std::memory_order_release);
  pthread_mutex_unlock(&m_hMutex);
  return true;
}

// ---- CStopwatch ----

namespace {
// The counter is the monotonic clock in nanoseconds: 1,000 ticks per microsecond.
struct SCounterInfo {
  int64_t i64Frequency;
  int64_t i64TicksPerMicrosecond;
  bool bHighResolution;
};
const SCounterInfo& CounterInfo() {
  static const SCounterInfo info = [] {
    SCounterInfo i;
    timespec res{};
    clock_getres(CLOCK_MONOTONIC, &res);
    i.i64Frequency = 1000000000;
    i.i64TicksPerMicrosecond = i.i64Frequency / 1000000;
    // A clock coarser than a microsecond counts in milliseconds instead.
    i.bHighResolution = res.tv_sec == 0 && res.tv_nsec <= 1000 && i.i64TicksPerMicrosecond != 0;
    return i;
  }();
  return info;
}
int64_t CounterNow() {
  return CounterInfo().bHighResolution ? MonotonicNanoseconds() : MonotonicMilliseconds();
}
}  // namespace

CStopwatch::CStopwatch() { CounterInfo(); }

void CStopwatch::Start() {
  m_i64Last = CounterNow();
  m_i64Accumulated = 0;
  m_bRunning = true;
}

void CStopwatch::Accumulate() {
  if (!m_bRunning) return;
  int64_t now = CounterNow();
  if (now > m_i64Last) m_i64Accumulated += now - m_i64Last;
  m_i64Last = now;
}

int64_t CStopwatch::Elapsed() {
  Accumulate();
  const SCounterInfo& info = CounterInfo();
  return info.bHighResolution ? m_i64Accumulated / info.i64TicksPerMicrosecond : m_i64Accumulated * 1000;
}

void CStopwatch::Stop() {
  Accumulate();
  m_bRunning = false;
}

// ---- CSimpleThread ----

struct CSimpleThread::SSimpleThreadFunctionParameters {
  CSimpleThread* pThread = nullptr;
  void* pArgument = nullptr;
  std::string strName;
  ThreadId dwThreadID = kNoThreadId;
  CEvent evStarted;   // set once the thread has its id and its message queue
  CEvent* pFinished;  // the thread object's end signal
};

namespace {
using CThreadParameters = AutoDeleteThreadObjectImpl<CSimpleThread::SSimpleThreadFunctionParameters>;

// The stack a thread asks for. Instrumented builds (address and thread sanitizers) use
// several times the stack of a plain build for the same code, so they get more; glibc
// also takes the thread's static TLS from the requested size.
size_t EffectiveStackBytes(size_t stRequested) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  stRequested *= 8;
#endif
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN) + 64 * 1024;  // room for static TLS
  if (stRequested < minimum) stRequested = minimum;
  return (stRequested + page - 1) / page * page;
}
}  // namespace

CSimpleThread::~CSimpleThread() { CloseHandle(); }

void CSimpleThread::CloseHandle() {
  if (!m_bHasHandle) return;
  // Closing the handle does not stop the thread: a thread still running is detached.
  if (!m_bJoined) {
    if (m_evFinished.IsSet())
      pthread_join(m_hThread, nullptr);
    else
      pthread_detach(m_hThread);
  }
  m_bHasHandle = false;
  m_bJoined = false;
}

bool CSimpleThread::Create(const char* pszThreadName, void* pArgument, ThreadId* pThreadID) {
  CExVarsFrame frame("ST::Cr");
  EXV_ATTACH_NAMED(frame, "szThreadName", &pszThreadName, evtString);

  auto* pParams = new CThreadParameters();
  pParams->AddRef();  // the creator's reference
  pParams->AddRef();  // the new thread's reference
  pParams->pThread = this;
  pParams->pArgument = pArgument;
  pParams->strName = pszThreadName ? pszThreadName : "";
  pParams->pFinished = &m_evFinished;

  CloseHandle();
  m_evFinished.Reset();
  m_dwThreadID.store(kNoThreadId, std::memory_order_release);
  m_uiExitCode = 0;

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, EffectiveStackBytes(m_stStackBytes));
    if (rc == 0) rc = pthread_create(&m_hThread, &attr, &CSimpleThread::ThreadStartRoutine, pParams);
    pthread_attr_destroy(&attr);
  }
  bool bCreated = rc == 0;
  if (!bCreated) {
    m_iLastError = rc;
    FoundationLog(lsError, "Error creating thread \"%s\": (%ld) %s", pParams->strName.c_str(),
                  static_cast<long>(rc), SystemErrorText(rc).c_str());
    pParams->Release();  // the thread that never started
  } else {
    m_bHasHandle = true;
    pParams->evStarted.Wait(-1);
    if (pThreadID) *pThreadID = pParams->dwThreadID;
  }
  pParams->Release();
  return bCreated;
}

bool CSimpleThread::Wait(int32_t iTimeoutMS) {
  if (!m_bHasHandle) return true;
  if (!m_evFinished.Wait(iTimeoutMS)) return false;
  if (!m_bJoined) {
    pthread_join(m_hThread, nullptr);
    m_bJoined = true;
  }
  return true;
}

void* CSimpleThread::ThreadStartRoutine(void* pParameters) {
  auto* pParams = static_cast<CThreadParameters*>(pParameters);
  CSimpleThread* pSelf = pParams->pThread;

  // Runs on every way out of this function, also when the body throws or the thread is
  // cancelled: after the base frame is popped, translation is restored, the queue and the
  // stage storage are freed, and the end is signalled last (the owner may then delete us).
  struct SThreadEnd {
    CThreadParameters* pParams;
    CSimpleThread* pSelf;
    bool bPreviousTranslation = false;
    uint32_t uiExitCode = 1;
    ~SThreadEnd() {
      EnableExceptionTranslation(bPreviousTranslation);
      CEvent* pFinished = pParams->pFinished;
      pParams->Release();  // locks a CMutex, which pushes a frame: before the storage goes
      DestroyThreadMessageQueue();
      FreeCurrentExVarsCell();
      pSelf->m_uiExitCode = uiExitCode;
      pFinished->Set();
    }
  } end{pParams, pSelf};

  end.bPreviousTranslation = EnableExceptionTranslation(true);
  SetCurrentThreadName(pParams->strName.c_str());
  CreateThreadMessageQueue();

  const char* szThreadName = pParams->strName.c_str();
  int32_t dwThreadID = ::GetCurrentThreadId();
  CExVarsFrame base("Win32 Thread Main");
  EXV_ATTACH(base, szThreadName, evtString);
  EXV_ATTACH(base, dwThreadID, evtInt);
  pSelf->m_pBaseFrame.store(base.Frame(), std::memory_order_release);
  pSelf->m_dwThreadID.store(dwThreadID, std::memory_order_release);
  pParams->dwThreadID = dwThreadID;
  pParams->evStarted.Set();

  try {
    end.uiExitCode = pSelf->ThreadMain(pParams->pArgument);
  } catch (abi::__forced_unwind&) {
    pSelf->m_pBaseFrame.store(nullptr, std::memory_order_release);
    throw;  // cancellation must go on unwinding
  } catch (const std::exception& e) {
    // An exception must not end the process from here: the thread ends with exit code 1.
    FoundationLog(lsError, "Thread \"%s\" ended by an exception: %s", szThreadName, e.what());
    std::fprintf(stderr, "Thread \"%s\" ended by an exception: %s\n", szThreadName, e.what());
    end.uiExitCode = 1;
  } catch (...) {
    FoundationLog(lsError, "Thread \"%s\" ended by an exception", szThreadName);
    std::fprintf(stderr, "Thread \"%s\" ended by an exception\n", szThreadName);
    end.uiExitCode = 1;
  }
  pSelf->m_pBaseFrame.store(nullptr, std::memory_order_release);
  base.Pop();
  return nullptr;
}

int CSimpleThread::WriteStateReport(char* pBuffer, int iCapacity) const {
  CExVarsFrame frame("ST::WSR");
  if (!pBuffer || iCapacity <= 0) return 0;
  int n = 0;
  ThreadId id = GetThreadID();
  if (id != kNoThreadId) {
    char line[40];
    int len = std::snprintf(line, sizeof line, "Thread %ld\r\n", static_cast<long>(id));
    if (len > 0 && len <= iCapacity) {
      std::memcpy(pBuffer, line, static_cast<size_t>(len));
      n = len;
    }
  }
  SExVarsFrame* pBase = GetBaseFrame();
  if (pBase) n += WriteExVarsReport(FindInnermostFrame(pBase), pBuffer + n, iCapacity - n);
  return n;
}
