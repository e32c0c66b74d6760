/*
 * These tests check the foundation's thread primitives: the recursive CMutex with owner tracking
 * and relock logging, CMutexLock retries, a manual-reset CEvent, CStopwatch, reference counting
 * through a shared virtual ISticky base, and CSimpleThread with its name, message queue, base
 * frame and state report. Relock and thread failures are logged through g_pFoundationLogger, so
 * tests that check log text install a capturing logger with CFoundationLogScope. Threads that
 * pushed or locked anything call FreeThreadExVarsStorage before they end, and the threads report
 * is read to see which threads remain registered.
 */
#include "foundation/logger.h"
#include "foundation/threads.h"
#include "platform/faults.h"
#include "platform/messagequeue.h"
#include "common/capturelogger.h"
#include "statereport/corvane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Sets the foundation logger for the duration of a test.
class CFoundationLogScope {
 public:
  explicit CFoundationLogScope(ITextLogger* pLog) { g_pFoundationLogger = pLog; }
  // Clears the logger rather than restoring an earlier one, so these scopes must not be nested.
  ~CFoundationLogScope() { g_pFoundationLogger = nullptr; }
};

// A thread id as evtInt writes it: with thousands commas.
std::string Grouped(long v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it. For 1234567,
    // the commas go before '2' (six digits left) and '5' (three left), giving "1,234,567".
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ThreadsReport() {
  char buffer[4096];
  int n = WriteThreadsStateReport(buffer, sizeof buffer);
  return std::string(buffer, static_cast<size_t>(n));
}

// Tries the lock from another thread without waiting.
bool OtherThreadCanLock(CMutex& mutex) {
  bool bLocked = false;
  std::thread other([&] {
    // Lock(0) does not wait. A lock that was taken is released at once, so the mutex is left as it
    // was found.
    bLocked = mutex.Lock(0);
    if (bLocked) mutex.Unlock();
  });
  other.join();
  return bLocked;
}

TEST(Mutex, RelockIsLoggedOnceAndNeedsTwoUnlocks) {
  CCaptureLogger log;
  CFoundationLogScope scope(&log);
  CMutex mutex;
  {
  // The braces end the caller frame before this thread's storage is freed.
  CExVarsFrame caller("T::Caller");
  ASSERT_TRUE(mutex.Lock());
  EXPECT_TRUE(log.Entries().empty());
  ASSERT_TRUE(mutex.Lock());
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eSeverity, lsError);
  const std::string grouped = Grouped(gettid());
  EXPECT_EQ(entries[0].sText, "Thread Relocking Error [count=1]\r\nME::Lock m_dwLockingThreadID=" + grouped +
                                    "\r\nT::Caller\r\n\r\n");
  EXPECT_EQ(mutex.GetLockCount(), 2);
  mutex.Unlock();
  // After one of two unlocks, the mutex is still held by this thread.
  EXPECT_FALSE(OtherThreadCanLock(mutex));
  EXPECT_EQ(mutex.GetLockingThreadID(), gettid());
  mutex.Unlock();
  EXPECT_EQ(mutex.GetLockingThreadID(), kNoThreadId);
  EXPECT_TRUE(OtherThreadCanLock(mutex));
  }
  FreeThreadExVarsStorage();
}

TEST(Mutex, RelockWithoutLoggerOrBelowItsLevelIsSilent) {
  CCaptureLogger picky(static_cast<ELogSeverity>(4));
  CFoundationLogScope scope(&picky);
  CMutex mutex;
  ASSERT_TRUE(mutex.Lock());
  ASSERT_TRUE(mutex.Lock());
  EXPECT_TRUE(picky.Entries().empty());
  mutex.Unlock();
  mutex.Unlock();
  FreeThreadExVarsStorage();
}

TEST(Mutex, TimedOutLockChangesNothing) {
  CMutex mutex;
  CEvent locked, release;
  std::thread holder([&] {
    mutex.Lock();
    locked.Set();
    release.Wait(-1);
    mutex.Unlock();
    FreeThreadExVarsStorage();
  });
  locked.Wait(-1);
  const ThreadId owner = mutex.GetLockingThreadID();
  for (int32_t timeout : {0, 20}) {
    // Timed-out attempts, with and without waiting, leave the count and the owner as the holder
    // set them.
    EXPECT_FALSE(mutex.Lock(timeout));
    EXPECT_EQ(mutex.GetLockCount(), 1);
    EXPECT_EQ(mutex.GetLockingThreadID(), owner);
  }
  {
    CMutexLock lock(mutex, 0);
    EXPECT_FALSE(lock.IsLocked());
    release.Set();
    // Retry(-1) waits until the holder unlocks. A Retry on a lock that is already held returns
    // true without raising the count.
    EXPECT_TRUE(lock.Retry(-1));
    EXPECT_TRUE(lock.Retry(0));  // already locked: nothing more
    EXPECT_EQ(mutex.GetLockCount(), 1);
  }
  // The lock's destructor unlocked once, matching the one successful lock.
  EXPECT_EQ(mutex.GetLockCount(), 0);
  holder.join();
  FreeThreadExVarsStorage();
}

TEST(Mutex, ExcludesOtherThreadsUnderContention) {
  CMutex mutex;
  int64_t i64Counter = 0;  // guarded by the mutex only
  std::atomic<int> iTimedOut{0};
  std::thread threads[4];
  for (int t = 0; t < 4; ++t)
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Some threads use timed locks: a lock that timed out must not be released.
        CMutexLock lock(mutex, t % 2 ? 1 : -1);
        // Odd threads start with a 1 ms attempt. Retry(-1) then waits, so no iteration is skipped
        // and iTimedOut stays 0.
        if (!lock.Retry(-1)) {
          ++iTimedOut;
          continue;
        }
        CMutexLock again(mutex);  // recursion inside
        ++i64Counter;
      }
      FreeThreadExVarsStorage();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(iTimedOut, 0);
  // Four threads times 2000 increments give 8000 only if no two increments overlapped.
  EXPECT_EQ(i64Counter, 8000);
  EXPECT_EQ(mutex.GetLockCount(), 0);
  EXPECT_EQ(mutex.GetLockingThreadID(), kNoThreadId);
}

TEST(Event, WaitKeepsTheWaiterUntilReleased) {
  CEvent event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.GetWaitingThreadID(), kNoThreadId);
  EXPECT_FALSE(event.Wait(10));
  // A wait that timed out leaves this thread recorded as the waiter; a successful wait clears it.
  EXPECT_EQ(event.GetWaitingThreadID(), gettid());
  std::thread setter([&] { event.Set(); });
  EXPECT_TRUE(event.Wait(-1));
  setter.join();
  EXPECT_EQ(event.GetWaitingThreadID(), kNoThreadId);
  // Manual reset: stays signalled for every waiter until Reset.
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(Stopwatch, NeverStartedIsZeroAndStoppedStandsStill) {
  CStopwatch watch;
  EXPECT_EQ(watch.Elapsed(), 0);
  watch.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  watch.Stop();
  int64_t stopped = watch.Elapsed();
  // A 2 ms sleep giving at least 2000 puts Elapsed in microseconds.
  EXPECT_GE(stopped, 2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(watch.Elapsed(), stopped);
  watch.Start();
  // Start resets the count, so the new reading is far below stopped plus one second.
  EXPECT_LT(watch.Elapsed(), stopped + 1000000);  // started again from zero
}

// Counts constructions and destructions of counted objects.
std::atomic<int> g_iAlive{0};
struct SCounted {
  SCounted() { ++g_iAlive; }
  ~SCounted() { --g_iAlive; }
};
class IShared : public virtual ISticky {};
class IOther : public virtual ISticky {};
// Both interfaces derive virtually from ISticky, so the object has one ISticky and one count.
struct SSharedTwice : IShared, IOther {
  SSharedTwice() { ++g_iAlive; }
  ~SSharedTwice() { --g_iAlive; }
};

TEST(Sticky, LastReleaseDeletesTheObject) {
  auto* p = new AutoDeleteThreadObjectImpl<SCounted>();
  EXPECT_EQ(g_iAlive, 1);
  // AddRef returns the new count, starting from 0. The Release that returns 0 deletes the object.
  EXPECT_EQ(p->AddRef(), 1);
  EXPECT_EQ(p->AddRef(), 2);
  EXPECT_EQ(p->Release(), 1);
  EXPECT_EQ(g_iAlive, 1);
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(g_iAlive, 0);

  // A virtual ISticky base is shared by all interfaces of the object.
  auto* q = new AutoDeleteThreadObjectImpl<SSharedTwice>();
  IShared* a = q;
  IOther* b = q;
  EXPECT_EQ(a->AddRef(), 1);
  EXPECT_EQ(b->AddRef(), 2);
  EXPECT_EQ(static_cast<ISticky*>(a), static_cast<ISticky*>(b));
  a->Release();
  EXPECT_EQ(g_iAlive, 1);
  b->Release();
  EXPECT_EQ(g_iAlive, 0);
}

TEST(Sticky, CountsFromManyThreads) {
  auto* p = new AutoDeleteThreadObjectImpl<SCounted>();
  // This extra reference keeps the count above zero while the threads add and release in pairs.
  p->AddRef();
  std::thread threads[4];
  for (auto& t : threads)
    t = std::thread([p] {
      for (int i = 0; i < 1000; ++i) {
        p->AddRef();
        p->Release();
      }
      FreeThreadExVarsStorage();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_iAlive, 1);
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(g_iAlive, 0);
}

// A thread that reports where it is, then waits to be told to end.
class CReportingThread : public CSimpleThread {
 public:
  // Records the argument, pushes RT::Run with iPhase and signals. It then pumps messages until
  // GetThreadMessage returns false and returns that last message's wParam as the exit code.
  uint32_t ThreadMain(void* pArgument) override {
    m_pArgument = pArgument;
    int32_t iPhase = 2;
    CExVarsFrame frame("RT::Run");
    EXV_ATTACH(frame, iPhase, evtInt);
    m_evInside.Set();
    SThreadMessage message;
    while (GetThreadMessage(&message)) m_uiLastMessage = message.uiMessage;
    return static_cast<uint32_t>(message.wParam);
  }
  CEvent m_evInside;
  void* m_pArgument = nullptr;
  uint32_t m_uiLastMessage = 0;
};

TEST(SimpleThread, RunsInsideItsBaseFrameWithNameAndQueue) {
  CReportingThread thread;
  int argument = 0;
  ThreadId id = kNoThreadId;
  ASSERT_TRUE(thread.Create("Reporter With A Long Name", &argument, &id));
  EXPECT_EQ(id, thread.GetThreadID());
  // The queue exists before Create returns: nothing posted now is lost.
  EXPECT_TRUE(PostThreadMessage(id, WM_USER + 1, 0, 0));
  ASSERT_TRUE(thread.m_evInside.Wait(-1));

  std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
  std::string name;
  std::getline(comm, name);
  // The kernel keeps 15 characters of the name; the report below keeps the whole name.
  EXPECT_EQ(name, "Reporter With A");  // the kernel keeps 15 characters

  char buffer[512];
  int n = thread.WriteStateReport(buffer, sizeof buffer);
  std::string tid = std::to_string(id);
  std::string grouped = Grouped(id);
  // The thread's own frames come first, then its base frame with the name and the grouped id.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)),
            "Thread " + tid + "\r\nRT::Run iPhase=2\r\nWin32 Thread Main szThreadName=\"Reporter With A Long Name\" "
            "dwThreadID=" + grouped + "\r\n");
  EXPECT_NE(ThreadsReport().find("Thread " + tid + "\r\n"), std::string::npos);

  EXPECT_FALSE(thread.Wait(0));
  PostThreadMessage(id, WM_QUIT, 9, 0);
  ASSERT_TRUE(thread.Wait(-1));
  // The WM_QUIT wParam of 9 becomes the exit code.
  EXPECT_EQ(thread.GetExitCode(), 9u);
  EXPECT_EQ(thread.m_uiLastMessage, WM_USER + 1);
  EXPECT_EQ(thread.m_pArgument, &argument);
  // Ended: out of the registry, its queue gone.
  EXPECT_EQ(ThreadsReport().find("Thread " + tid + "\r\n"), std::string::npos);
  // Once the thread has ended, posting to its id fails.
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
  FreeThreadExVarsStorage();
}

// Records whether fault translation was on inside the thread.
class SOwnerless : public CSimpleThread {
 public:
  uint32_t ThreadMain(void*) override {
    m_bTranslating = IsThreadFaultTranslationOn();
    return 0;
  }
  bool m_bTranslating = false;
};

class CThrowingThread : public CSimpleThread {
 public:
  // Throws only after signalling, so the test can see TT::Run in the report first.
  uint32_t ThreadMain(void*) override {
    CExVarsFrame frame("TT::Run");
    m_evInside.Set();
    m_evGo.Wait(-1);
    throw std::runtime_error("body failed");
  }
  CEvent m_evInside, m_evGo;
};

TEST(SimpleThread, BodyThatThrowsStillFreesItsStageStorage) {
  CCaptureLogger log;
  CFoundationLogScope scope(&log);
  CThrowingThread thread;
  ASSERT_TRUE(thread.Create("Thrower"));
  thread.m_evInside.Wait(-1);
  const std::string line = "Thread " + std::to_string(thread.GetThreadID()) + "\r\nTT::Run\r\n";
  EXPECT_NE(ThreadsReport().find(line), std::string::npos);
  thread.m_evGo.Set();
  ASSERT_TRUE(thread.Wait(-1));
  // The thrown exception ends the thread with exit code 1, and one log line with the thread name
  // and the exception text.
  EXPECT_EQ(thread.GetExitCode(), 1u);
  // This thread keeps no cell either: with no thread registered there is no registry.
  FreeThreadExVarsStorage();
  EXPECT_EQ(ThreadsReport(), "");
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].sText, "Thread \"Thrower\" ended by an exception: body failed");
}

TEST(SimpleThread, FailedCreationIsLoggedAndReturned) {
  CCaptureLogger log;
  CFoundationLogScope scope(&log);
  SOwnerless thread;
  // A 64 TiB stack, which the test expects the process cannot map.
  thread.SetStackSize(size_t{1} << 46);  // more address space than the process may map
  ThreadId id = 12345;
  EXPECT_FALSE(thread.Create("Huge", nullptr, &id));
  EXPECT_EQ(id, 12345);  // untouched
  EXPECT_NE(thread.GetLastError(), 0);
  EXPECT_FALSE(thread.HasThread());
  // With no thread created, Wait returns at once.
  EXPECT_TRUE(thread.Wait(0));  // nothing to wait for
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eSeverity, lsError);
  EXPECT_TRUE(std::regex_match(entries[0].sText, std::regex("Error creating thread \"Huge\": \\(" +
                                                                 std::to_string(thread.GetLastError()) +
                                                                 "\\) [A-Z][^\r\n]+")))
      << entries[0].sText;
  // It can still be created with a sane stack.
  thread.SetStackSize(CSimpleThread::kDefaultStackBytes);
  ASSERT_TRUE(thread.Create("Sane"));
  EXPECT_TRUE(thread.Wait(-1));
  // Fault translation was on inside the thread but not on the test thread.
  EXPECT_TRUE(thread.m_bTranslating);
  EXPECT_FALSE(IsThreadFaultTranslationOn());  // only the thread's own setting
  FreeThreadExVarsStorage();
}

struct SOwner {
  // The exit code is the pointed-to argument plus m_uiAdd: 4 + 3 = 7, then 10 + 3 = 13.
  uint32_t Body(void* pArgument) { return *static_cast<uint32_t*>(pArgument) + m_uiAdd; }
  uint32_t m_uiAdd = 3;
};

TEST(SimpleThread, DelegateRunsAMemberFunction) {
  SOwner owner;
  CSimpleThreadDelegate<SOwner> thread(&owner, &SOwner::Body);
  uint32_t uiArgument = 4;
  ASSERT_TRUE(thread.Create("Delegate", &uiArgument));
  ASSERT_TRUE(thread.Wait(-1));
  EXPECT_EQ(thread.GetExitCode(), 7u);
  // A thread object can run again after its thread ended.
  uiArgument = 10;
  // Create works again on the same object once the earlier thread has ended.
  ASSERT_TRUE(thread.Create("Delegate", &uiArgument));
  ASSERT_TRUE(thread.Wait(-1));
  EXPECT_EQ(thread.GetExitCode(), 13u);
}

}  // namespace
