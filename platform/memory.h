// Memory readability tests: report writers read frames of other threads and values behind
// pointers that may be stale; every read is tested first.
#pragma once

#include <cstddef>

// True when stBytes bytes at p can be read now (tested by asking the kernel to copy them
// from our own process, which fails with EFAULT on unreadable memory). A zero size is
// readable; null never is.
bool IsReadable(const void* p, size_t stBytes);

// Copies up to stBytes readable bytes at p into pOut, stopping at the first unreadable
// byte; returns the number of bytes copied.
size_t ReadReadable(const void* p, void* pOut, size_t stBytes);
