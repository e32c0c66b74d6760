// The exported interface of the state report library (libcorvane.so). Plain types only:
// narrow text is UTF-8, wide text is UTF-16. Every export is extern "C"; these twelve are
// the library's only exported functions.
#pragma once

#include "foundation/stagevars.h"

#include <cstddef>
#include <cstdint>

#define CORVANE_API extern "C" __attribute__((visibility("default")))

class ITextLogger;

// What the fault translator hands to WinExceptionHandler: the exception code of the
// table below ("Access Violation" 0xC0000005, ...) and the address of the faulting
// instruction (for an access violation, the data address is in pFaultAddress).
struct SExceptionRecord {
  uint32_t uiExceptionCode;
  uint32_t uiExceptionFlags;
  SExceptionRecord* pNestedRecord;  // always null here
  void* pExceptionAddress;          // the instruction that failed
  void* pFaultAddress;              // the data address of a memory fault, else null
};

struct SExceptionPointers {
  SExceptionRecord* pExceptionRecord;
  void* pContextRecord;  // the signal's ucontext_t, or null
};

// Exception codes (the names a report uses are in WinExceptionHandler's table).
enum : uint32_t {
  kExceptionAccessViolation = 0xC0000005,
  kExceptionArrayBoundsExceeded = 0xC000008C,
  kExceptionBreakpoint = 0x80000003,
  kExceptionDatatypeMisalignment = 0x80000002,
  kExceptionFltDenormalOperand = 0xC000008D,
  kExceptionFltDivideByZero = 0xC000008E,
  kExceptionFltInexactResult = 0xC000008F,
  kExceptionFltInvalidOperation = 0xC0000090,
  kExceptionFltOverflow = 0xC0000091,
  kExceptionFltStackCheck = 0xC0000092,
  kExceptionFltUnderflow = 0xC0000093,
  kExceptionIllegalInstruction = 0xC000001D,
  kExceptionInPageError = 0xC0000006,
  kExceptionIntDivideByZero = 0xC0000094,
  kExceptionIntOverflow = 0xC0000095,
  kExceptionInvalidDisposition = 0xC0000026,
  kExceptionNoncontinuableException = 0xC0000025,
  kExceptionPrivInstruction = 0xC0000096,
  kExceptionSingleStep = 0x80000004,
  kExceptionStackOverflow = 0xC00000FD,
};

// The calling thread's stage-frame cell, created (and the thread registered) on first use.
CORVANE_API SExVarsFrame** GetAllocExVarsStorage();
// Unregisters the calling thread and frees its cell; nothing happens without a cell.
CORVANE_API void FreeThreadExVarsStorage();
// Records the calling thread as the main thread; returns its id.
CORVANE_API int32_t SetMainThreadID();
// The application name of reports (at most 255 bytes kept); null is ignored.
CORVANE_API void SetWin32ExceptionAppName(const char* pszName);
// Root folder of crash report files (at most 259 code units kept); null or empty: none.
CORVANE_API void SetRootExceptionFilesFolder(const char16_t* wszFolder);
// The log that receives every fatal report (severity Error); returns the pointer.
CORVANE_API ITextLogger* SetExceptionsLog(ITextLogger* pLog);
// Turns the "Program Error" question on or off; returns the value.
CORVANE_API bool EnableExceptionUI(bool bEnable);
// Names the exception ("<name> in 0x<address>") and raises FatalProgramError with it.
CORVANE_API void WinExceptionHandler(uint32_t uiCode, SExceptionPointers* pPointers);
// Fatal report of the calling thread: header, message, stage frames, native stack trace.
// Ends the process, except when the UI is on, a main thread is set and the caller is
// another thread: then the main thread is asked to quit (exit code 1) and the call returns.
CORVANE_API void FatalProgramError(const char* pszMessage);
// As FatalProgramError, with the stage frames of every registered thread and no stack trace.
CORVANE_API void FatalProgramState(const char* pszMessage);
// All-threads report into the buffer; returns the bytes written (0 without a registry).
CORVANE_API int WriteThreadsStateReport(char* pBuffer, int iCapacity);
// The main thread's report into the buffer; returns the bytes written (0 without a registry).
CORVANE_API int WriteMainThreadStateReport(char* pBuffer, int iCapacity);
