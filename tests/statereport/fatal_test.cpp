// Fatal reports end the process: every case runs in a child process and the test reads
// the crash report file, the exit code and standard error.
#include "foundation/threads.h"
#include "platform/messagequeue.h"
#include "common/capturelogger.h"
#include "statereport/childprocess.h"
#include "statereport/binding.h"
#include "statereport/corvane.h"
#include "statereport/crashfile.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <string>

namespace fs = std::filesystem;

// Named functions the stack trace must show (kept out of line).
extern "C++" __attribute__((noinline)) void RaiseFatalInnerFunction(const char* pszMessage) {
  // The empty volatile asm after the call keeps the call from being the last instruction, so this
  // function's frame stays in the stack trace.
  FatalProgramError(pszMessage);
  asm volatile("");
}

namespace {

// Each byte becomes one UTF-16 unit, which suits the ASCII temporary paths.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Writes every logged line to standard error with its severity.
class CStderrLogger : public CCaptureLogger {
 public:
  // Lines are printed to standard error instead of stored, so the parent can read them after the
  // child has ended.
  void Log(ELogSeverity eSeverity, const char* pszText) override {
    std::fprintf(stderr, "LOG%d<%s>\n", static_cast<int>(eSeverity), pszText);
  }
};

class FatalReport : public ::testing::Test {
 protected:
  // Every test gets a fresh folder, and TearDown deletes it together with every crash file written
  // below it.
  void SetUp() override {
    char dir[] = "/tmp/quillon-fatal-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_folder = dir;
  }
  void TearDown() override { fs::remove_all(m_folder); }

  // Runs body in a child whose crash reports go below the root folder (or, with
  // bUseRoot false, below the application-data folder <folder>/data).
  SChildResult Run(const std::function<void()>& body, bool bUseRoot = true) {
    // The times taken before and after the child bound the seconds that the crash file's dated
    // path may carry.
    m_tBefore = time(nullptr);
    std::string folder = m_folder;
    SChildResult r = RunInChild([&] {
      // These settings are made inside the child, so they end with it and never reach the test
      // process.
      SetWin32ExceptionAppName("Fatal Test");
      EnableExceptionUI(false);
      if (bUseRoot) {
        SetRootExceptionFilesFolder(Wide(folder + "/root/").c_str());
      } else {
        // With no root folder, the report goes below the application-data folder named by
        // XDG_DATA_HOME.
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
      }
      body();
    });
    m_tAfter = time(nullptr);
    return r;
  }

  // The one crash file below `sub`, which must sit in the dated tree.
  std::string OnlyCrashFile(const std::string& sub) {
    // The test expects exactly one file, and its relative path must be one of the dated paths
    // between the two recorded times.
    auto files = FindCrashFiles(m_folder + "/" + sub);
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return std::string();
    auto dated = DatedPathsBetween(m_tBefore, m_tAfter);
    EXPECT_NE(std::find(dated.begin(), dated.end(), files[0].strRelativePath), dated.end())
        << files[0].strRelativePath;
    return files[0].strText;
  }

  std::string m_folder;
  time_t m_tBefore = 0, m_tAfter = 0;
};

TEST_F(FatalReport, ErrorWritesHeaderMessageFramesAndNamedStackTrace) {
  auto start = std::chrono::steady_clock::now();
  // The frames are pushed outer first. The report lists them innermost first, after the message.
  SChildResult r = Run([] {
    const char* szStage = "raising";
    int32_t iValue = 1234;
    CExVarsFrame outer("T::Outer");
    EXV_ATTACH(outer, szStage, evtString);
    CExVarsFrame inner("T::Inner");
    EXV_ATTACH(inner, iValue, evtInt);
    RaiseFatalInnerFunction("Something broke: 42");
  });
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.bExited);
  EXPECT_EQ(r.iExitCode, 1);
  // The report pauses a second before the process ends.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));

  std::string text = OnlyCrashFile("root");
  // An integer is written with thousands separators (1234 becomes 1,234), a string is quoted, and
  // every line ends in CR LF.
  const std::string head =
      "Fatal Test 6.5.0.1\r\nSomething broke: 42\r\nT::Inner iValue=1,234\r\nT::Outer szStage=\"raising\"\r\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  std::string trace = text.substr(head.size());
  // The trace starts with a 16-digit hexadecimal address. A symbol name, when known, follows after
  // " - ".
  EXPECT_TRUE(std::regex_search(trace, std::regex("^0x[0-9A-F]{16}( - [^\r\n]+)?\r\n")));
  EXPECT_TRUE(std::regex_search(trace, std::regex("\r\n0x[0-9A-F]{16} - RaiseFatalInnerFunction\\(char const\\*\\)\r\n")))
      << trace;
  EXPECT_NE(trace.find(" - FatalProgramError\r\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.back(), '\n');
  // Nobody was asked: the report went to standard error as well.
  EXPECT_NE(r.strStderr.find(head), std::string::npos);
}

TEST_F(FatalReport, WithoutRootFolderTheFileGoesBelowTheApplicationData) {
  SChildResult r = Run([] { FatalProgramError("no root"); }, false);
  EXPECT_EQ(r.iExitCode, 1);
  // This folder is the one the report is expected under when XDG_DATA_HOME points at
  // <folder>/data.
  std::string text = OnlyCrashFile("data/KOV/Crash Reports/Fatal Test");
  // A thread that never pushed a frame: header, message, then the stack trace.
  EXPECT_TRUE(std::regex_search(text, std::regex("^Fatal Test 6\\.5\\.0\\.1\r\nno root\r\n0x[0-9A-F]{16}")));
}

TEST_F(FatalReport, ExceptionsLogGetsTheWholeReportAsError) {
  SChildResult r = Run([] {
    static CStderrLogger log;
    SetExceptionsLog(&log);
    FatalProgramError("logged");
  });
  EXPECT_EQ(r.iExitCode, 1);
  std::string text = OnlyCrashFile("root");
  // The whole file text must appear as one log line with severity value 3.
  EXPECT_NE(r.strStderr.find("LOG3<" + text + ">"), std::string::npos) << r.strStderr;
}

// The worker holds its frame until main reports. The regex accepts the two thread blocks in either
// order, each between lines of equals signs.
TEST_F(FatalReport, StateReportListsEveryThreadWithoutStackTrace) {
  SChildResult r = Run([] {
    CEvent ready, release;
    std::thread worker([&] {
      int32_t iCount = 5;
      CExVarsFrame frame("W::Run");
      EXV_ATTACH(frame, iCount, evtInt);
      ready.Set();
      release.Wait(-1);
    });
    ready.Wait(-1);
    CExVarsFrame frame("M::Main");
    // The report is raised while the worker is still waiting on release.
    FatalProgramState("State check");
    worker.join();
  });
  EXPECT_EQ(r.iExitCode, 1);
  std::string text = OnlyCrashFile("root");
  EXPECT_TRUE(std::regex_match(text, std::regex("Fatal Test 6\\.5\\.0\\.1\r\nState check\r\n"
                                                "Fatal Test: Application Threads \\(2\\)\r\n=+\r\n"
                                                "(Thread [0-9]+\r\n(TSM::PASR\r\nM::Main|W::Run iCount=5)\r\n=+\r\n){2}")))
      << text;
  EXPECT_NE(text.find("M::Main"), std::string::npos);
  EXPECT_NE(text.find("W::Run"), std::string::npos);
}

TEST_F(FatalReport, ExceptionCodesAreNamed) {
  struct SCase {
    uint32_t uiCode;
    std::string strExpected;
  };
  // Every code is given the same address 0x1234, which the report prints as 16 hexadecimal digits.
  const SCase cases[] = {
      {0xC0000005, "Access Violation in 0x0000000000001234"},
      {0xC0000094, "Integer divided by zero in 0x0000000000001234"},
      {0xC00000FD, "Stack overflow in 0x0000000000001234"},
      {0x80000004, "Debug Step in 0x0000000000001234"},
      {0xE06D7363, "Unknown exception in 0x0000000000001234"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.strExpected);
    SChildResult r = Run([&] {
      SExceptionRecord record{c.uiCode, 0, nullptr, reinterpret_cast<void*>(0x1234), nullptr};
      SExceptionPointers pointers{&record, nullptr};
      WinExceptionHandler(c.uiCode, &pointers);
    });
    EXPECT_EQ(r.iExitCode, 1);
    std::string text = OnlyCrashFile("root");
    EXPECT_EQ(text.substr(0, 20 + c.strExpected.size() + 2), "Fatal Test 6.5.0.1\r\n" + c.strExpected + "\r\n");
    // The root folder is cleared after each case, so the next case's OnlyCrashFile finds only its
    // own file.
    fs::remove_all(m_folder + "/root");
  }
}

// Because the pointer is volatile, it is read at run time, so the write through it stays a real
// store to null.
int* volatile g_pNowhere = nullptr;

// Out of line, so that the frame records are complete in memory before the fault.
__attribute__((noinline)) void WriteThrough(int* p) {
  *p = 1;
  // This asm, like the one in RaiseFatalInnerFunction, keeps the function from ending in a bare
  // store.
  asm volatile("");
}

// This thread attaches a frame and then writes through the null pointer.
class CCrashingThread : public CSimpleThread {
 public:
  uint32_t ThreadMain(void*) override {
    int32_t iStep = 3;
    CExVarsFrame frame("CT::Run");
    EXV_ATTACH(frame, iStep, evtInt);
    WriteThrough(g_pNowhere);
    return 0;
  }
};

TEST_F(FatalReport, NullPointerWriteOnAWorkerIsAnAccessViolation) {
  SChildResult r = Run([] {
    CCrashingThread thread;
    thread.Create("Crasher");
    thread.Wait(-1);
    _exit(7);  // not reached: the fault ends the process
  });
  // The fault does not end the child by a signal. The handler writes the report and exits with
  // code 1.
  EXPECT_TRUE(r.bExited);
  EXPECT_EQ(r.iExitCode, 1);
  std::string text = OnlyCrashFile("root");
  // Below the thread's own frame comes one that carries the thread name given to Create and its
  // ID, whose digits may have thousands separators.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^Fatal Test 6\\.5\\.0\\.1\r\nAccess Violation in 0x[0-9A-F]{16}\r\n"
                       "CT::Run iStep=3\r\nWin32 Thread Main szThreadName=\"Crasher\" dwThreadID=[0-9,]+\r\n")))
      << text;
  EXPECT_NE(text.find(" - (anonymous namespace)::WriteThrough(int*)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" - (anonymous namespace)::CCrashingThread::ThreadMain(void*)\r\n"), std::string::npos) << text;
}

// The limit is volatile and huge, so the recursion cannot be cut short at compile time and runs
// until the stack is exhausted.
volatile int g_iDepthLimit = 1 << 30;
__attribute__((noinline)) int Deeper(int iDepth) {
  // Each call takes a 256-byte volatile buffer, so the stack runs out sooner. Adding pad[0] after
  // the recursive call keeps it from being a tail call.
  volatile char pad[256];
  pad[0] = static_cast<char>(iDepth);
  if (iDepth > g_iDepthLimit) return 0;
  return Deeper(iDepth + 1) + pad[0];
}

class COverflowingThread : public CSimpleThread {
 public:
  // OT::Run carries no variables, so its line in the report is the bare name.
  uint32_t ThreadMain(void*) override {
    CExVarsFrame frame("OT::Run");
    return static_cast<uint32_t>(Deeper(0));
  }
};

TEST_F(FatalReport, StackOverflowOnAWorkerIsReported) {
  SChildResult r = Run([] {
    COverflowingThread thread;
    thread.Create("Deep");
    thread.Wait(-1);
    _exit(7);
  });
  EXPECT_EQ(r.iExitCode, 1);
  std::string text = OnlyCrashFile("root");
  EXPECT_TRUE(std::regex_search(text, std::regex("^Fatal Test 6\\.5\\.0\\.1\r\nStack overflow in 0x[0-9A-F]{16}\r\n"
                                                 "OT::Run\r\nWin32 Thread Main szThreadName=\"Deep\"")))
      << text.substr(0, 400);
  EXPECT_NE(text.find(" - (anonymous namespace)::Deeper(int)\r\n"), std::string::npos);
}

TEST_F(FatalReport, WorkerWithQuestionOnAsksTheMainThreadToQuit) {
  // No display: the question is not shown (answer No), the report goes to standard error,
  // and the worker's call returns after posting the quit message to the main thread.
  SChildResult r = Run([] {
    // Reporting is set up in the child only, before the worker starts.
    InitStateReporting("Fatal Test", true, true);
    class CWorker : public CSimpleThread {
     public:
      uint32_t ThreadMain(void*) override {
        FatalProgramError("worker failed");
        return 5;  // the call came back
      }
    } worker;
    worker.Create("Worker");
    SThreadMessage message{};
    // GetThreadMessage returns false for the quit message. That message must carry wParam 1, and
    // exit code 5 shows the worker's call came back.
    bool bOrdinary = GetThreadMessage(&message);
    worker.Wait(-1);
    bool ok = !bOrdinary && message.uiMessage == WM_QUIT && message.wParam == 1 && worker.GetExitCode() == 5;
    // _exit hands the result to the parent without running the child's destructors or atexit
    // handlers.
    _exit(ok ? 0 : 3);
  });
  EXPECT_TRUE(r.bExited);
  EXPECT_EQ(r.iExitCode, 0);
  EXPECT_NE(r.strStderr.find("Fatal Test 6.5.0.1\r\nworker failed\r\n"), std::string::npos);
  // The result is not used. The call is made only for its checks that exactly one dated crash file
  // was written.
  OnlyCrashFile("root");
}

}  // namespace
