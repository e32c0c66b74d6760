/*
 * Exercises the platform layer in one process: per-thread message queues (posting, peeking,
 * waiting and the wake descriptor), readability probes of memory, folders taken from XDG and other
 * variables, error texts, thread ids, the monotonic clock, and the mapping of signals to fault
 * codes. The queue tests destroy the calling thread's queue before and after, because the queue
 * outlives a single test on the same thread. The Environment fixture records each variable before
 * changing it and restores them all in TearDown. The translation test expects translation to be
 * off on the main thread when it starts.
 */
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/errortext.h"
#include "platform/faults.h"
#include "platform/memory.h"
#include "platform/messagequeue.h"
#include "platform/paths.h"
#include "platform/threadid.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// ---- message queues ----

TEST(MessageQueue, MessagesComeInOrderAndQuitEndsGet) {
  DestroyThreadMessageQueue();
  SThreadMessage m{};
  EXPECT_FALSE(PeekThreadMessage(&m));
  // Distinct wParam values and negative lParam values make a swapped or truncated field show.
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 11, -1));
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 2, 22, -2));
  // The quit message is queued behind the two posts.
  PostQuitMessage(4);
  EXPECT_EQ(ThreadMessageCount(), 3);
  // false leaves the message in the queue, so the count stays 3.
  ASSERT_TRUE(PeekThreadMessage(&m, false));  // look without taking
  EXPECT_EQ(m.uiMessage, WM_USER + 1u);
  EXPECT_EQ(ThreadMessageCount(), 3);
  ASSERT_TRUE(GetThreadMessage(&m));
  EXPECT_EQ(m.uiMessage, WM_USER + 1u);
  EXPECT_EQ(m.wParam, 11u);
  EXPECT_EQ(m.lParam, -1);
  // Peek with its default argument removes the message, leaving only the quit.
  ASSERT_TRUE(PeekThreadMessage(&m));
  EXPECT_EQ(m.uiMessage, WM_USER + 2u);
  // GetThreadMessage returns false on WM_QUIT yet still fills m, with the code given to
  // PostQuitMessage in wParam.
  EXPECT_FALSE(GetThreadMessage(&m));
  EXPECT_EQ(m.uiMessage, WM_QUIT);
  EXPECT_EQ(m.wParam, 4u);
  EXPECT_EQ(ThreadMessageCount(), 0);
  DestroyThreadMessageQueue();
}

TEST(MessageQueue, WaitTimesOutEmptyAndWakesOnAMessage) {
  DestroyThreadMessageQueue();
  // An empty queue, waited on for 10 ms, returns false.
  EXPECT_FALSE(WaitThreadMessage(10));
  const ThreadId self = GetCurrentThreadId();
  std::thread poster([self] {
    SleepMilliseconds(20);
    PostThreadMessage(self, WM_APP, 1, 2);
  });
  // -1 waits with no time limit; it returns once the poster's message arrives about 20 ms later.
  EXPECT_TRUE(WaitThreadMessage(-1));
  poster.join();
  // A zero wait only reports that a message is waiting.
  EXPECT_TRUE(WaitThreadMessage(0));  // takes nothing
  SThreadMessage m{};
  ASSERT_TRUE(PeekThreadMessage(&m));
  EXPECT_EQ(m.uiMessage, WM_APP);
  DestroyThreadMessageQueue();
}

TEST(MessageQueue, PostingReachesAThreadBeforeItReadsAndNotADeadOne) {
  std::atomic<ThreadId> id{kNoThreadId};
  std::atomic<bool> posted{false};
  SThreadMessage received{};
  std::thread reader([&] {
    // The id is published before reading, so the main thread posts to a thread that has not yet
    // asked for a message.
    id = GetCurrentThreadId();
    while (!posted) SleepMilliseconds(1);
    GetThreadMessage(&received);
    DestroyThreadMessageQueue();
  });
  while (id == kNoThreadId) SleepMilliseconds(1);
  // The post succeeds before the reader's first GetThreadMessage call.
  EXPECT_TRUE(PostThreadMessage(id, WM_USER + 7, 0, 0));
  posted = true;
  reader.join();
  EXPECT_EQ(received.uiMessage, WM_USER + 7u);
  // The thread is gone. The kernel drops its entry a little after join returns (later on a
  // busy machine): a post is refused once it has.
  bool refused = false;
  // Retries for up to about 10 s, one millisecond apart, until a post is refused.
  for (int i = 0; i < 10000 && !refused; ++i) {
    refused = !PostThreadMessage(id, WM_USER, 0, 0);
    if (!refused) SleepMilliseconds(1);
  }
  EXPECT_TRUE(refused) << "posts to an ended thread are refused";
  // A negative id names no thread and is refused.
  EXPECT_FALSE(PostThreadMessage(-5, WM_USER, 0, 0));
}

TEST(MessageQueue, WakeDescriptorIsReadableWhileMessagesWait) {
  DestroyThreadMessageQueue();
  // The descriptor exists for the emptied queue before any message is posted.
  int fd = ThreadMessageWakeFd();
  ASSERT_GE(fd, 0);
  auto readable = [fd] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  PostQuitMessage(1);
  // With two messages queued, readability must last until both are taken.
  PostQuitMessage(2);
  EXPECT_TRUE(readable());
  SThreadMessage m{};
  PeekThreadMessage(&m);
  // One message still waits after the first Peek has taken the other.
  EXPECT_TRUE(readable());
  PeekThreadMessage(&m);
  EXPECT_FALSE(readable());
  DestroyThreadMessageQueue();
}

// ---- readability ----

TEST(Readability, KernelCopyTellsReadableMemory) {
  // Two pages: the first stays readable and the second is made inaccessible below.
  char* p = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(mprotect(p + 4096, 4096, PROT_NONE), 0);
  int local = 5;
  EXPECT_TRUE(IsReadable(&local, sizeof local));
  EXPECT_TRUE(IsReadable(p, 4096));
  EXPECT_FALSE(IsReadable(p + 4096, 1));
  EXPECT_FALSE(IsReadable(p + 4095, 2));  // runs into the unreadable page
  EXPECT_FALSE(IsReadable(nullptr, 1));
  // A zero-length range counts as readable.
  EXPECT_TRUE(IsReadable(p, 0));
  EXPECT_FALSE(IsReadable(reinterpret_cast<void*>(~uintptr_t{0} - 2), 8));  // wraps around

  std::memcpy(p + 4090, "abcdef", 6);
  char out[16] = {};
  // Copying starts 6 bytes before the inaccessible page and stops there, returning 6 of the 16
  // requested.
  EXPECT_EQ(ReadReadable(p + 4090, out, 16), 6u);
  EXPECT_EQ(std::string(out, 6), "abcdef");
  // A start on the inaccessible page copies nothing.
  EXPECT_EQ(ReadReadable(p + 4096, out, 16), 0u);
  munmap(p, 8192);
}

// ---- paths, errors, threads ----

class Environment : public ::testing::Test {
 protected:
  // Saves the value before every change, even for a name already set earlier in the same test.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    m_saved.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  void TearDown() override {
    // Restoring newest first means the earliest saved value, the one from before the test, is
    // written last.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->bSet)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }
  struct SSaved {
    std::string name, value;
    bool bSet;
  };
  std::vector<SSaved> m_saved;
};

TEST_F(Environment, FoldersFollowTheXdgVariables) {
  // Trailing slashes in the variables are dropped from the results.
  Set("HOME", "/home/tester/");
  Set("XDG_DATA_HOME", "/data/here/");
  Set("XDG_CONFIG_HOME", nullptr);
  // A relative XDG_CACHE_HOME is ignored and the HOME-based default is used.
  Set("XDG_CACHE_HOME", "relative/ignored");
  Set("TMPDIR", "/scratch/");
  EXPECT_EQ(UserDataFolder(), "/data/here");
  EXPECT_EQ(UserConfigFolder(), "/home/tester/.config");
  EXPECT_EQ(UserCacheFolder(), "/home/tester/.cache");
  EXPECT_EQ(TempFolder(), "/scratch");
  Set("TMPDIR", nullptr);
  EXPECT_EQ(TempFolder(), "/tmp");
  // An empty XDG_DATA_HOME counts as unset.
  Set("XDG_DATA_HOME", "");
  EXPECT_EQ(UserDataFolder(), "/home/tester/.local/share");
}

TEST_F(Environment, NobodyIsAskedWithoutADisplayOrAHelper) {
  // An empty DISPLAY counts as no display.
  Set("DISPLAY", "");
  Set("WAYLAND_DISPLAY", nullptr);
  EXPECT_FALSE(HasDisplay());
  EXPECT_EQ(AskYesNoQuestion("Program Error", "text"), EQuestionAnswer::NotAsked);
  // A display, but no helper program on the search path.
  Set("DISPLAY", ":99");
  // A PATH holding no helper program makes both asking and opening fail.
  Set("PATH", "/nonexistent-folder");
  EXPECT_TRUE(HasDisplay());
  EXPECT_EQ(AskYesNoQuestion("Program Error", "text"), EQuestionAnswer::NotAsked);
  EXPECT_FALSE(OpenWithDefaultHandler("/tmp"));
}

TEST(Paths, ProgramFolderHoldsTheRunningProgram) {
  std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  // The program path must begin with ProgramFolder followed by a slash.
  EXPECT_EQ(path.rfind(ProgramFolder() + "/", 0), 0u);
  // Relies on the test binary being named platform_test.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_test");
}

TEST(ErrorText, NumberAndFirstLine) {
  // The number comes first in parentheses, then the system's text.
  EXPECT_EQ(FormatSystemError(2), "(2) No such file or directory");
  EXPECT_EQ(SystemErrorTextW(13), u"Permission denied");
}

TEST(ThreadId, KernelIdsAndNames) {
  // Thread ids are the kernel's ids, so they match gettid.
  EXPECT_EQ(GetCurrentThreadId(), gettid());
  EXPECT_TRUE(IsThreadOfThisProcess(GetCurrentThreadId()));
  ThreadId other = kNoThreadId;
  std::thread t([&] { other = GetCurrentThreadId(); });
  t.join();
  EXPECT_NE(other, GetCurrentThreadId());
  // 0 is not a thread id of this process.
  EXPECT_FALSE(IsThreadOfThisProcess(0));
}

TEST(Clock, MonotonicAndSleep) {
  int64_t a = MonotonicNanoseconds();
  SleepMilliseconds(2);
  int64_t b = MonotonicNanoseconds();
  EXPECT_GE(b - a, 2000000);
  // Read after b, so its millisecond count cannot be below b's.
  EXPECT_EQ(MonotonicMilliseconds() >= b / 1000000, true);
}

TEST(Faults, SignalsMapToExceptionCodes) {
  struct SCase {
    int iSignal, iCode;
    // Set where a SEGV_ACCERR comes from running out of stack, which maps to a code of its own.
    bool bOverflow;
    uint32_t uiExpected;
  };
  const SCase cases[] = {
      {SIGSEGV, SEGV_MAPERR, false, 0xC0000005}, {SIGSEGV, SEGV_ACCERR, true, 0xC00000FD},
      {SIGBUS, BUS_ADRALN, false, 0x80000002},   {SIGBUS, BUS_ADRERR, false, 0xC0000006},
      {SIGFPE, FPE_INTDIV, false, 0xC0000094},   {SIGFPE, FPE_INTOVF, false, 0xC0000095},
      {SIGFPE, FPE_FLTDIV, false, 0xC000008E},   {SIGFPE, FPE_FLTOVF, false, 0xC0000091},
      {SIGFPE, FPE_FLTUND, false, 0xC0000093},   {SIGFPE, FPE_FLTRES, false, 0xC000008F},
      {SIGFPE, FPE_FLTINV, false, 0xC0000090},   {SIGFPE, FPE_FLTSUB, false, 0xC000008C},
      {SIGILL, ILL_ILLOPN, false, 0xC000001D},   {SIGILL, ILL_PRVOPC, false, 0xC0000096},
      {SIGTRAP, TRAP_BRKPT, false, 0x80000003},  {SIGTRAP, TRAP_TRACE, false, 0x80000004},
      {SIGABRT, 0, false, 0xC0000025},
  };
  // Signal and si_code are printed on failure, since the codes alone do not say which case failed.
  for (const SCase& c : cases)
    EXPECT_EQ(FaultCodeForSignal(c.iSignal, c.iCode, c.bOverflow), c.uiExpected) << c.iSignal << "/" << c.iCode;
}

TEST(Faults, TranslationIsPerThreadAndReportsThePreviousState) {
  // Relies on no earlier test having enabled translation on the main thread.
  EXPECT_FALSE(IsThreadFaultTranslationOn());
  // Returns the previous state, off here.
  EXPECT_FALSE(EnableThreadFaultTranslation(true));
  EXPECT_TRUE(IsThreadFaultTranslationOn());
  stack_t ss{};
  sigaltstack(nullptr, &ss);
  // Turning translation on also gives the thread an enabled alternate signal stack, so a handler
  // can run after the thread's own stack is exhausted.
  EXPECT_EQ(ss.ss_flags & SS_DISABLE, 0);
  bool bOther = true;
  // Another thread starts with translation off, so the setting is per thread.
  std::thread t([&] { bOther = IsThreadFaultTranslationOn(); });
  t.join();
  EXPECT_FALSE(bOther);
  // Switching off returns true, the state it replaced.
  EXPECT_TRUE(EnableThreadFaultTranslation(false));
  EXPECT_FALSE(IsThreadFaultTranslationOn());
}

}  // namespace
