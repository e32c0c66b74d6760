// The set-up exports and the fatal-error path: build the report, hand it to the log, write
// the crash report file, ask the user (or pause), and end the process.
#include "statereport/corvane.h"

#include "foundation/logger.h"
#include "foundation/textutil.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/messagequeue.h"
#include "platform/paths.h"
#include "statereport/crashfiles.h"
#include "statereport/registry.h"
#include "statereport/state.h"
#include "statereport/symbols.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "quillonversion.h"

namespace corvane {
namespace {

char g_szAppName[256] = "Unknown Application";
std::atomic<bool> g_bExceptionUI{false};
std::atomic<ThreadId> g_dwMainThreadID{0};
std::atomic<ITextLogger*> g_pExceptionsLog{nullptr};
char16_t g_wszRootFolder[260] = {};
pthread_mutex_t g_settingsMutex = PTHREAD_MUTEX_INITIALIZER;

constexpr int kReportBytes = 4096;
constexpr int kMailBytes = 8192;
char g_szReport[kReportBytes];
char g_szMail[kMailBytes];

// Two fatal errors at the same moment would share the report buffer: the second one
// waits for the first (which normally ends the process). Recursive, so that a fault
// inside the fatal path on the same thread cannot hang it.
pthread_mutex_t g_fatalMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct SExceptionName {
  uint32_t uiCode;
  const char* pszName;
};
constexpr SExceptionName kExceptionNames[] = {
    {0xC0000005, "Access Violation"},
    {0xC000008C, "Array Bounds Exceeded"},
    {0x80000003, "Breakpoint"},
    {0x80000002, "Data Misalignment"},
    {0xC000008D, "Denormal Float operand"},
    {0xC000008E, "Float divided by zero"},
    {0xC000008F, "Inexact float result"},
    {0xC0000090, "Invalid float operation"},
    {0xC0000091, "Float overflow"},
    {0xC0000092, "Float stack overflow"},
    {0xC0000093, "Float underflow"},
    {0xC000001D, "Illegal instruction"},
    {0xC0000006, "Page load error"},
    {0xC0000094, "Integer divided by zero"},
    {0xC0000095, "Integer overflow"},
    {0xC0000026, "Invalid disposition"},
    {0xC0000025, "Noncontinuable exception"},
    {0xC0000096, "Invalid instruction in machine mode"},
    {0x80000004, "Debug Step"},
    {0xC00000FD, "Stack overflow"},
};

// The instruction that raised the exception being reported (set by WinExceptionHandler).
const void* volatile g_pFaultInstruction = nullptr;

// Appends text when it fits in the report buffer.
void Append(int& n, const char* pText, int iLength) {
  if (iLength < 0 || iLength > kReportBytes - n) return;
  std::memcpy(g_szReport + n, pText, static_cast<size_t>(iLength));
  n += iLength;
}

int WriteHeader(const char* pszMessage) {
  int len = std::snprintf(g_szReport, kReportBytes, "%s " QUILLON_VERSION_TEXT "\r\n%s\r\n", g_szAppName,
                          pszMessage ? pszMessage : "");
  if (len < 0) return 0;
  return len < kReportBytes ? len : kReportBytes - 1;  // a message too long is cut
}

void AppendStackTrace(int& n) {
  void* frames[60];
  int count = CaptureStackBackTrace(frames, 60);
  if (count <= 0) {
    Append(n, "No backtrace:\r\n", 15);
    return;
  }
  char name[1000];
  char line[1100];
  for (int i = 0; i < count; ++i) {
    // A return address points after its call: look up the byte before it.
    const char* p = static_cast<const char*>(frames[i]);
    int len;
    // The frame above a signal frame holds the faulting instruction itself (which may be
    // the first byte of its function), not a return address: look that one up as it is.
    const bool bExact = i == 0 || frames[i] == g_pFaultInstruction;
    bool bNamed = (!bExact && FindSymbolName(p - 1, name, sizeof name)) || FindSymbolName(p, name, sizeof name);
    if (bNamed)
      len = std::snprintf(line, sizeof line, "0x%016llX - %s\r\n",
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)), name);
    else
      len = std::snprintf(line, sizeof line, "0x%016llX\r\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    if (len < 0 || len >= static_cast<int>(sizeof line) || len > kReportBytes - n) break;
    Append(n, line, len);
  }
}

void SleepMS(int32_t iSleepTimeMS) {
  CExVarsFrame frame("SlMS");
  EXV_ATTACH(frame, iSleepTimeMS, evtInt);
  SleepMilliseconds(iSleepTimeMS);
}

// Log, file, question or pause, then the end of the process (or, for a worker thread with
// the question on, a quit request to the main thread and a return).
void FinishFatalReport(int n) {
  ITextLogger* pLog = g_pExceptionsLog.load();
  if (LoggerWants(pLog, lsError)) pLog->LogFormat(lsError, "%.*s", n, g_szReport);

  std::string root;
  {
    pthread_mutex_lock(&g_settingsMutex);
    root = WideToUTF8(std::u16string_view(g_wszRootFolder));
    pthread_mutex_unlock(&g_settingsMutex);
  }
  std::string path = BuildCrashReportPath(root, root.empty() ? UserDataFolder() : std::string(), g_szAppName,
                                          LocalTimeNow(), pLog);
  bool bWritten = !path.empty() && WriteCrashReportFile(path, g_szReport, static_cast<size_t>(n));

  const bool bUI = g_bExceptionUI.load();
  EQuestionAnswer answer = EQuestionAnswer::NotAsked;
  if (bUI) answer = AskYesNoQuestion("Program Error", "An error has happened. Send error report?");
  if (answer == EQuestionAnswer::NotAsked) {
    // Nobody could be asked: the report goes to standard error as well.
    ssize_t w = write(STDERR_FILENO, g_szReport, static_cast<size_t>(n));
    (void)w;
    if (bWritten) {
      std::string where = "\nCrash report: " + path + "\n";
      w = write(STDERR_FILENO, where.data(), where.size());
    }
  }
  if (!bUI) {
    SleepMS(1000);
  } else if (answer == EQuestionAnswer::Yes) {
    BuildMailAddress(g_szReport, static_cast<size_t>(n), g_szMail, kMailBytes);
    OpenWithDefaultHandler(g_szMail);
  } else if (answer == EQuestionAnswer::No && bWritten) {
    OpenWithDefaultHandler(path);
  }

  ThreadId main = g_dwMainThreadID.load();
  if (bUI && main != 0 && main != ::GetCurrentThreadId()) {
    PostThreadMessage(main, WM_QUIT, 1, 0);
    return;
  }
  _exit(1);
}

}  // namespace

const char* AppName() { return g_szAppName; }
bool ExceptionUIEnabled() { return g_bExceptionUI.load(); }
ThreadId MainThreadID() { return g_dwMainThreadID.load(); }
ITextLogger* ExceptionsLog() { return g_pExceptionsLog.load(); }
const char16_t* RootFolder() { return g_wszRootFolder; }

}  // namespace corvane

using namespace corvane;

CORVANE_API int32_t SetMainThreadID() {
  ThreadId id = ::GetCurrentThreadId();
  g_dwMainThreadID.store(id);
  return id;
}

CORVANE_API void SetWin32ExceptionAppName(const char* pszName) {
  if (!pszName) return;
  pthread_mutex_lock(&g_settingsMutex);
  std::strncpy(g_szAppName, pszName, sizeof g_szAppName - 1);
  g_szAppName[sizeof g_szAppName - 1] = '\0';
  pthread_mutex_unlock(&g_settingsMutex);
}

CORVANE_API void SetRootExceptionFilesFolder(const char16_t* wszFolder) {
  pthread_mutex_lock(&g_settingsMutex);
  size_t n = 0;
  if (wszFolder)
    while (n < 259 && wszFolder[n]) {
      g_wszRootFolder[n] = wszFolder[n];
      ++n;
    }
  g_wszRootFolder[n] = 0;
  pthread_mutex_unlock(&g_settingsMutex);
}

CORVANE_API ITextLogger* SetExceptionsLog(ITextLogger* pLog) {
  g_pExceptionsLog.store(pLog);
  return pLog;
}

CORVANE_API bool EnableExceptionUI(bool bEnable) {
  g_bExceptionUI.store(bEnable);
  return bEnable;
}

CORVANE_API void FatalProgramError(const char* pszMessage) {
  pthread_mutex_lock(&g_fatalMutex);
  int n = WriteHeader(pszMessage);
  SExVarsFrame** ppCell = CurrentThreadCell();
  if (ppCell && *ppCell) n += WriteExVarsReport(*ppCell, g_szReport + n, kReportBytes - n);
  AppendStackTrace(n);
  FinishFatalReport(n);
  pthread_mutex_unlock(&g_fatalMutex);
}

CORVANE_API void FatalProgramState(const char* pszMessage) {
  pthread_mutex_lock(&g_fatalMutex);
  int n = WriteHeader(pszMessage);
  int all = WriteAllThreadsReport(g_szAppName, g_szReport + n, kReportBytes - n);
  if (all > 0) n += all;
  FinishFatalReport(n);
  pthread_mutex_unlock(&g_fatalMutex);
}

CORVANE_API void WinExceptionHandler(uint32_t uiCode, SExceptionPointers* pPointers) {
  const char* pszName = "Unknown exception";
  for (const SExceptionName& e : kExceptionNames) {
    if (e.uiCode == uiCode) {
      pszName = e.pszName;
      break;
    }
  }
  void* pAddress = (pPointers && pPointers->pExceptionRecord) ? pPointers->pExceptionRecord->pExceptionAddress : nullptr;
  g_pFaultInstruction = pAddress;
  char message[100];
  std::snprintf(message, sizeof message, "%s in 0x%016llX", pszName,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pAddress)));
  FatalProgramError(message);
}
