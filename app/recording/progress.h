// Progress and cancellation of long work (building a frame index, exporting, digesting).
//
// The caller owns one SProgress and passes its address to the work; a null pointer means
// nobody watches and nobody cancels. The work runs on one thread, the watcher (the window's
// progress bar) on another: every field is atomic and read without a lock.
//
// The contract:
//  - the work adds what it has processed (bytes, as a rule) to iDone as it goes;
//  - the total is set by whoever knows it first: a job made of several steps sets the sum
//    before it starts, a single step sets its own amount only when the total is still 0
//    (SetTotalIfUnknown), so that steps never move the bar backwards;
//  - the work looks at bCancel once per block (every buffer fill or unit) and, when it is
//    set, stops, removes what it had started to write and reports "cancelled" (a result of
//    its own, never a failure message). Work that has already finished stays finished even
//    when the flag comes too late.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

struct SProgress {
  std::atomic<int64_t> iDone{0};
  std::atomic<int64_t> iTotal{0};
  std::atomic<bool> bCancel{false};

  // Ready for a new piece of work: nothing done, total unknown, not cancelled.
  void Reset() {
    iDone.store(0);
    iTotal.store(0);
    bCancel.store(false);
  }
  void SetTotalIfUnknown(int64_t total) {
    int64_t expected = 0;
    iTotal.compare_exchange_strong(expected, std::max<int64_t>(total, 0));
  }
  void Add(int64_t amount) { iDone.fetch_add(amount, std::memory_order_relaxed); }
  void Cancel() { bCancel.store(true); }
  bool Cancelled() const { return bCancel.load(std::memory_order_relaxed); }
  // Parts per `scale` done (0 while the total is unknown), never above `scale`.
  int32_t Fraction(int32_t scale) const {
    const int64_t total = iTotal.load(std::memory_order_relaxed);
    const int64_t done = std::clamp<int64_t>(iDone.load(std::memory_order_relaxed), 0, total);
    return total > 0 ? static_cast<int32_t>(done * scale / total) : 0;
  }
};

// The same operations for an optional watcher.
inline bool ProgressCancelled(const SProgress* pProgress) { return pProgress && pProgress->Cancelled(); }
inline void ProgressAdd(SProgress* pProgress, int64_t amount) {
  if (pProgress) pProgress->Add(amount);
}
inline void ProgressExpect(SProgress* pProgress, int64_t total) {
  if (pProgress) pProgress->SetTotalIfUnknown(total);
}

// How a piece of long work ended. ewoNothing: it ran, but its input held nothing to produce
// (an export of a stream without a picture); nothing was written.
enum EWorkOutcome : int32_t { ewoDone = 0, ewoFailed = 1, ewoCancelled = 2, ewoNothing = 3 };
