/*
 * Reads the monotonic clock in nanoseconds and sleeps for whole milliseconds, yielding the
 * processor once instead when asked for zero or less.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

int64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepMilliseconds(int32_t iMilliseconds) {
  if (iMilliseconds <= 0) {
    sched_yield();
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{iMilliseconds / 1000, static_cast<long>(iMilliseconds % 1000) * 1000000};
  // A signal may wake us early: sleep the remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
