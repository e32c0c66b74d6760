// The AAC fixture (1 kHz, 48 kHz mono, 3 s) played by the player into SDL's disk driver,
// where the tone can be measured. A process of its own: SDL picks its driver once.
#include "plugin/lumetra.h"
#include "plugin_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace plugintest;

namespace {

struct SToneResult {
  double frequency = 0;  // of the non-silent part, at the device's rate
  double seconds = 0;    // length of the non-silent part
  double wallToLastPacket = 0;
  int32_t deviceRate = 0;
};

SToneResult PlayToneThroughDisk(double speed, const std::string& rawPath) {
  SToneResult result;
  setenv("SDL_DISKAUDIOFILE", rawPath.c_str(), 1);
  const std::vector<uint8_t> aac = ReadFileBytes(FixturePath("aac/10_00_00_1004_1.aac"));
  EXPECT_FALSE(aac.empty());
  auto* p = new AutoDeleteThreadObjectImpl<CLumetra>();
  p->AddRef();
  p->SetInput(nullptr, "aac");
  p->SetSpeed(speed);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(p->Start());
  FeedChunks(p, aac, 4096);
  p->EndOfStream();
  // Wait until no packet has come for a while: the input is played.
  int last = -1;
  auto lastChange = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - lastChange < std::chrono::milliseconds(700)) {
    const int now = p->GetAudioPacketCount();
    if (now != last) {
      last = now;
      lastChange = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.wallToLastPacket = std::chrono::duration<double>(lastChange - t0).count();
  result.deviceRate = p->GetAudioOutputRate();
  EXPECT_TRUE(p->Stop());
  p->Release();

  const std::vector<uint8_t> raw = ReadFileBytes(rawPath);
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  size_t first = pcm.size(), lastLoud = 0;
  for (size_t i = 0; i < pcm.size(); ++i)
    if (std::abs(pcm[i]) > 2000) {
      first = std::min(first, i);
      lastLoud = i;
    }
  if (first >= lastLoud || result.deviceRate <= 0) return result;
  int crossings = 0;
  for (size_t i = first + 1; i <= lastLoud; ++i)
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
  result.seconds = static_cast<double>(lastLoud - first) / result.deviceRate;
  result.frequency = crossings / 2.0 / result.seconds;
  return result;
}

TEST(AudioTone, ComesOutAtItsFrequencyAndInRealTime) {
  CTempFolder folder;
  const SToneResult r = PlayToneThroughDisk(1.0, folder.Path() + "/out.raw");
  EXPECT_EQ(r.deviceRate, 48000);
  EXPECT_NEAR(r.frequency, 1000.0, 20.0);
  EXPECT_NEAR(r.seconds, 3.0, 0.15);
  // Real-time pace: the last packet goes out about when the 3 seconds have played (the
  // player writes up to one buffer ahead; the machine may be busy).
  EXPECT_GT(r.wallToLastPacket, 2.4);
  EXPECT_LT(r.wallToLastPacket, 6.0);
}

TEST(AudioTone, SpeedTwoDoublesTheSampleRate) {
  CTempFolder folder;
  const SToneResult r = PlayToneThroughDisk(2.0, folder.Path() + "/out.raw");
  EXPECT_EQ(r.deviceRate, 96000);
  EXPECT_NEAR(r.frequency, 2000.0, 40.0);  // the same samples, twice as fast: pitch doubles
  EXPECT_NEAR(r.seconds, 1.5, 0.1);
  EXPECT_GT(r.wallToLastPacket, 1.1);
  EXPECT_LT(r.wallToLastPacket, 4.0);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "disk", 1);  // before SDL starts its audio
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
