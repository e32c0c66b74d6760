// Moves 1 GiB through CSafeStreamBuffer from a writer thread to a reader thread, with the
// copying interface and with the block interface, and compares the throughput with a plain
// memcpy of the same bytes on one thread (ratio >= 0.5 is the goal).
//
//   bench_streambuffer [MiB]   (default 1024)
#include "foundation/streambuffer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Offsets wrap at this size, so a 1 GiB run passes 16 times through the same memory and stays in
// the same pages.
constexpr size_t kWindow = 64u << 20;  // source and destination areas, cycled through
constexpr int32_t kChunk = 64 * 1024;
constexpr int32_t kCapacity = 1048576;  // what the program gives the buffer

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double PlainCopy(const std::vector<uint8_t>& src, std::vector<uint8_t>& dst, uint64_t total) {
  const auto start = std::chrono::steady_clock::now();
  // Copies whole chunks only; every size given in whole MiB is a multiple of 64 KiB, so nothing is
  // left over.
  for (uint64_t done = 0; done < total; done += kChunk) {
    const size_t at = size_t(done % kWindow);
    std::memcpy(dst.data() + at, src.data() + at, kChunk);
  }
  return Seconds(start);
}

double ThroughBuffer(const std::vector<uint8_t>& src, std::vector<uint8_t>& dst, uint64_t total, bool blocks) {
  CSafeStreamBuffer* buffer = CSafeStreamBuffer::Create();
  buffer->SetCapacity(kCapacity);
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    uint64_t done = 0;
    while (done < total) {
      const size_t at = size_t(done % kWindow);
      // The rest of the current 64 KiB chunk, capped by what is left. After a partial move of 1000
      // bytes, at % kChunk is 1000 and n is 64536. A chunk never crosses the window's end, because
      // the window is a multiple of kChunk.
      const int32_t n = int32_t(std::min<uint64_t>(kChunk - (at % kChunk), total - done));
      int32_t moved = 0;
      if (blocks) {
        if (uint8_t* block = buffer->AllocateBlock(n)) {
          std::memcpy(block, src.data() + at, size_t(n));
          // Counted only when the commit succeeds; otherwise the same bytes are tried again.
          if (buffer->CommitBlock(block, n, n)) moved = n;
        }
      } else {
        moved = buffer->Write(src.data() + at, n);
      }
      done += uint64_t(moved);
      // Nothing moved means the buffer had no room, so the reader gets the core.
      if (moved == 0) std::this_thread::yield();
    }
    buffer->EndOfStream();
  });
  uint64_t got = 0;
  while (got < total) {
    const size_t at = size_t(got % kWindow);
    // Same chunking as the writer, so each byte lands at the offset it came from in src.
    const int32_t want = int32_t(std::min<uint64_t>(kChunk - (at % kChunk), total - got));
    int32_t n = 0;
    if (blocks) {
      int32_t size = 0;
      uint8_t* block = buffer->GetBlockToRead(size);
      if (!block) break;
      // A block may hold more than this chunk needs; only n bytes are handed back as read.
      n = std::min(size, want);
      std::memcpy(dst.data() + at, block, size_t(n));
      buffer->ReleaseReadBlock(block, n);
    } else {
      n = buffer->Read(dst.data() + at, 1, want);
      // No bytes means the stream ended early; the count check below then reports the shortfall.
      if (n == 0) break;
    }
    got += uint64_t(n);
  }
  writer.join();
  const double seconds = Seconds(start);
  buffer->Release();
  if (got != total) {
    fprintf(stderr, "only %llu of %llu bytes arrived\n", (unsigned long long)got, (unsigned long long)total);
    exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t total = mib << 20;
  std::vector<uint8_t> src(kWindow), dst(kWindow);
  // Bytes vary along the window, so a byte copied to the wrong offset fails the memcmp.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 2654435761u >> 13);
  // Touches both areas once so the timed copy does not pay for first page faults.
  PlainCopy(src, dst, kWindow);  // touch every page once

  const double plain = PlainCopy(src, dst, total);
  const double copying = ThroughBuffer(src, dst, total, false);
  // Every pass copies the same source to the same offsets, so the first window's worth is the
  // final content.
  if (std::memcmp(src.data(), dst.data(), size_t(std::min<uint64_t>(total, kWindow))) != 0) return 1;
  // Cleared so that the block run has to deliver every byte again.
  std::fill(dst.begin(), dst.end(), 0);
  const double block = ThroughBuffer(src, dst, total, true);
  if (std::memcmp(src.data(), dst.data(), size_t(std::min<uint64_t>(total, kWindow))) != 0) return 1;

  const double gib = double(total) / double(1ull << 30);
  printf("memcpy, one thread:          %7.2f GiB/s\n", gib / plain);
  // Time ratio: memcpy taking 0.1 s against 0.2 s through the buffer gives 0.50, the goal.
  printf("stream buffer, Write/Read:   %7.2f GiB/s  ratio to memcpy %.2f\n", gib / copying, plain / copying);
  printf("stream buffer, blocks:       %7.2f GiB/s  ratio to memcpy %.2f\n", gib / block, plain / block);
  return 0;
}
