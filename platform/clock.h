// Monotonic time and sleeping.
#pragma once

#include <cstdint>

// Nanoseconds of the monotonic clock (not related to the wall clock).
int64_t MonotonicNanoseconds();
// Microseconds and milliseconds of the same clock.
inline int64_t MonotonicMicroseconds() { return MonotonicNanoseconds() / 1000; }
inline int64_t MonotonicMilliseconds() { return MonotonicNanoseconds() / 1000000; }
// Sleeps at least iMilliseconds (0 or less: gives up the processor once).
void SleepMilliseconds(int32_t iMilliseconds);
