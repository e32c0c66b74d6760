/*
 * Holds the hook table that the foundation's calls forward to, starting with fallbacks: a
 * thread-local frame cell, a stderr message followed by abort, and a fault note written with
 * write() before _exit. InstallStateReportHooks copies a whole table over it.
 */
#include "foundation/statehooks.h"

#include "foundation/stagevars.h"
#include "platform/faults.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

thread_local SExVarsFrame* t_pFallbackCell = nullptr;

SExVarsFrame** FallbackFrameCell() { return &t_pFallbackCell; }
void FallbackFreeFrameCell() { t_pFallbackCell = nullptr; }

[[noreturn]] void FallbackFatalError(const char* pszMessage) {
  std::fprintf(stderr, "Fatal error: %s\n", pszMessage ? pszMessage : "");
  std::abort();
}

void FallbackFatalState(const char* pszMessage) { FallbackFatalError(pszMessage); }

void FallbackFault(const SFaultInfo& info) {
  // On the signal stack: only async-signal-safe calls, so no stdio here.
  char line[] = "Fatal fault 0x00000000\n";
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) line[13 + i] = kHex[(info.uiCode >> (28 - 4 * i)) & 0xF];
  // sizeof line - 1 leaves out the array's terminating NUL; the result is ignored because the
  // process ends on the next line anyway.
  ssize_t written = write(2, line, sizeof line - 1);
  (void)written;
  // _exit rather than exit, so no atexit handlers or stdio flushing run on the signal stack.
  _exit(1);
}

SStateReportHooks g_hooks{&FallbackFrameCell, &FallbackFreeFrameCell, &FallbackFatalError,
                          &FallbackFatalState, &FallbackFault};

}  // namespace

void InstallStateReportHooks(const SStateReportHooks& hooks) { g_hooks = hooks; }

SExVarsFrame** CurrentExVarsCell() noexcept { return g_hooks.pfnFrameCell(); }
void FreeCurrentExVarsCell() { g_hooks.pfnFreeFrameCell(); }
void RaiseFatalError(const char* pszMessage) { g_hooks.pfnFatalError(pszMessage); }
void RaiseFatalState(const char* pszMessage) { g_hooks.pfnFatalState(pszMessage); }
void RaiseFault(const SFaultInfo& info) { g_hooks.pfnFault(info); }
