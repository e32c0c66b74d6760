// Audio output: the four-buffer ring over wave-out (SDL's dummy driver), and the AAC
// fixture played by the player into SDL's disk driver, where the tone can be measured.
#include "plugin/audioplayer.h"
#include "plugin/lumetra.h"
#include "engine_ref.h"
#include "plugin_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace plugintest;

namespace {


using SAudioRef = SEngineRef<CAudioPlayer>;

TEST(AudioPlayer, RingSizesFollowTheByteRate) {
  struct { int rate, channels, bytes, buffer, ms; } cases[] = {
      {8000, 1, 2, 4096, 256},    // 16,000 bytes/s
      {32000, 1, 1, 4096, 128},   // 32,000 bytes/s: below 32,775
      {16388, 1, 2, 8192, 249},   // 32,776 bytes/s: doubled once
      {44100, 2, 2, 32768, 185},  // 176,400 bytes/s
      {48000, 2, 2, 32768, 170},  // 192,000 bytes/s
  };
  for (auto c : cases) {
    SAudioRef player;
    ASSERT_TRUE(player->Open(0xFFFFFFFFu, c.channels, c.bytes, c.rate)) << c.rate;
    EXPECT_EQ(player->GetBufferSize(), c.buffer) << c.rate;
    EXPECT_EQ(player->GetBufferDurationMs(), c.ms) << c.rate;
    EXPECT_EQ(player->GetRingSize(), 4 * c.buffer) << c.rate;
    EXPECT_EQ(player->GetSubmittedTotal(), 4 * c.buffer);  // the whole ring is queued at once
    EXPECT_TRUE(player->HasMessageThread());
  }
}

TEST(AudioPlayer, FailedOpensLeaveNoThreadBehind) {
  struct { uint32_t device; int channels, bytes, rate; } cases[] = {
      {0xFFFFFFFFu, 0, 2, 8000},  // no channels
      {0xFFFFFFFFu, 1, 0, 8000},  // no sample size
      {0xFFFFFFFFu, 1, 2, 0},     // no rate
      {0xFFFFFFFFu, 1, 3, 8000},  // 24-bit samples are not offered
      {4711, 1, 2, 8000},         // no such device: the message thread had started already
  };
  for (auto c : cases) {
    SAudioRef player;
    EXPECT_FALSE(player->Open(c.device, c.channels, c.bytes, c.rate)) << c.device << "/" << c.channels;
    EXPECT_FALSE(player->HasMessageThread()) << c.device << "/" << c.channels;
    EXPECT_EQ(player->Write("ab", 2), 0);
    EXPECT_EQ(player->GetBacklogMs(), 0);
  }
}

TEST(AudioPlayer, WritesLandAheadOfThePlayPositionAndResynchronise) {
  SAudioRef player;
  // 16,000 bytes/s: buffer 4,096 bytes (256 ms), ring 16,384.
  ASSERT_TRUE(player->Open(0xFFFFFFFFu, 1, 2, 8000));
  std::vector<uint8_t> samples(100000, 0x10);
  // The first write starts one buffer ahead of the play position.
  ASSERT_EQ(player->Write(samples.data(), 1000), 1000);
  const int64_t first = player->GetWritePosition();
  EXPECT_GE(first, 4096 + 1000);
  EXPECT_LT(first, 4096 + 1000 + 4096);
  EXPECT_GT(player->GetBacklogMs(), 0);
  // The ring takes bytes only up to the last queued buffer.
  const int32_t taken = player->Write(samples.data(), static_cast<int32_t>(samples.size()));
  EXPECT_EQ(player->GetWritePosition(), player->GetSubmittedTotal());
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 16384);
  EXPECT_EQ(player->Write(samples.data(), 100), 0);  // full
  // Buffers the device finishes are queued again, which makes room.
  for (int i = 0; i < 200 && player->GetCompletedTotal() < 8192; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(player->GetCompletedTotal(), 8192);
  EXPECT_EQ(player->GetSubmittedTotal(), player->GetCompletedTotal() + 16384);
  EXPECT_GT(player->Write(samples.data(), 100), 0);
  // After a silence longer than the backlog the next write starts again one buffer ahead.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int64_t before = player->GetWritePosition();
  ASSERT_EQ(player->Write(samples.data(), 10), 10);
  EXPECT_GT(player->GetWritePosition(), before + 10);
  const int32_t backlog = player->GetBacklogMs();
  EXPECT_GT(backlog, 0);
  EXPECT_LE(backlog, 256 + 40);
}

TEST(AudioPlayer, PauseHoldsThePositionAndCloseIsIdempotent) {
  SAudioRef player;
  ASSERT_TRUE(player->Open(0xFFFFFFFFu, 1, 2, 8000));
  std::vector<uint8_t> samples(8000, 0);
  player->Write(samples.data(), static_cast<int32_t>(samples.size()));
  ASSERT_TRUE(player->Pause());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int32_t held = player->GetBacklogMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(player->GetBacklogMs(), held);
  ASSERT_TRUE(player->Restart());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(player->GetBacklogMs(), held);
  player->Close();
  EXPECT_FALSE(player->HasMessageThread());
  player->Close();  // closed: nothing happens
  EXPECT_EQ(player->Write(samples.data(), 10), 0);
}

// A desktop with several outputs, as the system lists them: the first one listed is not
// the user's default.
int StandInCount() { return 2; }
const char* StandInName(int index) { return index == 0 ? "HDMI Output" : index == 1 ? "USB Headset" : nullptr; }
const SWaveDeviceList kStandInDevices = {&StandInCount, &StandInName};

struct SStandInDevices {
  SStandInDevices() { CWaveOut::SetDeviceList(&kStandInDevices); }
  ~SStandInDevices() { CWaveOut::SetDeviceList(nullptr); }
};

// Device 0, what the program asks for, is the system's default output; the listed devices
// are 1 .. count.
TEST(WaveOut, DeviceZeroIsTheDefaultOutput) {
  SStandInDevices standIn;
  struct { uint32_t device; EWaveOutResult result; const char* name; } cases[] = {
      {0, wrOk, nullptr},  {kWaveMapper, wrOk, nullptr}, {1, wrOk, "HDMI Output"},
      {2, wrOk, "USB Headset"}, {3, wrBadDevice, nullptr}, {4711, wrBadDevice, nullptr}};
  for (auto c : cases) {
    const char* name = "unset";
    EXPECT_EQ(CWaveOut::DeviceName(c.device, &name), c.result) << c.device;
    EXPECT_STREQ(name, c.name) << c.device;
  }
  EXPECT_EQ(CWaveOut::GetDeviceCount(), 2);
  // SDL's dummy driver has only its default output: opening by a listed name fails there,
  // so device 0 opens only because it asks for the default.
  SWaveFormat format{1, 1, 8000, 16000, 2, 16, 0};
  CWaveOut waveOut;
  EXPECT_EQ(waveOut.Open(0, format, nullptr, nullptr), wrOk);
  EXPECT_EQ(waveOut.Close(), wrOk);
  EXPECT_NE(waveOut.Open(1, format, nullptr, nullptr), wrOk);
  EXPECT_FALSE(waveOut.IsOpen());
  // The audio player the plug-in opens with the program's device 0.
  SAudioRef player;
  EXPECT_TRUE(player->Open(0, 2, 2, 48000));
}

}  // namespace
