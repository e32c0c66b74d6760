// Damaged input never crashes or hangs the player, and random control calls from two
// threads leave it consistent (run under the sanitizer builds).
#include "plugin/lumetra.h"
#include "plugin_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using namespace plugintest;

namespace {

using CPlayer = AutoDeleteThreadObjectImpl<CLumetra>;

enum EDamage { dmTruncated, dmCutInPieces, dmBitFlipped, dmWrongKey, dmGarbage };

struct SDamageCase {
  const char* name;
  const char* fixture;
  const char* scrambled;  // the same stream scrambled with the key (for dmWrongKey)
  const char* format;
  EDamage damage;
};

std::vector<uint8_t> Damage(const SDamageCase& c, std::mt19937& random) {
  std::vector<uint8_t> data = ReadFileBytes(FixturePath(c.damage == dmWrongKey ? c.scrambled : c.fixture));
  switch (c.damage) {
    case dmTruncated:
      data.resize(data.size() / 3);
      break;
    case dmCutInPieces: {  // pieces of the stream cut away here and there
      std::vector<uint8_t> out;
      for (size_t i = 0; i < data.size(); i += 5000) {
        const size_t n = std::min<size_t>(random() % 5000, data.size() - i);
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(i), data.begin() + static_cast<ptrdiff_t>(i + n));
      }
      data.swap(out);
      break;
    }
    case dmBitFlipped:
      for (size_t i = 0; i < data.size() / 200; ++i) data[random() % data.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      break;
    case dmWrongKey:  // scrambled bytes given as they are, as with a wrong key
      break;
    case dmGarbage:
      for (auto& b : data) b = static_cast<uint8_t>(random());
      break;
  }
  return data;
}

class DamagedStreams : public ::testing::TestWithParam<SDamageCase> {};

TEST_P(DamagedStreams, PlayWithoutCrashOrHang) {
  const SDamageCase& c = GetParam();
  std::mt19937 random(1234);
  const std::vector<uint8_t> data = Damage(c, random);
  ASSERT_FALSE(data.empty());
  CCaptureWindow window(160, 120);
  window.SetRecording(false);
  CTestLogger logger;
  logger.m_eLevel = lsError;
  auto* p = new CPlayer();
  p->AddRef();
  p->SetLogger(&logger);
  p->SetInput(nullptr, c.format);
  p->SetSpeed(1000.0);          // no pacing by time stamps
  p->SetAudioDevice(4711);      // no sound device: no pacing by the audio backlog either
  p->SetRotation(90);
  p->SetOptions(mpoKeepAspectRatio);
  p->SetVisualLocation(&window, 0, 0, 160, 120);
  ASSERT_TRUE(p->Start());
  std::atomic<bool> stop{false}, fed{false};
  std::thread feeder([&] {
    FeedChunks(p, data, 7000, &stop);
    p->EndOfStream();
    fed = true;
  });
  // The player either works through the input or gives up; it never hangs the caller.
  for (int i = 0; i < 500 && (!fed || p->GetBufferedBytes() > 0) && p->GetStatus() == CLumetra::esPlaying; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  EXPECT_TRUE(p->Stop());  // a hang here would end the process with the fatal report
  feeder.join();
  EXPECT_EQ(p->GetStatus(), CLumetra::esStopped);
  p->SetLogger(nullptr);
  p->Release();
}

const SDamageCase kDamageCases[] = {
    {"H264Truncated", "h264_704/10_00_00_1001_1.h264", nullptr, "h264", dmTruncated},
    {"H264Cut", "h264_704/10_00_00_1001_1.h264", nullptr, "h264", dmCutInPieces},
    {"H264Flipped", "h264_704/10_00_00_1001_1.h264", nullptr, "h264", dmBitFlipped},
    {"H264WrongKey", nullptr, "h264_scrambled/10_00_00_1001_1.h264", "h264", dmWrongKey},
    {"FlvTruncated", "flv/10_00_00_1003_1.flv", nullptr, "flv", dmTruncated},
    {"FlvCut", "flv/10_00_00_1003_1.flv", nullptr, "flv", dmCutInPieces},
    {"FlvFlipped", "flv/10_00_00_1003_1.flv", nullptr, "flv", dmBitFlipped},
    {"FlvWrongKey", nullptr, "flv_scrambled/10_00_00_1003_1.flv", "flv", dmWrongKey},
    {"AacCut", "aac/10_00_00_1004_1.aac", nullptr, "aac", dmCutInPieces},
    {"AacFlipped", "aac/10_00_00_1004_1.aac", nullptr, "aac", dmBitFlipped},
    {"AacWrongKey", nullptr, "aac_scrambled/10_00_00_1004_1.aac", "aac", dmWrongKey},
    {"FlvGarbage", "flv/10_00_00_1003_1.flv", nullptr, "flv", dmGarbage},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedStreams, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<SDamageCase>& info) { return info.param.name; });

// Two threads call the control operations and write at random, at the same time.
TEST(PlayerStress, RandomControlCallsFromTwoThreads) {
  const std::vector<uint8_t> stream = ReadFileBytes(FixturePath("h264_704/10_00_00_1001_1.h264"));
  ASSERT_FALSE(stream.empty());
  CCaptureWindow window(96, 72);
  window.SetRecording(false);
  auto* p = new CPlayer();
  p->AddRef();
  p->SetInput(nullptr, "h264");
  p->SetVisualLocation(&window, 0, 0, 96, 72);
  p->SetFrameRate(0.0);
  ASSERT_TRUE(p->Start());
  std::atomic<bool> stop{false};
  auto controller = [&](unsigned seed) {
    std::mt19937 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    size_t offset = 0;
    while (std::chrono::steady_clock::now() < end) {
      switch (random() % 10) {
        case 0: p->ResetBuffer(); break;
        case 1: p->Pause(); break;
        case 2: p->Resume(); break;
        case 3: p->Stop(); break;
        case 4: p->Start(); break;
        case 5: p->SetVisualLocation(&window, 0, 0, 96, 72); break;
        case 6: p->SetRotation(90 * static_cast<int>(random() % 4)); break;
        default: {  // write the next access-unit-sized piece
          const size_t n = std::min<size_t>(12000, stream.size() - offset);
          p->Write(stream.data() + offset, static_cast<int32_t>(n), static_cast<int64_t>(offset));
          offset = (offset + n) % stream.size();
          break;
        }
      }
      p->GetFreeSpaceRatio();
      p->GetBufferedBytes();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
  };
  std::thread a(controller, 1u), b(controller, 2u);
  a.join();
  b.join();
  stop = true;
  p->Resume();
  EXPECT_TRUE(p->Stop());
  EXPECT_EQ(p->GetStatus(), CLumetra::esStopped);
  p->Release();
}

}  // namespace
