// Pause and Resume toggled every few hundred microseconds while the player plays a
// 75-picture H.264 stream as fast as it can. A Pause that lands while a block of the input
// is being handed to FFmpeg must neither repeat nor drop a byte, and a Pause near the end
// must not be taken for the end of the input: every round shows exactly the 75 pictures
// that ffmpeg decodes, in order.
#include "plugin/lumetra.h"
#include "plugin_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace plugintest;

namespace {

using CPlayer = AutoDeleteThreadObjectImpl<CLumetra>;

constexpr int32_t kWidth = 176, kHeight = 144;
constexpr int kRoundsPerCase = 4;

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Pause and Resume in turn, a few hundred microseconds apart, until told to stop; the
// player is left running.
class CToggler {
 public:
  explicit CToggler(CLumetra* pPlayer) : m_thread([this, pPlayer] {
    while (!m_bStop.load()) {
      pPlayer->Pause();
      std::this_thread::sleep_for(std::chrono::microseconds(150));
      pPlayer->Resume();
      ++m_iToggles;
      std::this_thread::sleep_for(std::chrono::microseconds(150));
    }
  }) {}
  ~CToggler() { Stop(); }
  void Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int Toggles() const { return m_iToggles.load(); }

 private:
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_iToggles{0};
  std::thread m_thread;
};

struct SStressCase {
  const char* name;
  // True: the end of the stream is marked as soon as everything is written and the toggling
  // goes on through the play-out. False: toggling only while the input is fed and played;
  // the end is marked after it.
  bool bEndWhileToggling;
};

class PauseDuringUnpacedPlay : public ::testing::TestWithParam<SStressCase> {
 protected:
  static void SetUpTestSuite() {
    const std::string path = FixturePath("h264_704/10_00_00_1001_1.h264");
    s_data = ReadFileBytes(path);
    s_blocks = ProbeBlocks(path, "h264");
    s_expected = FfmpegPictures(path, "h264", "scale=176:144:flags=bicubic", kWidth, kHeight);
  }
  static std::vector<uint8_t> s_data;
  static std::vector<SBlock> s_blocks;
  static std::vector<SPicture> s_expected;
};
std::vector<uint8_t> PauseDuringUnpacedPlay::s_data;
std::vector<SBlock> PauseDuringUnpacedPlay::s_blocks;
std::vector<SPicture> PauseDuringUnpacedPlay::s_expected;

TEST_P(PauseDuringUnpacedPlay, EveryRoundShowsExactlyTheDecodedPictures) {
  const SStressCase& c = GetParam();
  ASSERT_FALSE(s_data.empty());
  ASSERT_FALSE(s_blocks.empty());
  ASSERT_EQ(s_expected.size(), 75u);
  const int expected = static_cast<int>(s_expected.size());

  for (int round = 0; round < kRoundsPerCase; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CCaptureWindow window(kWidth, kHeight);
    auto* p = new CPlayer();
    p->AddRef();
    p->SetInput(nullptr, "h264");
    p->SetFrameRate(0.0);  // no pacing: the toggling meets every step of the loop
    p->SetVisualLocation(&window, 0, 0, 0, 0);
    ASSERT_TRUE(p->Start());
    {
      CToggler toggler(p);
      // The player refuses blocks while paused; FeedBlocks retries, as the agent does.
      EXPECT_EQ(FeedBlocks(p, s_data, s_blocks, 40000), static_cast<int>(s_blocks.size()));
      if (c.bEndWhileToggling) {
        p->EndOfStream();
        // Toggle through the play-out until every picture is out (or too many came).
        EXPECT_TRUE(WaitFor([&] { return p->GetBufferedBytes() == 0 || window.Count() > expected; }, 120000));
      } else {
        // Toggle while the input is taken; the decoder keeps the last pictures until the end.
        EXPECT_TRUE(WaitFor([&] { return window.Count() >= expected - 10; }, 60000)) << window.Count();
      }
      toggler.Stop();
      EXPECT_GT(toggler.Toggles(), 0);
    }
    if (!c.bEndWhileToggling) p->EndOfStream();
    EXPECT_TRUE(WaitFor([&] { return p->GetBufferedBytes() == 0; }, 120000));
    EXPECT_EQ(p->GetStatus(), CLumetra::esPlaying);
    EXPECT_TRUE(p->Stop());
    p->Release();

    ASSERT_EQ(window.Count(), expected);
    EXPECT_EQ(window.LastError(), "");
    for (int k = 0; k < expected; ++k) {
      const double psnr = Psnr(window.Picture(k), s_expected[static_cast<size_t>(k)]);
      ASSERT_GE(psnr, 35.0) << "picture " << k;
    }
  }
}

const SStressCase kStressCases[] = {
    {"EndMarkedWhileToggling", true},
    {"EndMarkedAfterwards", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PauseDuringUnpacedPlay, ::testing::ValuesIn(kStressCases),
                         [](const ::testing::TestParamInfo<SStressCase>& info) { return info.param.name; });

}  // namespace
