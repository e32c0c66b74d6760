// Carries a large volume through CSafeStreamBuffer from a writer thread to a reader thread,
// through both the copying and the block interfaces with random sizes, while a third thread
// clears, pauses and resumes the buffer and ends the stream. Every byte that arrives is
// checked.
//
// The stream is a sequence of 64-byte records: an 8-byte index and 56 bytes derived from it.
// Between two records that arrive with no Clear started in between, the index must go up by
// exactly one with no stray byte between them; after a Clear the reader resynchronises on
// the next valid record (the writer's bytes in flight were discarded, or a write that was
// interrupted by the Clear was made again). How far the stream may move at a resync is
// bounded by what the Clears in between can account for: each drops at most the buffer's
// content and the reader's unfinished call, and an interrupted Write starts its chunk again.
// At the end, after the last Clear, the final record must arrive.
#include "foundation/streambuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRecordBytes = 64;
std::string g_sKind;

// The splitmix64 finaliser: a bijection on 64-bit values that scatters neighbouring inputs.
uint64_t Scatter(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Payload word w of record `index` scatters the pair (index, w), which no other word of the
// stream shares, so no 8-byte word occurs twice anywhere in the stream. Bytes from two places
// of the stream spliced together by a Clear therefore never pass for a record. (A payload
// that runs one generator on from a start derived from the index is not enough: neighbouring
// records then share six of their seven words, one word apart, and a Clear that drops exactly
// 56 bytes leaves a splice that checks as a whole record.)
void MakeRecord(uint64_t index, uint8_t* out) {
  std::memcpy(out, &index, 8);
  for (int w = 1; w < kRecordBytes / 8; ++w) {
    const uint64_t z = Scatter((index * (kRecordBytes / 8) + uint64_t(w)) * 0x9E3779B97F4A7C15ull);
    std::memcpy(out + 8 * w, &z, 8);
  }
}

// The writer's source: record bytes at any stream offset.
struct SRecordSource {
  uint64_t uiCachedIndex = ~0ull;
  uint8_t aRecord[kRecordBytes];
  void Copy(uint64_t offset, uint8_t* out, size_t n) {
    while (n > 0) {
      const uint64_t index = offset / kRecordBytes;
      if (index != uiCachedIndex) {
        MakeRecord(index, aRecord);
        uiCachedIndex = index;
      }
      const size_t at = size_t(offset % kRecordBytes);
      const size_t k = std::min(n, size_t(kRecordBytes) - at);
      std::memcpy(out, aRecord + at, k);
      out += k;
      offset += k;
      n -= k;
    }
  }
};

struct SShared {
  CSafeStreamBuffer* pBuffer = nullptr;
  // A Clear counts as started before it runs and as done after it, so that a fetch can tell
  // whether any Clear overlapped it.
  std::atomic<uint64_t> uiClearsStarted{0};
  std::atomic<uint64_t> uiClearsDone{0};
  std::atomic<uint64_t> uiVerifiedBytes{0};
  std::atomic<bool> bControllerStop{false};
  std::atomic<bool> bControllerStopped{false};
  std::atomic<bool> bWriterFinished{false};
  std::atomic<bool> bReaderGaveUp{false};  // the checker found a fault
  uint64_t uiTargetBytes = 0;
  int32_t iCapacity = 0;
  int32_t iMaxChunk = 0;  // the largest chunk either side moves in one call
  bool bClears = true;  // whether the controller clears the buffer too
  uint32_t uiMaxIdleMicros = 3000;  // the controller's longest pause between disturbances
  uint64_t uiLastIndex = 0;  // written by the writer before bWriterFinished
};

// Parses the reader's bytes into records and checks them.
//
// Every fetched chunk carries the count of Clears finished before its call. A record whose
// bytes were all fetched with no Clear running in between is a piece of one stream: it must be
// exact. If no Clear ran since the fetch that completed the last good record either, it must
// also be the next one. A record whose bytes were fetched across a Clear may be a splice of
// the old stream and the new one that matches by chance in the few bytes that differ, so it
// is never taken; the checker resynchronises on the first record fetched wholly after the
// Clear, and how far the stream moved there must be within what the Clears can account for.
class CRecordChecker {
 public:
  explicit CRecordChecker(SShared& shared) : m_shared(shared) {}

  // A chunk fetched by one call; doneBefore is the count of finished Clears before the call,
  // startedAfter the count of started Clears after it.
  void Feed(const uint8_t* data, size_t n, uint64_t doneBefore, uint64_t startedAfter) {
    m_pending.insert(m_pending.end(), data, data + n);
    m_chunks.push_back({n, doneBefore});
    size_t pos = 0;
    const uint64_t firstNext = m_uiNextIndex;
    const uint64_t skippedBefore = m_uiSkippedTotal;
    uint8_t expected[kRecordBytes];
    while (m_pending.size() - pos >= kRecordBytes && !m_bFailed) {
      uint64_t index;
      std::memcpy(&index, m_pending.data() + pos, 8);
      MakeRecord(index, expected);
      const bool valid = std::memcmp(expected, m_pending.data() + pos, kRecordBytes) == 0;
      // No Clear overlapped the time from the start of the fetch that completed the last
      // good record to the end of this fetch.
      const bool strict = startedAfter == m_uiClearsBeforeLastGood;
      // No Clear overlapped the fetches that delivered this record.
      const bool whole = startedAfter == ClearsDoneBeforeByteAt(pos);
      if (strict ? valid && index == m_uiNextIndex && m_uiSkipped == 0 : valid && whole) {
        if (!strict && !WithinClearReach(index, startedAfter - m_uiClearsBeforeLastGood)) {
          Fail("record " + std::to_string(index) + " after " + std::to_string(m_uiSkipped) + " skipped bytes and " +
               std::to_string(startedAfter - m_uiClearsBeforeLastGood) + " Clears, expected " +
               std::to_string(m_uiNextIndex) + ": not where the Clears can have moved the stream");
          break;
        }
        m_uiNextIndex = index + 1;
        m_uiClearsBeforeLastGood = doneBefore;
        m_uiSkipped = 0;
        pos += kRecordBytes;
        m_uiGoodRecords++;
        m_shared.uiVerifiedBytes.fetch_add(kRecordBytes, std::memory_order_relaxed);
      } else if (!strict) {
        ++pos;  // resynchronise after a Clear
        ++m_uiSkipped;
        ++m_uiSkippedTotal;
      } else {
        std::string failure = "record " + std::to_string(index) + (valid ? " out of order" : " corrupt") +
                              ", expected " + std::to_string(m_uiNextIndex) + " after " +
                              std::to_string(m_uiSkipped) + " skipped bytes";
        MakeRecord(m_uiNextIndex, expected);
        for (int j = 0; j < kRecordBytes; ++j)
          if (expected[j] != m_pending[pos + size_t(j)])
            failure += " [" + std::to_string(j) + "]=" + std::to_string(m_pending[pos + size_t(j)]) + "/" +
                       std::to_string(expected[j]);
        Fail(failure + " in a chunk of " + std::to_string(n) + " bytes at " + std::to_string(pos) + " of " +
             std::to_string(m_pending.size()) + " pending");
      }
    }
    Consume(pos);
    m_history.push_back("[n=" + std::to_string(n) + " db=" + std::to_string(doneBefore) + " sa=" + std::to_string(startedAfter) +
                        " next " + std::to_string(firstNext) + "->" + std::to_string(m_uiNextIndex) + " skip " +
                        std::to_string(m_uiSkippedTotal - skippedBefore) + " pend " + std::to_string(m_pending.size()) + " " + g_sKind + "]");
    if (m_history.size() > 12) m_history.erase(m_history.begin());
    if (m_bFailed && !m_bHistoryShown) {
      m_bHistoryShown = true;
      for (auto& h : m_history) m_sFailure += h;
    }
  }

  bool Failed() const { return m_bFailed; }
  const std::string& Failure() const { return m_sFailure; }
  uint64_t NextIndex() const { return m_uiNextIndex; }
  size_t PendingBytes() const { return m_pending.size(); }
  uint64_t GoodRecords() const { return m_uiGoodRecords; }
  uint64_t SkippedBytes() const { return m_uiSkippedTotal; }

 private:
  struct SChunk {
    size_t uiBytes;       // still pending
    uint64_t uiClearsDone;  // Clears finished before the call that fetched it
  };

  void Fail(const std::string& failure) {
    m_bFailed = true;
    m_sFailure = failure;
  }

  uint64_t ClearsDoneBeforeByteAt(size_t pos) const {
    for (const SChunk& chunk : m_chunks) {
      if (pos < chunk.uiBytes) return chunk.uiClearsDone;
      pos -= chunk.uiBytes;
    }
    return m_chunks.back().uiClearsDone;
  }

  void Consume(size_t bytes) {
    m_pending.erase(m_pending.begin(), m_pending.begin() + long(bytes));
    while (bytes > 0) {
      const size_t k = std::min(bytes, m_chunks.front().uiBytes);
      m_chunks.front().uiBytes -= k;
      bytes -= k;
      if (m_chunks.front().uiBytes == 0) m_chunks.pop_front();
    }
  }

  // Whether a resync after `clears` Clears may land on record `index`. From the end of the last
  // good record the stream moved by the bytes skipped since (each delivered once, in order)
  // plus one cut per Clear. A cut drops at most the buffer's content and what the reader's
  // unfinished call had taken; it goes back at most by the chunk of a Write that the Clear
  // interrupted and that starts again from its beginning.
  bool WithinClearReach(uint64_t index, uint64_t clears) const {
    const int64_t moved = (int64_t(index) - int64_t(m_uiNextIndex)) * kRecordBytes;
    const int64_t skipped = int64_t(m_uiSkipped);
    const int64_t cuts = int64_t(clears);
    return moved <= skipped + cuts * (m_shared.iCapacity + m_shared.iMaxChunk) &&
           moved >= skipped - cuts * m_shared.iMaxChunk;
  }

  SShared& m_shared;
  std::vector<uint8_t> m_pending;
  std::deque<SChunk> m_chunks;  // where each pending byte came from
  uint64_t m_uiNextIndex = 0;
  uint64_t m_uiClearsBeforeLastGood = 0;
  uint64_t m_uiSkipped = 0;
  uint64_t m_uiSkippedTotal = 0;
  uint64_t m_uiGoodRecords = 0;
  bool m_bFailed = false;
  std::string m_sFailure;
  std::vector<std::string> m_history;
  bool m_bHistoryShown = false;
};

void WriterThread(SShared& shared, uint32_t seed, int32_t maxChunk) {
  std::mt19937 rng(seed);
  SRecordSource source;
  std::vector<uint8_t> scratch(size_t(maxChunk) + kRecordBytes);
  CSafeStreamBuffer* buffer = shared.pBuffer;
  uint64_t cursor = 0;
  uint64_t end = UINT64_MAX;  // set to a record boundary once enough has been verified
  auto chunkSize = [&] {
    const int32_t limit = rng() % 4 == 0 ? maxChunk : std::max(1, maxChunk / 16);
    return int32_t(1 + rng() % uint32_t(limit));
  };
  while (cursor < end && !shared.bReaderGaveUp.load()) {
    if (end == UINT64_MAX && (shared.uiVerifiedBytes.load(std::memory_order_relaxed) >= shared.uiTargetBytes ||
                              shared.bReaderGaveUp.load())) {
      // Enough has arrived: stop the disturbances, wait until the last one is over, then
      // write a tail that must arrive whole. A reader's call that began before the last Clear
      // may still return up to one chunk of it; the records after that are fetched wholly
      // after the Clear, where the reader resynchronises and then checks strictly.
      shared.bControllerStop = true;
      while (!shared.bControllerStopped.load()) std::this_thread::yield();
      if (shared.bReaderGaveUp.load()) break;
      end = (cursor / kRecordBytes + 2 + uint64_t(maxChunk) / kRecordBytes + 1) * kRecordBytes;
    }
    int32_t n = int32_t(std::min<uint64_t>(uint64_t(chunkSize()), end - cursor));
    int32_t moved = 0;
    switch (rng() % 3) {
      case 0: {  // copying interface
        source.Copy(cursor, scratch.data(), size_t(n));
        moved = buffer->Write(scratch.data(), n);
        break;
      }
      case 1:
      case 2: {  // block interface: fill in place, commit all or part of it
        n = std::min(n, buffer->GetCapacity());
        uint8_t* block = buffer->AllocateBlock(n);
        if (!block) break;
        const int32_t committed = (rng() % 2) ? n : int32_t(1 + rng() % uint32_t(n));
        source.Copy(cursor, block, size_t(committed));
        const bool ok = (rng() % 4 == 0 && committed == n) ? buffer->CommitTransfer(block, committed)
                                                           : buffer->CommitBlock(block, committed, n);
        if (ok) moved = committed;
        break;
      }
    }
    cursor += uint64_t(moved);
    if (moved == 0) std::this_thread::yield();  // full, paused or cleared under the block
  }
  shared.uiLastIndex = end / kRecordBytes - 1;
  shared.bControllerStop = true;  // also when the reader gave up early
}

void ControllerThread(SShared& shared, uint32_t seed) {
  std::mt19937 rng(seed);
  CSafeStreamBuffer* buffer = shared.pBuffer;
  while (!shared.bControllerStop.load()) {
    std::this_thread::sleep_for(std::chrono::microseconds(100 + rng() % shared.uiMaxIdleMicros));
    // Let at least one record through between two disturbances, however slow the build is,
    // so that the checker keeps finding whole records between Clears.
    const uint64_t verified = shared.uiVerifiedBytes.load();
    while (shared.uiVerifiedBytes.load() == verified && !shared.bControllerStop.load()) std::this_thread::yield();
    if (shared.bControllerStop.load()) break;
    switch (shared.bClears ? rng() % 4 : 1) {
      case 0:
        shared.uiClearsStarted.fetch_add(1);
        buffer->Clear();
        shared.uiClearsDone.fetch_add(1);
        break;
      case 1:
      case 2:
        buffer->PauseReaders();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
        buffer->ResumeReaders();
        break;
      case 3:
        // End of stream in the middle: the reader drains and finds no more data until the
        // next Clear starts a new stream.
        buffer->EndOfStream();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1000));
        shared.uiClearsStarted.fetch_add(1);
        buffer->Clear();
        shared.uiClearsDone.fetch_add(1);
        break;
    }
  }
  buffer->ResumeReaders();
  shared.bControllerStopped = true;
}

void ReaderThread(SShared& shared, uint32_t seed, int32_t maxChunk, CRecordChecker& checker) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> local(static_cast<size_t>(maxChunk));
  CSafeStreamBuffer* buffer = shared.pBuffer;
  while (!checker.Failed()) {
    const uint64_t before = shared.uiClearsDone.load();
    size_t got = 0;
    if (rng() % 2 == 0) {
      const int32_t maximum = int32_t(1 + rng() % uint32_t(maxChunk));
      const int32_t minimum = int32_t(rng() % uint32_t(maximum + 1));
      got = size_t(buffer->Read(local.data(), minimum, maximum));
      g_sKind = "R" + std::to_string(minimum) + "/" + std::to_string(maximum);
    } else {
      int32_t size = 0;
      uint8_t* block = buffer->GetBlockToRead(size);
      if (block && size > 0) {
        const int32_t n = std::min(size, int32_t(1 + rng() % uint32_t(maxChunk)));
        // Look at the bytes in place, keep them only if the release succeeds; a refused
        // release (cleared under the block) leaves them unread.
        std::memcpy(local.data(), block, size_t(n));
        if (buffer->ReleaseReadBlock(block, n)) got = size_t(n);
        g_sKind = "B" + std::to_string(size) + "/" + std::to_string(n);
      }
    }
    const uint64_t after = shared.uiClearsStarted.load();
    if (got > 0) {
      checker.Feed(local.data(), got, before, after);
      continue;
    }
    if (shared.bWriterFinished.load() && !buffer->HasMoreData()) break;
    std::this_thread::yield();
  }
  if (checker.Failed()) shared.bReaderGaveUp = true;
}

struct SRun {
  int32_t iCapacity;
  uint64_t uiBytes;
  uint32_t uiSeed;
  bool bClears;
  uint32_t uiMaxIdleMicros;
};

void RunTransfer(const SRun& run) {
  SShared shared;
  shared.pBuffer = CSafeStreamBuffer::Create();
  ASSERT_TRUE(shared.pBuffer->SetCapacity(run.iCapacity));
  shared.uiTargetBytes = run.uiBytes;
  shared.bClears = run.bClears;
  shared.uiMaxIdleMicros = run.uiMaxIdleMicros;
  const int32_t maxChunk = std::max(1, std::min(run.iCapacity, 256 * 1024));
  shared.iCapacity = run.iCapacity;
  shared.iMaxChunk = maxChunk;
  CRecordChecker checker(shared);

  std::thread reader(ReaderThread, std::ref(shared), run.uiSeed + 1, maxChunk, std::ref(checker));
  std::thread controller(ControllerThread, std::ref(shared), run.uiSeed + 2);
  std::thread writer([&] {
    WriterThread(shared, run.uiSeed + 3, maxChunk);
    controller.join();  // no Clear may follow the final end of stream
    shared.pBuffer->EndOfStream();
    shared.bWriterFinished = true;
  });
  writer.join();
  reader.join();

  EXPECT_FALSE(checker.Failed()) << checker.Failure();
  EXPECT_GE(shared.uiVerifiedBytes.load(), run.uiBytes);
  EXPECT_EQ(checker.NextIndex(), shared.uiLastIndex + 1);
  EXPECT_EQ(checker.PendingBytes(), 0u);
  EXPECT_EQ(shared.pBuffer->GetUsedBytes(), 0);
  printf("capacity %d: %llu MiB verified in %llu records, %llu Clears, %llu bytes skipped after Clears\n",
         run.iCapacity, (unsigned long long)(shared.uiVerifiedBytes.load() >> 20),
         (unsigned long long)checker.GoodRecords(), (unsigned long long)shared.uiClearsStarted.load(),
         (unsigned long long)checker.SkippedBytes());
  EXPECT_EQ(shared.pBuffer->Release(), 0);
}

uint64_t VolumeBytes() {
  const char* mib = getenv("QUILLON_STREAM_TEST_MIB");
  const uint64_t value = mib ? strtoull(mib, nullptr, 10) : 64;
  return (value > 0 ? value : 64) << 20;
}

// Small capacities reach the full, wrap and early-wrap states all the time. Each carries its
// share with every disturbance, Clear included, and once more with pauses and resumes only,
// where every record is held to strict order; the large one carries the volume with every
// disturbance.
TEST(StreamBufferStress, SmallCapacities) {
  const uint64_t bytes = std::max<uint64_t>(VolumeBytes() / 1024, 1 << 18);
  for (int32_t capacity : {7, 64, 4099}) {
    for (bool clears : {true, false}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + (clears ? ", every disturbance" : ", pauses only"));
      RunTransfer({capacity, bytes, uint32_t(capacity) + (clears ? 0u : 1000u), clears, 500});
    }
  }
}

TEST(StreamBufferStress, CarriesTheVolume) { RunTransfer({1048576 + 13, VolumeBytes(), 99, true, 3000}); }

}  // namespace
