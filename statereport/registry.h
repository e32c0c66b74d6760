// The per-thread stage-frame cells and the registry of the threads that have one.
#pragma once

#include "foundation/stagevars.h"
#include "platform/threadid.h"

namespace corvane {

// The calling thread's cell, or null when the thread has none (nothing is made).
SExVarsFrame** CurrentThreadCell();

// All-threads report and one thread's block; both lock the registry. -1: no registry.
int WriteAllThreadsReport(const char* pszAppName, char* pBuffer, int iCapacity);
int WriteOneThreadReport(ThreadId id, char* pBuffer, int iCapacity);

// Number of registered threads (0 without a registry).
int RegisteredThreadCount();

}  // namespace corvane
