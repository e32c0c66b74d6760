// CSafeStreamBuffer: positions, wrap rules, block interface, pause, end of stream, Clear.
#include "foundation/streambuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <vector>
#include <string>
#include <thread>

namespace {

class StreamBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pBuffer = CSafeStreamBuffer::Create();
    ASSERT_TRUE(m_pBuffer->SetCapacity(8));
  }
  void TearDown() override { EXPECT_EQ(m_pBuffer->Release(), 0); }

  int32_t Put(const std::string& s) { return m_pBuffer->Write(s.data(), int32_t(s.size())); }
  std::string Take(int32_t maximum, int32_t minimum = 0) {
    std::string out(size_t(maximum), '\0');
    out.resize(size_t(m_pBuffer->Read(out.data(), minimum, maximum)));
    return out;
  }
  // Sets both positions to `at` with the buffer empty.
  void EmptyAt(int32_t at) {
    const std::string filler(size_t(at), '.');
    ASSERT_EQ(Put(filler), at);
    ASSERT_EQ(Take(at), filler);
  }
  uint8_t* Storage() {
    // The start of the storage, as the block interface hands it out on an empty buffer.
    m_pBuffer->Clear();
    return m_pBuffer->AllocateBlock(1);
  }

  // A thread that resumes the readers after 50 ms and says so in `resumed` first.
  std::thread ResumeLater(std::atomic<bool>& resumed) {
    return std::thread([this, &resumed] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      resumed = true;
      m_pBuffer->ResumeReaders();
    });
  }

  CSafeStreamBuffer* m_pBuffer = nullptr;
};

TEST_F(StreamBufferTest, WritesWhatFits) {
  EXPECT_EQ(m_pBuffer->GetFreeBytes(), 8);
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 0);
  EXPECT_EQ(Put("0123456789"), 8);
  EXPECT_EQ(m_pBuffer->GetFreeBytes(), 0);
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 8);
  EXPECT_EQ(Put("x"), 0);
  EXPECT_EQ(Take(3), "012");
  EXPECT_EQ(m_pBuffer->GetFreeBytes(), 3);
  EXPECT_EQ(Put("abcd"), 3);  // wraps around the end
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 8);
  EXPECT_EQ(Take(20), "34567abc");
  EXPECT_EQ(m_pBuffer->GetTotalWritten(), 11);
  EXPECT_EQ(m_pBuffer->GetTotalRead(), 11);
}

TEST_F(StreamBufferTest, ReadWithoutMinimumNeverWaits) {
  EXPECT_EQ(Take(4, 0), "");
  EXPECT_EQ(Put("ab"), 2);
  EXPECT_EQ(Take(4, 0), "ab");
  EXPECT_EQ(m_pBuffer->Read(nullptr, 0, 0), 0);
}

TEST_F(StreamBufferTest, ReadWithMinimumWaitsForWriter) {
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wrote = true;
    Put("xyz");
  });
  EXPECT_EQ(Take(8, 2), "xyz");
  EXPECT_TRUE(wrote);
  writer.join();
}

TEST_F(StreamBufferTest, ReadWithMinimumCollectsSeveralWrites) {
  std::thread writer([&] {
    for (char c : std::string("abcdef")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      while (m_pBuffer->Write(&c, 1) == 0) std::this_thread::yield();
    }
  });
  std::string got = Take(6, 6);
  EXPECT_EQ(got, "abcdef");
  writer.join();
}

TEST_F(StreamBufferTest, EndOfStreamWakesWaitingReader) {
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_pBuffer->EndOfStream();
  });
  EXPECT_EQ(Take(8, 1), "");
  ender.join();
  EXPECT_FALSE(m_pBuffer->HasMoreData());
}

TEST_F(StreamBufferTest, EndOfStreamDrainsRemainingData) {
  EXPECT_EQ(Put("abc"), 3);
  m_pBuffer->EndOfStream();
  EXPECT_TRUE(m_pBuffer->HasMoreData());
  EXPECT_EQ(Take(2, 2), "ab");
  EXPECT_TRUE(m_pBuffer->HasMoreData());
  EXPECT_EQ(Take(8, 8), "c");  // returns less than the minimum: the stream ended
  EXPECT_FALSE(m_pBuffer->HasMoreData());
  EXPECT_EQ(Take(8, 8), "");
  int32_t size = -1;
  EXPECT_EQ(m_pBuffer->GetBlockToRead(size), nullptr);
  EXPECT_EQ(size, 0);
  m_pBuffer->Clear();  // end of stream lasts until Clear
  EXPECT_TRUE(m_pBuffer->HasMoreData());
}

TEST_F(StreamBufferTest, PauseStopsWritersAndBlocks) {
  EXPECT_EQ(Put("ab"), 2);
  m_pBuffer->PauseReaders();
  EXPECT_TRUE(m_pBuffer->IsPaused());
  EXPECT_EQ(Put("cd"), 0);
  EXPECT_EQ(m_pBuffer->AllocateBlock(2), nullptr);
  EXPECT_EQ(Take(4, 0), "");  // data is there but held back
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 2);

  std::atomic<bool> resumed{false};
  std::thread resumer = ResumeLater(resumed);
  EXPECT_EQ(Take(4, 1), "ab");  // waits for the resume
  EXPECT_TRUE(resumed);
  resumer.join();
  EXPECT_EQ(Put("cd"), 2);
  EXPECT_NE(m_pBuffer->AllocateBlock(2), nullptr);
}

TEST_F(StreamBufferTest, PausedBlockReaderWaitsForResume) {
  EXPECT_EQ(Put("abc"), 3);
  m_pBuffer->PauseReaders();
  std::thread resumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_pBuffer->ResumeReaders();
  });
  int32_t size = 0;
  uint8_t* block = m_pBuffer->GetBlockToRead(size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size_t(size)), "abc");
  resumer.join();
  // A pause that comes while the block is being consumed does not refuse its release:
  // otherwise the reader would be handed the same bytes again after the resume.
  m_pBuffer->PauseReaders();
  EXPECT_TRUE(m_pBuffer->ReleaseReadBlock(block, 3));
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 0);
  EXPECT_EQ(m_pBuffer->GetTotalRead(), 3);
  m_pBuffer->ResumeReaders();
  EXPECT_EQ(Put("de"), 2);
  block = m_pBuffer->GetBlockToRead(size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size_t(size)), "de");
}

// End of stream with data held back by a pause is not the end: readers of both kinds wait
// for the resume, get the rest, and only then hear the end.
TEST_F(StreamBufferTest, PausedReaderIsNotToldTheEndWhileDataRemains) {
  for (const bool blockReader : {false, true}) {
    SCOPED_TRACE(blockReader ? "block reader" : "copying reader");
    m_pBuffer->Clear();
    EXPECT_EQ(Put("abc"), 3);
    m_pBuffer->PauseReaders();
    m_pBuffer->EndOfStream();
    std::atomic<bool> resumed{false};
    std::thread resumer = ResumeLater(resumed);
    if (blockReader) {
      int32_t size = 0;
      uint8_t* block = m_pBuffer->GetBlockToRead(size);
      EXPECT_TRUE(resumed);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size_t(size)), "abc");
      EXPECT_TRUE(m_pBuffer->ReleaseReadBlock(block, size));
      EXPECT_EQ(m_pBuffer->GetBlockToRead(size), nullptr);
      EXPECT_EQ(size, 0);
    } else {
      EXPECT_EQ(Take(8, 3), "abc");
      EXPECT_TRUE(resumed);
      EXPECT_EQ(Take(8, 8), "");
    }
    resumer.join();
    EXPECT_FALSE(m_pBuffer->HasMoreData());
  }
}

// Even an empty buffer is not at its end while paused: the end comes with the resume.
TEST_F(StreamBufferTest, EndOfEmptyPausedStreamComesWithTheResume) {
  m_pBuffer->PauseReaders();
  m_pBuffer->EndOfStream();
  std::atomic<bool> resumed{false};
  std::thread resumer = ResumeLater(resumed);
  int32_t size = -1;
  EXPECT_EQ(m_pBuffer->GetBlockToRead(size), nullptr);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(size, 0);
  resumer.join();
}

TEST_F(StreamBufferTest, ClearEmptiesEverything) {
  EXPECT_EQ(Put("abcdef"), 6);
  EXPECT_EQ(Take(2), "ab");
  m_pBuffer->PauseReaders();
  m_pBuffer->EndOfStream();
  m_pBuffer->Clear();
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 0);
  EXPECT_EQ(m_pBuffer->GetFreeBytes(), 8);
  EXPECT_EQ(m_pBuffer->GetTotalWritten(), 0);
  EXPECT_EQ(m_pBuffer->GetTotalRead(), 0);
  EXPECT_FALSE(m_pBuffer->IsPaused());
  EXPECT_FALSE(m_pBuffer->IsEndOfStream());
  EXPECT_EQ(Put("12345678"), 8);
  EXPECT_EQ(Take(8), "12345678");
}

TEST_F(StreamBufferTest, BlockReleasedAfterClearIsRefused) {
  EXPECT_EQ(Put("abcd"), 4);
  int32_t size = 0;
  uint8_t* block = m_pBuffer->GetBlockToRead(size);
  ASSERT_EQ(size, 4);
  m_pBuffer->Clear();
  // The reader may still be reading the old block in place: the writer keeps out of it
  // until the reader lets it go.
  EXPECT_EQ(Put("wxyz"), 0);
  EXPECT_FALSE(m_pBuffer->ReleaseReadBlock(block, 2));
  EXPECT_EQ(Put("wxyz"), 4);
  EXPECT_EQ(Take(8), "wxyz");
}

TEST_F(StreamBufferTest, BlockCommittedAfterClearIsRefused) {
  uint8_t* block = m_pBuffer->AllocateBlock(4);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcd", 4);
  m_pBuffer->Clear();
  EXPECT_FALSE(m_pBuffer->CommitBlock(block, 4, 4));
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 0);
}

// The three AllocateBlock cases of a capacity-8 buffer.
TEST_F(StreamBufferTest, AllocateBlockNeedsRoomBeforeTheReader) {
  EXPECT_EQ(Put("01234567"), 8);  // full, write position back at 0
  EXPECT_EQ(Take(7), "0123456");  // read position 7
  EXPECT_EQ(Put("abcde"), 5);     // write position 5
  EXPECT_EQ(m_pBuffer->AllocateBlock(6), nullptr);  // 7 - 5 = 2 bytes only
  EXPECT_NE(m_pBuffer->AllocateBlock(2), nullptr);
  EXPECT_EQ(Take(8), "7abcde");
}

TEST_F(StreamBufferTest, AllocateBlockOnEmptyBufferRestartsAtZero) {
  uint8_t* start = Storage();
  EmptyAt(3);
  uint8_t* block = m_pBuffer->AllocateBlock(6);
  EXPECT_EQ(block, start);
  EXPECT_EQ(m_pBuffer->GetFreeBytes(), 8);
  std::memcpy(block, "ABCDEF", 6);
  EXPECT_TRUE(m_pBuffer->CommitBlock(block, 6, 6));
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 6);
  EXPECT_EQ(Take(8), "ABCDEF");
}

TEST_F(StreamBufferTest, AllocateBlockAtTheStartWrapsEarly) {
  for (int32_t committed : {6, 4}) {
    uint8_t* start = Storage();
    EmptyAt(6);
    uint8_t* block = m_pBuffer->AllocateBlock(6);
    EXPECT_EQ(block, start);
    EXPECT_EQ(m_pBuffer->GetFreeBytes(), 8);  // nothing moved
    std::memcpy(block, "ABCDEF", 6);
    ASSERT_TRUE(m_pBuffer->CommitBlock(block, committed, 6));
    EXPECT_EQ(m_pBuffer->GetUsedBytes(), committed);
    // With all six bytes committed both positions stand at 6, the buffer is full, and the
    // reader has to leave the empty rest of its lap behind.
    EXPECT_EQ(Take(8, committed), std::string("ABCDEF").substr(0, size_t(committed)));
    EXPECT_EQ(m_pBuffer->GetUsedBytes(), 0);
  }
}

TEST_F(StreamBufferTest, EarlyWrapEndsTheReadersLapAtTheOldWritePosition) {
  uint8_t* start = Storage();
  m_pBuffer->Clear();
  EXPECT_EQ(Put("abcdefg"), 7);
  EXPECT_EQ(Take(4), "abcd");  // read 4, write 7
  uint8_t* block = m_pBuffer->AllocateBlock(3);
  ASSERT_EQ(block, start);  // only one byte left at the end
  std::memcpy(block, "XYZ", 3);
  ASSERT_TRUE(m_pBuffer->CommitBlock(block, 3, 3));
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 6);  // efg up to the data end 7, then XYZ
  int32_t size = 0;
  uint8_t* rd = m_pBuffer->GetBlockToRead(size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rd), size_t(size)), "efg");
  EXPECT_TRUE(m_pBuffer->ReleaseReadBlock(rd, 3));
  rd = m_pBuffer->GetBlockToRead(size);
  EXPECT_EQ(rd, start);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rd), size_t(size)), "XYZ");
  EXPECT_TRUE(m_pBuffer->ReleaseReadBlock(rd, 3));
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 0);
}

TEST_F(StreamBufferTest, CommitBlockChecks) {
  uint8_t* block = m_pBuffer->AllocateBlock(4);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(m_pBuffer->CommitBlock(block, 0, 4));  // nothing
  EXPECT_FALSE(m_pBuffer->CommitBlock(block, 5, 4));
  EXPECT_FALSE(m_pBuffer->CommitBlock(block, -1, 4));
  EXPECT_FALSE(m_pBuffer->CommitBlock(block, 4, 9));
  EXPECT_FALSE(m_pBuffer->CommitBlock(block + 1, 2, 4));
  EXPECT_EQ(m_pBuffer->AllocateBlock(0), nullptr);
  EXPECT_EQ(m_pBuffer->AllocateBlock(9), nullptr);
  std::memcpy(block, "abcd", 4);
  EXPECT_TRUE(m_pBuffer->CommitBlock(block, 2, 4));
  EXPECT_EQ(m_pBuffer->GetTotalWritten(), 2);
  EXPECT_EQ(Take(8), "ab");
}

// Releasing a whole block that ends at the write position empties the buffer; it must not
// turn into a wrap that makes old bytes readable again.
TEST_F(StreamBufferTest, ReleasingUpToTheWriterEmptiesTheBuffer) {
  EXPECT_EQ(Put("abcde"), 5);
  int32_t size = 0;
  uint8_t* rd = m_pBuffer->GetBlockToRead(size);
  ASSERT_EQ(size, 5);
  EXPECT_FALSE(m_pBuffer->ReleaseReadBlock(rd, 6));
  EXPECT_FALSE(m_pBuffer->ReleaseReadBlock(rd + 1, 1));
  EXPECT_TRUE(m_pBuffer->ReleaseReadBlock(rd, 5));
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 0);
  EXPECT_EQ(Take(8), "");
  EXPECT_EQ(m_pBuffer->GetTotalRead(), 5);
  EXPECT_EQ(Put("123"), 3);
  EXPECT_EQ(Take(8), "123");
}

TEST_F(StreamBufferTest, CommitTransferReadsAndWrites) {
  uint8_t* start = Storage();
  m_pBuffer->Clear();
  EXPECT_FALSE(m_pBuffer->CommitTransfer(start, 0));
  EXPECT_FALSE(m_pBuffer->CommitTransfer(start + 3, 2));  // neither position
  // A write at the write position.
  std::memcpy(start, "abcdef", 6);
  EXPECT_TRUE(m_pBuffer->CommitTransfer(start, 6));
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 6);
  EXPECT_FALSE(m_pBuffer->CommitTransfer(start + 6, 3));  // only 2 free at the end
  // A read at the read position.
  EXPECT_TRUE(m_pBuffer->CommitTransfer(start, 4));
  EXPECT_EQ(Take(8), "ef");
  // An early-wrapping write at the start: the reader's lap ends at the old write position.
  EXPECT_EQ(Put("g"), 1);  // read 6, write 7
  std::memcpy(start, "XYZ", 3);
  EXPECT_FALSE(m_pBuffer->CommitTransfer(start, 7));  // the reader is at 6
  EXPECT_TRUE(m_pBuffer->CommitTransfer(start, 3));
  EXPECT_EQ(m_pBuffer->GetUsedBytes(), 4);
  // An early-wrapping read: the reader leaves "g" behind and consumes from the start.
  EXPECT_TRUE(m_pBuffer->CommitTransfer(start, 2));
  EXPECT_EQ(Take(8), "Z");
  EXPECT_EQ(m_pBuffer->GetTotalRead(), 9);
}

TEST_F(StreamBufferTest, CapacityChanges) {
  EXPECT_TRUE(m_pBuffer->SetCapacity(8));
  EXPECT_EQ(Put("abcde"), 5);
  EXPECT_FALSE(m_pBuffer->SetCapacity(4));  // below the data end
  EXPECT_TRUE(m_pBuffer->SetCapacity(16));  // keeps the data
  EXPECT_EQ(m_pBuffer->GetFreeBytes(), 11);
  uint8_t external[32];
  EXPECT_FALSE(m_pBuffer->UseExternalBuffer(external, 3));
  EXPECT_TRUE(m_pBuffer->UseExternalBuffer(external, 32));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(external), 5), "abcde");
  EXPECT_EQ(Put("f"), 1);
  EXPECT_EQ(external[5], 'f');
  EXPECT_EQ(Take(8), "abcdef");
  EXPECT_TRUE(m_pBuffer->SetCapacity(8));  // back to owned storage; the external one stays ours
}

TEST(StreamBufferRefCount, LivesWhileReferenced) {
  CSafeStreamBuffer* buffer = CSafeStreamBuffer::Create();
  IStreamReader* reader = buffer;
  IStreamWriter* writer = buffer;
  EXPECT_EQ(writer->AddRef(), 2);
  EXPECT_EQ(reader->AddRef(), 3);
  EXPECT_EQ(buffer->Release(), 2);
  EXPECT_EQ(reader->Release(), 1);
  EXPECT_EQ(writer->Release(), 0);  // deleted here; the sanitizer build checks for a leak
}

TEST(StreamBufferNoStorage, EverythingFailsQuietly) {
  CStickyRef<CSafeStreamBuffer> buffer;
  {
    CSafeStreamBuffer* p = CSafeStreamBuffer::Create();
    buffer = CStickyRef<CSafeStreamBuffer>(p);
    p->Release();
  }
  char c = 'x';
  EXPECT_EQ(buffer->Write(&c, 1), 0);
  EXPECT_EQ(buffer->Read(&c, 0, 1), 0);
  EXPECT_EQ(buffer->AllocateBlock(1), nullptr);
  EXPECT_EQ(buffer->GetFreeBytes(), 0);
}

}  // namespace

namespace {

// One thread, random operations, checked against a plain queue of bytes: every byte comes
// out once and in order, and the used count is always the queue's length.
TEST(StreamBufferModel, RandomOperationsMatchAQueue) {
  for (int32_t capacity : {1, 2, 3, 7, 8, 64, 1000}) {
    std::mt19937 rng(uint32_t(capacity) * 7919u);
    CStickyRef<CSafeStreamBuffer> holder;
    CSafeStreamBuffer* buffer = CSafeStreamBuffer::Create();
    holder = CStickyRef<CSafeStreamBuffer>(buffer);
    buffer->Release();
    ASSERT_TRUE(buffer->SetCapacity(capacity));
    std::deque<uint8_t> model;
    uint8_t next = 0;
    bool paused = false;
    std::vector<uint8_t> data(size_t(capacity) + 5);
    std::vector<std::string> trace;  // the operations so far, shown when a check fails
    auto recent = [&] {
      std::string s;
      for (size_t i = trace.size() > 12 ? trace.size() - 12 : 0; i < trace.size(); ++i) s += trace[i] + "; ";
      return s;
    };
    for (int step = 0; step < 200000; ++step) {
      const int32_t n = int32_t(1 + rng() % uint32_t(capacity + 2));
      switch (rng() % 8) {
        case 0: {  // copying write
          for (int32_t i = 0; i < n; ++i) data[size_t(i)] = uint8_t(next + i);
          const int32_t written = buffer->Write(data.data(), n);
          ASSERT_LE(written, n);
          if (paused) {
            ASSERT_EQ(written, 0);
          }
          trace.push_back("Write " + std::to_string(n) + " -> " + std::to_string(written));
          for (int32_t i = 0; i < written; ++i) model.push_back(next++);
          break;
        }
        case 1: {  // block write, all or part of it, committed either way
          uint8_t* block = buffer->AllocateBlock(n);
          if (!block) break;
          const int32_t committed = int32_t(rng() % uint32_t(n + 1));
          trace.push_back("Block " + std::to_string(n) + " commit " + std::to_string(committed));
          for (int32_t i = 0; i < committed; ++i) block[i] = uint8_t(next + i);
          const bool ok = (committed > 0 && committed == n && rng() % 2) ? buffer->CommitTransfer(block, committed)
                                                                        : buffer->CommitBlock(block, committed, n);
          ASSERT_TRUE(ok) << "capacity " << capacity << " step " << step;
          for (int32_t i = 0; i < committed; ++i) model.push_back(next++);
          break;
        }
        case 2:
        case 3: {  // copying read, never waiting
          const int32_t got = buffer->Read(data.data(), 0, n);
          trace.push_back("Read " + std::to_string(n) + " -> " + std::to_string(got));
          if (paused) {
            ASSERT_EQ(got, 0);
          }
          ASSERT_LE(size_t(got), model.size());
          for (int32_t i = 0; i < got; ++i) {
            ASSERT_EQ(data[size_t(i)], model.front()) << "capacity " << capacity << " step " << step;
            model.pop_front();
          }
          if (!paused) {
            ASSERT_TRUE(got == n || model.empty());
          }
          break;
        }
        case 4: {  // block read, when there is something to read
          if (model.empty() || paused) break;
          int32_t size = 0;
          uint8_t* block = buffer->GetBlockToRead(size);
          ASSERT_NE(block, nullptr);
          ASSERT_GT(size, 0) << "capacity " << capacity << " step " << step;
          ASSERT_LE(size_t(size), model.size());
          const int32_t take = std::min(size, int32_t(1 + rng() % uint32_t(size)));
          trace.push_back("GetBlock " + std::to_string(size) + " release " + std::to_string(take));
          for (int32_t i = 0; i < take; ++i) ASSERT_EQ(block[i], model[size_t(i)]);
          ASSERT_TRUE(rng() % 2 ? buffer->ReleaseReadBlock(block, take) : buffer->CommitTransfer(block, take));
          model.erase(model.begin(), model.begin() + take);
          break;
        }
        case 5:
          if (rng() % 4 == 0) {
            paused ? buffer->ResumeReaders() : buffer->PauseReaders();
            trace.push_back(paused ? "Resume" : "Pause");
            paused = !paused;
          }
          break;
        case 6:
          if (rng() % 64 == 0) {
            buffer->Clear();
            trace.push_back("Clear");
            model.clear();
            paused = false;
          }
          break;
        default:
          break;
      }
      ASSERT_EQ(buffer->GetUsedBytes(), int32_t(model.size())) << "capacity " << capacity << " step " << step << ": " << recent();
      // After an early wrap the bytes between the data end and the capacity stay unused until
      // the reader wraps, so the free count may be below capacity - used, never above it.
      ASSERT_LE(buffer->GetFreeBytes(), capacity - int32_t(model.size())) << "capacity " << capacity << " step " << step << ": " << recent();
    }
  }
}

}  // namespace
