// The foundation on its own, without a state report library, and with a table of hooks
// installed by the program: frames hang from the right cell and fatal errors reach someone.
#include "foundation/stagevars.h"
#include "foundation/statehooks.h"
#include "foundation/threads.h"
#include "statereport/childprocess.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string InnermostReport() {
  SExVarsFrame** cell = CurrentExVarsCell();
  if (cell == nullptr || *cell == nullptr) return {};
  char buffer[512];
  const int n = WriteExVarsReport(*cell, buffer, sizeof buffer);
  return std::string(buffer, static_cast<size_t>(n));
}

// A foreign unlock is a broken invariant: the foundation raises a fatal error.
void UnlockFromAnotherThread() {
  CMutex mutex;
  mutex.Lock(-1);
  std::thread([&] { mutex.Unlock(); }).join();
}

TEST(StateHooks, WithoutALibraryFramesHangFromACellOfEachThread) {
  CExVarsFrame outer("MAIN::Out");
  int iValue = 7;
  EXV_ATTACH(outer, iValue, evtInt);
  std::string otherThread;
  std::thread([&] {
    CExVarsFrame inner("WORK::In");
    otherThread = InnermostReport();
  }).join();
  EXPECT_NE(otherThread.find("WORK::In"), std::string::npos) << otherThread;
  EXPECT_EQ(otherThread.find("MAIN::Out"), std::string::npos) << "another thread's frame leaked in";
  const std::string mine = InnermostReport();
  EXPECT_NE(mine.find("MAIN::Out"), std::string::npos) << mine;
  EXPECT_NE(mine.find("iValue=7"), std::string::npos) << mine;
  outer.Pop();
  EXPECT_EQ(InnermostReport(), "");
}

TEST(StateHooks, WithoutALibraryAFatalErrorIsSaidAndEndsTheProcess) {
  const SChildResult r = RunInChild(&UnlockFromAnotherThread);
  EXPECT_FALSE(r.bExited && r.iExitCode == 0) << "the broken invariant went unnoticed";
  EXPECT_NE(r.strStderr.find("Fatal error: m_dwLockingThreadID == ::GetCurrentThreadId()"), std::string::npos)
      << r.strStderr;
}

// What an installed table sees: its own cell for every frame, and the fatal message.
thread_local SExVarsFrame* t_pHookCell = nullptr;
int g_iCellCalls = 0;
std::vector<std::string> g_fatalMessages;

TEST(StateHooks, AnInstalledTableReceivesCellsAndFatalErrors) {
  const SChildResult r = RunInChild([] {
    InstallStateReportHooks({[]() -> SExVarsFrame** {
                               ++g_iCellCalls;
                               return &t_pHookCell;
                             },
                             [] { t_pHookCell = nullptr; },
                             [](const char* m) { g_fatalMessages.push_back(std::string("error: ") + m); },
                             [](const char* m) { g_fatalMessages.push_back(std::string("state: ") + m); },
                             [](const SFaultInfo&) {}});
    {
      CExVarsFrame frame("HOOK::Fr");
      if (t_pHookCell != frame.Frame() || g_iCellCalls == 0) _exit(3);
    }
    if (t_pHookCell != nullptr) _exit(4);
    // The report returns here (as when another thread ends the process): the unlock is
    // left undone and the program goes on.
    g_fatalMessages.clear();
    {
      CMutex mutex;
      mutex.Lock(-1);
      std::thread([&] { mutex.Unlock(); }).join();
      mutex.Unlock();
    }
    if (g_fatalMessages.size() != 1 || g_fatalMessages[0] != "error: m_dwLockingThreadID == ::GetCurrentThreadId()")
      _exit(5);
    _exit(0);
  });
  EXPECT_TRUE(r.bExited) << r.strStderr;
  EXPECT_EQ(r.iExitCode, 0) << r.strStderr;
}

}  // namespace
