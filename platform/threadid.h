// Thread ids of this platform: the kernel's thread ids (gettid values), unique among the
// live threads of the system and stable for a thread's lifetime.
#pragma once

#include <cstdint>

using ThreadId = int32_t;
inline constexpr ThreadId kNoThreadId = -1;

// The calling thread's id (cached per thread after the first call).
ThreadId GetCurrentThreadId();

// Names the calling thread for debuggers and /proc (the kernel keeps 15 characters).
void SetCurrentThreadName(const char* pszName);

// True when `id` names a live thread of this process.
bool IsThreadOfThisProcess(ThreadId id);
