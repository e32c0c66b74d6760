#include "platform/faults.h"

#include "platform/clock.h"
#include "platform/module.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The fatal-report path formats text, walks stage frames, captures and names a stack
// trace and writes a file, all on the alternate stack: give it room (instrumented builds
// use larger frames).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kAltStackBytes = 1024 * 1024;
#else
constexpr size_t kAltStackBytes = 256 * 1024;
#endif

std::atomic<FaultHandler> g_pHandler{nullptr};
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_bInstalled{false};
pthread_mutex_t g_installMutex = PTHREAD_MUTEX_INITIALIZER;

// Per thread: whether faults are translated, the alternate stack we gave the thread, the
// one it had before, and the bounds of its own stack (to tell a stack overflow).
struct SThreadFaultState {
  bool bOn = false;
  void* pAltStack = nullptr;
  stack_t previous{};
  uintptr_t uStackLow = 0;
  uintptr_t uStackHigh = 0;
  ~SThreadFaultState();
};

void FreeAltStack(SThreadFaultState& s) {
  if (!s.pAltStack) return;
  stack_t current{};
  sigaltstack(nullptr, &current);
  if (current.ss_sp == s.pAltStack) {
    stack_t restore = s.previous;
    if (restore.ss_sp == nullptr) restore.ss_flags = SS_DISABLE;
    sigaltstack(&restore, nullptr);
  }
  munmap(s.pAltStack, kAltStackBytes);
  s.pAltStack = nullptr;
}

SThreadFaultState::~SThreadFaultState() { FreeAltStack(*this); }

thread_local SThreadFaultState t_state;

int SignalIndex(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

void* InstructionOf(void* pContext) {
#if defined(__x86_64__)
  if (pContext) return reinterpret_cast<void*>(static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (pContext) return reinterpret_cast<void*>(static_cast<ucontext_t*>(pContext)->uc_mcontext.pc);
#endif
  return nullptr;
}

// Hands the signal to whoever had it before us.
void PassOn(int sig, siginfo_t* info, void* context) {
  int i = SignalIndex(sig);
  const struct sigaction& prev = g_previous[i];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // The default action: restore it; a processor fault comes back at once when we return
  // (and now ends the process), an abort is raised again by abort itself.
  signal(sig, SIG_DFL);
  if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL) raise(sig);
}

void OnSignal(int sig, siginfo_t* info, void* context) {
  int savedErrno = errno;
  FaultHandler handler = g_pHandler.load();
  if (!t_state.bOn || !handler) {
    PassOn(sig, info, context);
    errno = savedErrno;
    return;
  }
  // A fault inside the report itself must not loop: the next one takes the default way.
  t_state.bOn = false;
  bool bOverflow = false;
  uintptr_t fault = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  if (sig == SIGSEGV && t_state.uStackLow) {
    // The guard pages lie just below the lowest usable stack address.
    constexpr uintptr_t kGuardReach = 1024 * 1024;
    bOverflow = fault < t_state.uStackLow + 4096 && fault + kGuardReach >= t_state.uStackLow;
  }
  SFaultInfo fi;
  fi.uiCode = FaultCodeForSignal(sig, info ? info->si_code : 0, bOverflow);
  fi.iSignal = sig;
  fi.pInstruction = InstructionOf(context);
  fi.pFaultAddress = (sig == SIGSEGV || sig == SIGBUS) ? info->si_addr : nullptr;
  fi.pContext = context;
  handler(fi);
  // The handler came back: this thread cannot resume at the fault. Let the process end
  // by other means (the main thread was asked to quit), then end it ourselves.
  SleepMilliseconds(kFaultReturnGraceMS);
  _exit(1);
}

void RecordStackBounds(SThreadFaultState& s) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    s.uStackLow = reinterpret_cast<uintptr_t>(addr);
    s.uStackHigh = s.uStackLow + size;
  }
  pthread_attr_destroy(&attr);
}

}  // namespace

uint32_t FaultCodeForSignal(int iSignal, int iSignalCode, bool bStackOverflow) {
  switch (iSignal) {
    case SIGSEGV:
      return bStackOverflow ? 0xC00000FD : 0xC0000005;
    case SIGBUS:
      return iSignalCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGFPE:
      switch (iSignalCode) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;  // FPE_FLTINV and anything else
      }
    case SIGILL:
      return (iSignalCode == ILL_PRVOPC || iSignalCode == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
    case SIGTRAP:
      return iSignalCode == TRAP_TRACE ? 0x80000004 : 0x80000003;
    case SIGABRT:
      // abort(): the program cannot go on from there.
      return 0xC0000025;
    default:
      return 0;
  }
}

void InstallFaultHandler(FaultHandler pHandler) {
  PinThisModule();  // the process keeps a pointer to OnSignal of this module
  g_pHandler.store(pHandler);
  pthread_mutex_lock(&g_installMutex);
  if (!g_bInstalled.load()) {
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_sigaction = OnSignal;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      sigaction(kSignals[i], &sa, &g_previous[i]);
    }
    g_bInstalled.store(true);
  }
  pthread_mutex_unlock(&g_installMutex);
}

bool EnableThreadFaultTranslation(bool bEnable) {
  SThreadFaultState& s = t_state;  // first touch outside a signal handler
  bool bPrevious = s.bOn;
  if (bEnable && !s.bOn) {
    if (!s.pAltStack) {
      void* p = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (p != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = p;
        ss.ss_size = kAltStackBytes;
        ss.ss_flags = 0;
        if (sigaltstack(&ss, &s.previous) == 0) {
          s.pAltStack = p;
        } else {
          munmap(p, kAltStackBytes);
        }
      }
    }
    if (!s.uStackLow) RecordStackBounds(s);
    s.bOn = true;
  } else if (!bEnable && s.bOn) {
    s.bOn = false;
    FreeAltStack(s);
  }
  return bPrevious;
}

bool IsThreadFaultTranslationOn() { return t_state.bOn; }
