// Misuse of a mutex that the fatal reports catch; each case runs in a child process.
#include "foundation/threads.h"
#include "platform/messagequeue.h"
#include "statereport/childprocess.h"
#include "statereport/binding.h"
#include "statereport/corvane.h"
#include "statereport/crashfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder as the crash file root. The misuse itself runs in a
// child, so the fatal report ends only that process.
class MutexMisuse : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quillon-mutex-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_folder = dir;
  }
  void TearDown() override { fs::remove_all(m_folder); }

  SChildResult Run(const std::function<void()>& body) {
    std::string folder = m_folder;
    return RunInChild([&] {
      SetWin32ExceptionAppName("Mutex Test");
      EnableExceptionUI(false);
      // The narrow path is widened byte by byte, which carries the ASCII names mkdtemp produces.
      std::u16string root(folder.begin(), folder.end());
      SetRootExceptionFilesFolder(root.c_str());
      body();
    });
  }

  std::string CrashText() {
    auto files = FindCrashFiles(m_folder);
    // Exactly one crash file is expected per child; with none, an empty text is returned.
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : files[0].strText;
  }

  std::string m_folder;
};

TEST_F(MutexMisuse, UnlockFromAnotherThreadIsFatal) {
  SChildResult r = Run([] {
    CMutex mutex;
    mutex.Lock();
    std::thread other([&] { mutex.Unlock(); });
    other.join();
    _exit(7);  // not reached
  });
  EXPECT_TRUE(r.bExited);
  // The child ends with exit code 1 from the fatal report, not the 7 after the join.
  EXPECT_EQ(r.iExitCode, 1);
  std::string text = CrashText();
  // The text starts with the app name and version line, then the failed condition. The call site
  // appears further down.
  EXPECT_EQ(text.rfind("Mutex Test 6.5.0.1\r\nm_dwLockingThreadID == ::GetCurrentThreadId()\r\n", 0), 0u) << text;
  EXPECT_NE(text.find(" - CMutex::Unlock()\r\n"), std::string::npos) << text;
}

TEST_F(MutexMisuse, ForeignUnlockThatReturnsLeavesTheMutexToItsOwner) {
  // With the question on and a main thread set, the report returns on the other thread.
  SChildResult r = Run([] {
    InitStateReporting("Mutex Test", false, true);
    CMutex mutex;
    mutex.Lock();
    std::thread other([&] { mutex.Unlock(); });
    other.join();
    bool ok = mutex.GetLockCount() == 1 && mutex.GetLockingThreadID() == ::GetCurrentThreadId();
    mutex.Unlock();
    // The owner can still unlock, which clears the count and the owner id.
    ok = ok && mutex.GetLockCount() == 0 && mutex.GetLockingThreadID() == kNoThreadId;
    SThreadMessage message{};
    // The returned report leaves a WM_QUIT with wParam 1 on the main thread's queue.
    ok = ok && PeekThreadMessage(&message) && message.uiMessage == WM_QUIT && message.wParam == 1;
    _exit(ok ? 0 : 3);
  });
  EXPECT_TRUE(r.bExited);
  EXPECT_EQ(r.iExitCode, 0);
}

TEST_F(MutexMisuse, DestroyingAHeldMutexReportsEveryThread) {
  SChildResult r = Run([] {
    CExVarsFrame frame("MT::Drop");
    auto* mutex = new CMutex;
    mutex->Lock();
    mutex->Lock();
    delete mutex;
    _exit(7);  // not reached
  });
  EXPECT_TRUE(r.bExited);
  EXPECT_EQ(r.iExitCode, 1);
  std::string text = CrashText();
  // Destroying a mutex held twice reports the count and the holding thread, then a full threads
  // report with the frame pushed in the child.
  EXPECT_TRUE(std::regex_match(text, std::regex("Mutex Test 6\\.5\\.0\\.1\r\nMutex is locked \\(2\\) by thread [0-9]+\r\n"
                                                "Mutex Test: Application Threads \\(1\\)\r\n=+\r\n"
                                                "Thread [0-9]+\r\nTSM::PASR\r\nMT::Drop\r\n=+\r\n")))
      << text;
}

}  // namespace
