// The player's state machine and lifetime: start, stop, pause, resume, reset, close, the
// rules of Write, the stream header, the last Release while playing, and the fatal report
// when the player thread does not end.
#include "plugin/lumetra.h"
#include "plugin/threadreaper.h"
#include "engine_ref.h"
#include "plugin_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace plugintest;

namespace {

using CPlayer = AutoDeleteThreadObjectImpl<CLumetra>;
// A player with one reference held by the test.
using SPlayerRef = SEngineRef<CLumetra>;

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
  for (int i = 0; i < timeoutMs / 5; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

TEST(PlayerLifecycle, StartWithUnknownFormatFailsAndSaysWhy) {
  SPlayerRef player;
  CTestLogger logger;
  player->SetLogger(&logger);
  player->SetInput(nullptr, "no-such-format");
  EXPECT_FALSE(player->Start());
  EXPECT_EQ(player->GetStatus(), CLumetra::esStopped);
  EXPECT_TRUE(logger.Contains("No input format object found for \"no-such-format\"")) << logger.Text();
  player->SetLogger(nullptr);
}

TEST(PlayerLifecycle, TransitionsFollowTheStateTable) {
  SPlayerRef player;
  EXPECT_TRUE(player->Stop());   // Stopped: at once
  EXPECT_FALSE(player->Pause());  // nothing to pause
  player->Resume();
  EXPECT_EQ(player->GetStatus(), CLumetra::esStopped);

  player->SetInput(nullptr, "h264");
  ASSERT_TRUE(player->Start());  // the thread now waits for input inside the demultiplexer
  EXPECT_EQ(player->GetStatus(), CLumetra::esPlaying);
  EXPECT_TRUE(player->Start());  // already playing
  player->Resume();              // not paused: nothing
  EXPECT_EQ(player->GetStatus(), CLumetra::esPlaying);

  EXPECT_TRUE(player->Pause());
  EXPECT_EQ(player->GetStatus(), CLumetra::esPaused);
  EXPECT_TRUE(player->Pause());
  EXPECT_TRUE(player->Start());
  EXPECT_EQ(player->GetStatus(), CLumetra::esPaused);

  // Reset while paused empties the input and stays paused.
  const uint8_t bytes[100] = {0, 0, 0, 1, 9};
  player->Resume();
  ASSERT_TRUE(player->Write(bytes, sizeof bytes, 0));
  EXPECT_TRUE(player->Pause());
  EXPECT_TRUE(player->ResetBuffer());
  EXPECT_EQ(player->GetStatus(), CLumetra::esPaused);
  EXPECT_DOUBLE_EQ(player->GetFreeSpaceRatio(), 1.0);

  player->Resume();
  EXPECT_EQ(player->GetStatus(), CLumetra::esPlaying);
  // Stop interrupts the read that waits for input.
  EXPECT_TRUE(player->Stop());
  EXPECT_EQ(player->GetStatus(), CLumetra::esStopped);
  EXPECT_TRUE(player->Stop());
}

TEST(PlayerLifecycle, EndOfStreamWithNothingBufferedKeepsTheLoopUntilStop) {
  SPlayerRef player;
  player->SetInput(nullptr, "h264");
  ASSERT_TRUE(player->Start());
  player->EndOfStream();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(player->GetStatus(), CLumetra::esPlaying);  // retrying every 10 ms
  EXPECT_TRUE(player->Stop());
  EXPECT_EQ(player->GetStatus(), CLumetra::esStopped);
}

TEST(PlayerInput, WriteRules) {
  SPlayerRef player;
  CTestLogger logger;
  player->SetLogger(&logger);
  std::vector<uint8_t> big(600000, 0x11);
  EXPECT_FALSE(player->Write(big.data(), 0, 0));  // nothing to write
  EXPECT_TRUE(player->Write(big.data(), static_cast<int32_t>(big.size()), 1));
  EXPECT_EQ(player->GetBufferedBytes(), 600016);  // with the block header
  EXPECT_NEAR(player->GetFreeSpaceRatio(), (1048576.0 - 600016.0) / 1048576.0, 1e-9);
  // No contiguous room for a second block of that size: refused and logged.
  EXPECT_FALSE(player->Write(big.data(), static_cast<int32_t>(big.size()), 2));
  EXPECT_TRUE(logger.Contains("LMT: Failed to allocate block of size 600000 bytes")) << logger.Text();
  // Once the buffer is emptied the same block is taken.
  EXPECT_TRUE(player->ResetBuffer());
  EXPECT_TRUE(player->Write(big.data(), static_cast<int32_t>(big.size()), 2));
  // Larger than the whole buffer: never taken.
  std::vector<uint8_t> huge(1048576, 0);
  EXPECT_FALSE(player->Write(huge.data(), static_cast<int32_t>(huge.size()), 3));
  player->SetLogger(nullptr);
}

// The stream without its SPS and PPS units, and those units on their own (the header).
void SplitParameterSets(const std::vector<uint8_t>& stream, std::vector<uint8_t>& body, std::vector<uint8_t>& header) {
  std::vector<size_t> starts;  // offsets of 00 00 01
  for (size_t i = 0; i + 3 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i);
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t begin = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    if (begin > 0 && stream[begin - 1] == 0) --begin;  // four-byte start code
    if (k + 1 < starts.size() && end > 0 && stream[end - 1] == 0 && end - 1 > begin) --end;
    const int type = stream[starts[k] + 3] & 0x1F;
    std::vector<uint8_t>& out = (type == 7 || type == 8) ? header : body;
    if (type == 7 || type == 8) {
      if (header.size() > 200) continue;  // the first SPS and PPS are enough
    }
    out.insert(out.end(), stream.begin() + static_cast<ptrdiff_t>(begin), stream.begin() + static_cast<ptrdiff_t>(end));
  }
}

TEST(PlayerInput, StreamHeaderGoesAheadOfTheDataAtEveryStart) {
  const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_704/10_00_00_1001_1.h264"));
  ASSERT_FALSE(stream.empty());
  std::vector<uint8_t> body, header;
  SplitParameterSets(stream, body, header);
  ASSERT_FALSE(header.empty());

  // Without the header the pictures cannot be decoded.
  {
    CCaptureWindow window(64, 48);
    window.SetRecording(false);
    SPlayerRef player;
    player->SetInput(nullptr, "h264");
    player->SetVisualLocation(&window, 0, 0, 64, 48);
    ASSERT_TRUE(player->Start());
    FeedChunks(player.p, body, 16384);
    player->EndOfStream();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(window.Count(), 0);
  }
  CCaptureWindow window(64, 48);
  window.SetRecording(false);
  SPlayerRef player;
  CTestLogger logger;
  logger.m_eLevel = lsWarning;
  player->SetLogger(&logger);
  player->SetInput(nullptr, "h264");
  player->SetVisualLocation(&window, 0, 0, 64, 48);
  ASSERT_TRUE(player->SetStreamHeader(header.data(), static_cast<int32_t>(header.size())));
  ASSERT_TRUE(player->Start());
  FeedChunks(player.p, body, 16384);
  ASSERT_TRUE(WaitFor([&] { return window.Count() >= 50; })) << window.Count() << "\n" << logger.Text();
  // A reset while playing restarts the thread, which needs the header again.
  ASSERT_TRUE(player->ResetBuffer());
  EXPECT_EQ(player->GetStatus(), CLumetra::esPlaying);
  const int before = window.Count();
  FeedChunks(player.p, body, 16384);
  player->EndOfStream();
  EXPECT_TRUE(WaitFor([&] { return window.Count() >= before + 70; })) << window.Count() - before;
  EXPECT_TRUE(player->Stop());
  player->SetLogger(nullptr);
}

// A player whose destruction the test can see.
class CObservedPlayer : public CLumetra {
 public:
  explicit CObservedPlayer(std::atomic<int>* pDestroyed) : m_pDestroyed(pDestroyed) {}
  ~CObservedPlayer() override { ++*m_pDestroyed; }

 private:
  std::atomic<int>* m_pDestroyed;
};

TEST(PlayerLifecycle, LastReleaseWhilePlayingWaitsForTheThread) {
  std::atomic<int> destroyed{0};
  auto* p = new AutoDeleteThreadObjectImpl<CObservedPlayer>(&destroyed);
  p->AddRef();
  p->SetInput(nullptr, "aac");
  ASSERT_TRUE(p->Start());
  EXPECT_EQ(p->Release(), 1);  // the player thread still holds its reference
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(destroyed.load(), 0);
  // The thread ends by itself when the (empty) input cannot be opened; it then lets go of
  // the player, which is destroyed on that thread.
  p->EndOfStream();
  EXPECT_TRUE(WaitFor([&] { return destroyed.load() == 1; }));
  // The thread object outlived its player; it is freed once the thread has ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ReapEndedThreads(true);
}

// A play whose input cannot be opened ends the player thread on its own. The player then
// takes nothing more (so the program is not left filling a buffer nobody reads), says so
// in the log, and Start or ResetBuffer begins a new play that plays what comes next.
TEST(PlayerLifecycle, ThreadThatEndedOnItsOwnRefusesInputUntilStartedAgain) {
  const std::vector<uint8_t> aac = ReadFileBytes(FixturePath("aac/10_00_00_1004_1.aac"));
  ASSERT_FALSE(aac.empty());
  for (const bool viaResetBuffer : {false, true}) {
    SCOPED_TRACE(viaResetBuffer ? "ResetBuffer" : "Start");
    SPlayerRef player;
    CTestLogger logger;
    player->SetLogger(&logger);
    player->SetInput(nullptr, "aac");
    ASSERT_TRUE(player->Start());
    player->EndOfStream();  // nothing to open: the thread ends by itself
    ASSERT_TRUE(WaitFor([&] { return player->GetStatus() == CLumetra::esStopped; }));
    EXPECT_TRUE(logger.Contains("LMT: The player thread has ended on its own")) << logger.Text();
    EXPECT_FALSE(player->Write(aac.data(), 4096, 0));
    EXPECT_EQ(player->GetBufferedBytes(), 0);
    EXPECT_EQ(player->GetFreeSpaceRatio(), 1.0);

    if (viaResetBuffer) {
      EXPECT_TRUE(player->ResetBuffer());
    } else {
      EXPECT_TRUE(player->Start());
    }
    EXPECT_EQ(player->GetStatus(), CLumetra::esPlaying);
    EXPECT_GT(FeedChunks(player.p, aac, 4096), 0);
    player->EndOfStream();
    EXPECT_TRUE(WaitFor([&] { return player->GetAudioPacketCount() > 10; }));
    EXPECT_TRUE(player->Stop());
    // Stopped by the program: writes are taken again for the next play.
    EXPECT_TRUE(player->Write(aac.data(), 4096, 0));
    player->SetLogger(nullptr);
  }
}

TEST(PlayerLifecycleDeathTest, ThreadThatDoesNotEndIsAFatalReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_704/10_00_00_1001_1.h264"));
  ASSERT_FALSE(stream.empty());
  EXPECT_DEATH(
      {
        CCaptureWindow window(32, 24);
        window.BlockDrawing();  // the player thread hangs in its first draw
        auto* p = new CPlayer();
        p->AddRef();
        p->SetInput(nullptr, "h264");
        p->SetVisualLocation(&window, 0, 0, 32, 24);
        p->Start();
        // Less than the input buffer holds: the player stops reading once it hangs.
        const std::vector<uint8_t> start(stream.begin(), stream.begin() + 300000);
        FeedChunks(p, start, 65536);
        p->EndOfStream();
        while (window.Count() == 0 && p->GetShownPictureCount() == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p->Stop();  // waits 5 s, then the fatal report ends the process
      },
      "Thread wait timeout");
}

}  // namespace
