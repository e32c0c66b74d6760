// Whether the processor has the SHA extensions, and the SSE4.1 and SSSE3 instructions the
// round code around them uses. SHA-1 and SHA-256 each ask once and then take the
// instruction rounds or the portable ones.
#pragma once

#if defined(__x86_64__)
#include <cpuid.h>

inline bool ProcessorHasShaRounds() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse41 = c & (1u << 19), ssse3 = c & (1u << 9);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse41 && ssse3 && (b & (1u << 29));
}
#endif
