// The exported interface of the state report library (libcorvane.so). Plain types only:
// narrow text is UTF-8, wide text is UTF-16. Every export is extern "C".
#pragma once

#include "foundation/stagevars.h"

#include <cstddef>
#include <cstdint>

#define CORVANE_API extern "C" __attribute__((visibility("default")))

class ITextLogger;

// The remaining exports (SetExceptionsLog, WinExceptionHandler, the fatal-error and report
// functions) are declared below by the library's own implementation.
CORVANE_API SExVarsFrame** GetAllocExVarsStorage();
CORVANE_API void FreeThreadExVarsStorage();
