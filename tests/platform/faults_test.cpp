// Real faults in child processes: each one reaches our handler with its exception code.
#include "platform/faults.h"
#include "statereport/childprocess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void PrintAndLeave(const SFaultInfo& info) {
  std::fprintf(stderr, "code=%08X signal=%d fault=%p instr=%s\n", info.uiCode, info.iSignal, info.pFaultAddress,
               info.pInstruction ? "yes" : "no");
  std::fflush(stderr);
  _exit(0);
}

// Recurses until the stack runs out (the depth test keeps the compiler from seeing an
// endless recursion).
volatile int g_iLimit = 1 << 30;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth > g_iLimit) return 0;
  return Recurse(depth + 1) + pad[0];
}

volatile int g_iZero = 0;

struct SFaultCase {
  const char* pszWhat;
  void (*pFault)();
  std::string strExpected;
};

TEST(FaultTranslation, EachFaultArrivesWithItsCode) {
  const SFaultCase cases[] = {
      {"null write", [] { *static_cast<volatile int*>(nullptr) = 1; }, "code=C0000005 signal=11 fault=(nil) instr=yes"},
      {"integer division by zero", [] { g_iZero = 10 / g_iZero; }, "code=C0000094 signal=8"},
      {"abort", [] { abort(); }, "code=C0000025 signal=6"},
      {"trap instruction", [] { __builtin_trap(); }, "code=C000001D signal=4"},
      {"stack overflow", [] { Recurse(0); }, "code=C00000FD signal=11"},
  };
  for (const SFaultCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    SChildResult r = RunInChild([&] {
      InstallFaultHandler(&PrintAndLeave);
      EnableThreadFaultTranslation(true);
      c.pFault();
      _exit(9);
    });
    EXPECT_TRUE(r.bExited);
    EXPECT_EQ(r.iExitCode, 0);
    EXPECT_EQ(r.strStderr.rfind(c.strExpected, 0), 0u) << r.strStderr;
  }
}

TEST(FaultTranslation, ThreadsWithoutTranslationGetThePreviousHandling) {
  // No earlier handler: the default action ends the process with the signal.
  SChildResult r = RunInChild([] {
    InstallFaultHandler(&PrintAndLeave);
    *static_cast<volatile int*>(nullptr) = 1;
  });
  EXPECT_FALSE(r.bExited);
  EXPECT_EQ(r.iSignal, SIGSEGV);

  // An earlier handler (another module's, say) gets the signal.
  r = RunInChild([] {
    struct sigaction sa {};
    sa.sa_handler = [](int) { _exit(42); };
    sigaction(SIGSEGV, &sa, nullptr);
    InstallFaultHandler(&PrintAndLeave);
    EnableThreadFaultTranslation(true);
    EnableThreadFaultTranslation(false);
    *static_cast<volatile int*>(nullptr) = 1;
  });
  EXPECT_TRUE(r.bExited);
  EXPECT_EQ(r.iExitCode, 42);
}

}  // namespace
