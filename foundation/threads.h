// Threads, locks, events and reference counting shared by the program and the plug-in.
//
// Every thread made by CSimpleThread runs inside the base stage frame "Win32 Thread Main"
// and has fault translation on, so a fatal report can name it. CMutex remembers its owner
// so that unlocking from the wrong thread, destroying it while held and relocking it from
// its own thread are reported.
#pragma once

#include "foundation/stagevars.h"
#include "platform/threadid.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

// Reference counting interface; slots in order: 0 AddRef, 1 Release. Both return the new
// count. Objects are freed by the module that made them, inside Release.
class ISticky {
 public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;

 protected:
  ~ISticky() = default;
};

// Recursive mutex with a timed lock and owner tracking.
class CMutex {
 public:
  CMutex();
  ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // Waits up to iTimeoutMS milliseconds (-1: no limit, 0: try once). A relock by the owner
  // is logged (severity Error, with the caller's stage report) and then allowed.
  bool Lock(int32_t iTimeoutMS = -1);
  // Unlocking from a thread that does not own the mutex is a fatal report.
  void Unlock();

  int32_t GetLockCount() const { return m_iLockCount.load(std::memory_order_relaxed); }
  ThreadId GetLockingThreadID() const { return m_dwLockingThreadID.load(std::memory_order_relaxed); }
  bool IsLockedByCurrentThread() const { return GetLockingThreadID() == ::GetCurrentThreadId(); }

 private:
  pthread_mutex_t m_hMutex;
  // Changed only by the owner; read by others for the relock test and for reports.
  std::atomic<int32_t> m_iLockCount{0};
  std::atomic<ThreadId> m_dwLockingThreadID{kNoThreadId};
  static_assert(sizeof(std::atomic<ThreadId>) == sizeof(ThreadId), "reports read it as evtInt");
};

// Scoped lock: locks on construction, unlocks on destruction when the lock was taken.
class CMutexLock {
 public:
  explicit CMutexLock(CMutex& mutex, int32_t iTimeoutMS = -1)
      : m_pMutex(&mutex), m_bLocked(mutex.Lock(iTimeoutMS)) {}
  ~CMutexLock() { Unlock(); }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

  // Locks again only when not locked; returns whether the lock is held now.
  bool Retry(int32_t iTimeoutMS) {
    if (!m_bLocked) m_bLocked = m_pMutex->Lock(iTimeoutMS);
    return m_bLocked;
  }
  // Releases early; the destructor then does nothing.
  void Unlock() {
    if (m_bLocked) {
      m_bLocked = false;
      m_pMutex->Unlock();
    }
  }
  bool IsLocked() const { return m_bLocked; }

 private:
  CMutex* m_pMutex;
  bool m_bLocked;
};

// Manual-reset event, created non-signalled.
class CEvent {
 public:
  CEvent();
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  // Waits up to iTimeoutMS milliseconds (-1: no limit) for the signalled state.
  bool Wait(int32_t iTimeoutMS = -1);
  bool Set();
  bool Reset();
  // The state as last set by Set/Reset.
  bool IsSet() const { return m_bSignalled.load(std::memory_order_acquire); }
  // The last thread that waited and was not released yet, -1 otherwise.
  ThreadId GetWaitingThreadID() const { return m_dwWaitingThreadID.load(std::memory_order_relaxed); }

 private:
  pthread_mutex_t m_hMutex;
  pthread_cond_t m_hCondition;
  std::atomic<bool> m_bSignalled{false};
  std::atomic<ThreadId> m_dwWaitingThreadID{kNoThreadId};
};

// Microsecond stopwatch over the monotonic clock.
class CStopwatch {
 public:
  CStopwatch();
  void Start();
  // Microseconds accumulated since Start (0 if never started).
  int64_t Elapsed();
  void Stop();
  bool IsRunning() const { return m_bRunning; }

 private:
  void Accumulate();
  bool m_bRunning = false;
  int64_t m_i64Last = 0;
  int64_t m_i64Accumulated = 0;
};

namespace quillon_detail {
struct SNoStickyBase {};
}  // namespace quillon_detail

// Makes T reference counted: the count starts at 0 (the creator takes the first
// reference), is guarded by the object's own mutex, and Release deletes the object when it
// reaches 0, after the mutex is released. T may derive from ISticky (also virtually, to
// share it between several interfaces); otherwise ISticky is added here.
template <class T>
class AutoDeleteThreadObjectImpl
    : public T,
      public std::conditional_t<std::is_base_of_v<ISticky, T>, quillon_detail::SNoStickyBase, ISticky> {
 public:
  template <class... Args>
  explicit AutoDeleteThreadObjectImpl(Args&&... args) : T(std::forward<Args>(args)...) {}
  virtual ~AutoDeleteThreadObjectImpl() = default;

  int AddRef() override {
    CMutexLock lock(m_mtxRefCount);
    return ++m_iRefCount;
  }
  int Release() override {
    int iCount;
    {
      CMutexLock lock(m_mtxRefCount);
      iCount = --m_iRefCount;
    }
    if (iCount == 0) delete this;
    return iCount;
  }

 private:
  CMutex m_mtxRefCount;
  int32_t m_iRefCount = 0;
};

// Holds one reference to a counted object; the object is released when the holder goes.
template <class T>
class CStickyRef {
 public:
  CStickyRef() = default;
  explicit CStickyRef(T* p) : m_p(p) { if (m_p) m_p->AddRef(); }
  CStickyRef(const CStickyRef& o) : CStickyRef(o.m_p) {}
  CStickyRef(CStickyRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  CStickyRef& operator=(CStickyRef o) noexcept { std::swap(m_p, o.m_p); return *this; }
  ~CStickyRef() { if (m_p) m_p->Release(); }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void Reset() { CStickyRef().Swap(*this); }
  void Swap(CStickyRef& o) noexcept { std::swap(m_p, o.m_p); }

 private:
  T* m_p = nullptr;
};

// A thread of ours. Derive and implement ThreadMain; Create starts it. The new thread
// turns fault translation on, runs ThreadMain inside its base stage frame, and on every
// path (also when ThreadMain throws) pops the frame, turns translation off and frees its
// stage storage. The object must outlive the thread (Wait for it before destroying).
class CSimpleThread {
 public:
  // The stack size a thread asks for unless SetStackSize says otherwise.
  static constexpr size_t kDefaultStackBytes = 100000;

  CSimpleThread() = default;
  CSimpleThread(const CSimpleThread&) = delete;
  CSimpleThread& operator=(const CSimpleThread&) = delete;

  virtual uint32_t ThreadMain(void* pArgument) = 0;
  virtual ~CSimpleThread();

  // Starts the thread; returns once the thread has its id (written to *pThreadID when
  // given) and its message queue. On failure the error number is kept (GetLastError) and
  // the failure logged.
  bool Create(const char* pszThreadName, void* pArgument = nullptr, ThreadId* pThreadID = nullptr);

  // Waits up to iTimeoutMS (-1: no limit) for the thread to end; true when it has ended.
  // After that the exit code is known.
  bool Wait(int32_t iTimeoutMS = -1);
  bool HasThread() const { return m_bHasHandle; }
  uint32_t GetExitCode() const { return m_uiExitCode; }
  ThreadId GetThreadID() const { return m_dwThreadID.load(std::memory_order_acquire); }
  int GetLastError() const { return m_iLastError; }
  SExVarsFrame* GetBaseFrame() const { return m_pBaseFrame.load(std::memory_order_acquire); }

  // The requested stack size for threads created after this call. The default is
  // kDefaultStackBytes; raise it for bodies that need more (instrumented builds get more
  // automatically, see threads.cpp).
  void SetStackSize(size_t stBytes) { m_stStackBytes = stBytes; }

  // "Thread <id>\r\n" and the thread's stage frames, innermost first; lets one thread say
  // where another one is (for example after waiting for it timed out). Returns the bytes
  // written, without a terminating NUL.
  int WriteStateReport(char* pBuffer, int iCapacity) const;

  // What the new thread receives (counted: the creator and the thread each hold one).
  struct SSimpleThreadFunctionParameters;

 private:
  static void* ThreadStartRoutine(void* pParameters);
  void CloseHandle();

  int m_iLastError = 0;
  std::atomic<ThreadId> m_dwThreadID{kNoThreadId};
  std::atomic<SExVarsFrame*> m_pBaseFrame{nullptr};
  pthread_t m_hThread{};
  bool m_bHasHandle = false;
  bool m_bJoined = false;
  uint32_t m_uiExitCode = 0;
  size_t m_stStackBytes = kDefaultStackBytes;
  CEvent m_evFinished;  // set by the thread as the last thing it does
};

// A thread whose body is a member function of another object:
//   CSimpleThreadDelegate<CLumetra> m_thread{this, &CLumetra::PlayerThreadMain};
template <class T>
class CSimpleThreadDelegate : public CSimpleThread {
 public:
  using Method = uint32_t (T::*)(void*);
  CSimpleThreadDelegate() = default;
  CSimpleThreadDelegate(T* pOwner, Method pMethod) : m_pOwner(pOwner), m_pMethod(pMethod) {}
  ~CSimpleThreadDelegate() override = default;
  void SetTarget(T* pOwner, Method pMethod) {
    m_pOwner = pOwner;
    m_pMethod = pMethod;
  }
  uint32_t ThreadMain(void* pArgument) override {
    return (m_pOwner && m_pMethod) ? (m_pOwner->*m_pMethod)(pArgument) : 1;
  }

 private:
  T* m_pOwner = nullptr;
  Method m_pMethod = nullptr;
};
