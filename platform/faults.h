// Turning processor faults and aborts into calls of a handler of ours.
//
// The signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGABRT are caught on an
// alternate signal stack (so that a stack overflow can still be reported) and mapped to
// the exception codes the reports name (SIGSEGV -> 0xC0000005 "Access Violation", integer
// SIGFPE -> 0xC0000094 "Integer divided by zero", an overflowing stack -> 0xC00000FD
// "Stack overflow", ...). Only threads that turned handling on are translated; a fault on
// another thread goes to whatever handled the signal before (in the end the default
// action). Each module of the process may install its own handler: a module that does
// not translate the faulting thread passes the signal on to the one installed before it.
#pragma once

#include <cstdint>

struct SFaultInfo {
  uint32_t uiCode;            // exception code
  int iSignal;                // the signal number
  void* pInstruction;         // the instruction that failed (from the signal context)
  void* pFaultAddress;        // the data address of a memory fault, else null
  void* pContext;             // the signal's ucontext_t
};

// Called on the faulting thread, on its alternate stack. If it returns, the thread cannot
// go on: it waits (kFaultReturnGraceMS) for the process to end by other means, e.g. the
// main thread quitting, and then ends the process with exit code 1.
using FaultHandler = void (*)(const SFaultInfo& info);
inline constexpr int kFaultReturnGraceMS = 10000;

// Installs the process-wide signal handlers of this module (once) and sets the handler.
void InstallFaultHandler(FaultHandler pHandler);

// Turns translation on or off for the calling thread; returns the previous state. On
// gives the thread an alternate signal stack (the previous one is restored when turned
// off). A thread that ends with translation on gets its stack freed by a thread-exit
// routine.
bool EnableThreadFaultTranslation(bool bEnable);
bool IsThreadFaultTranslationOn();

// The exception code for a signal and its si_code; bStackOverflow marks a SIGSEGV in the
// guard area below the thread's stack.
uint32_t FaultCodeForSignal(int iSignal, int iSignalCode, bool bStackOverflow);
