// The AAC fixture (1 kHz, 48 kHz mono, 3 s) and the mixed FLV fixture (440 Hz, 48 kHz mono,
// 3 s) played by the player into SDL's disk driver, where the tone can be measured from the
// samples written. A process of its own: SDL picks its driver once.
#include "plugin/audioplayer.h"
#include "plugin/lumetra.h"
#include "plugin_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace plugintest;

namespace {

struct SToneResult {
  double frequency = 0;  // of the sound fed, at the device's rate
  double seconds = 0;    // length of the sound fed
  double wallToLastPacket = 0;
  int32_t deviceRate = 0;
};

// The device writes silence (exact zeros) whenever the player falls behind, which on a
// loaded machine happens in the middle of a tone. The sound the player fed is the file with
// every run of zeros longer than any a tone has taken out: measured on it, frequency and
// length do not depend on how busy the machine was.
constexpr size_t kShortestGap = 16;
struct SFedSound {
  std::vector<int16_t> pcm;        // the samples the player fed, in their order
  std::vector<size_t> fedBefore;   // for each sample of the file: fed samples before it
};
SFedSound FedSound(const std::vector<uint8_t>& raw) {
  std::vector<int16_t> file(raw.size() / 2);
  std::memcpy(file.data(), raw.data(), file.size() * 2);
  SFedSound fed;
  fed.fedBefore.resize(file.size() + 1);
  size_t i = 0;
  while (i < file.size()) {
    size_t run = 0;
    while (i + run < file.size() && file[i + run] == 0) ++run;
    const bool gap = run >= kShortestGap;
    for (size_t end = i + std::max<size_t>(run, 1); i < end; ++i) {
      fed.fedBefore[i] = fed.pcm.size();
      if (!gap) fed.pcm.push_back(file[i]);
    }
  }
  fed.fedBefore[file.size()] = fed.pcm.size();
  return fed;
}

// Waits until the player has handed no sound packet to the device for 0.7 s; returns when
// the last one came.
std::chrono::steady_clock::time_point WhenPacketsStopped(CLumetra* p) {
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
  return lastChange;
}

// What is played: a fixture, its input format, and the player's speed and option bits.
struct STonePlay {
  const char* fixture;
  const char* format;
  double speed;
  int32_t options;
};
const STonePlay kAacTone = {"aac/10_00_00_1004_1.aac", "aac", 1.0, 0};

SToneResult PlayToneThroughDisk(const STonePlay& play, const std::string& rawPath) {
  SToneResult result;
  setenv("SDL_DISKAUDIOFILE", rawPath.c_str(), 1);
  const std::vector<uint8_t> media = ReadFileBytes(FixturePath(play.fixture));
  EXPECT_FALSE(media.empty());
  CCaptureWindow window(64, 48);  // the pictures of a mixed recording go somewhere
  window.SetRecording(false);
  auto* p = new AutoDeleteThreadObjectImpl<CLumetra>();
  p->AddRef();
  p->SetInput(nullptr, play.format);
  p->SetVisualLocation(&window, 0, 0, 0, 0);
  p->SetSpeed(play.speed);
  p->SetOptions(play.options);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(p->Start());
  FeedChunks(p, media, 4096);
  p->EndOfStream();
  // Wait until no packet has come for a while: the input is played.
  const auto lastChange = WhenPacketsStopped(p);
  result.wallToLastPacket = std::chrono::duration<double>(lastChange - t0).count();
  result.deviceRate = p->GetAudioOutputRate();
  EXPECT_TRUE(p->Stop());
  p->Release();

  const std::vector<int16_t> pcm = FedSound(ReadFileBytes(rawPath)).pcm;
  size_t first = pcm.size(), lastLoud = 0;
  for (size_t i = 0; i < pcm.size(); ++i)
    if (std::abs(pcm[i]) > 2000) {
      first = std::min(first, i);
      lastLoud = i;
    }
  if (first >= lastLoud || result.deviceRate <= 0) return result;
  // The tone as the player wrote it: from its first to its last loud sample, without the
  // stretches of silence a busy machine leaves where the player fell behind (the ring plays
  // exact zeros there and the player goes on after them; a tone never holds 32 zeros in a
  // row). So the measure counts samples written, whatever the machine's load.
  std::vector<int16_t> tone;
  size_t zeros = 0, gapSamples = 0;
  for (size_t i = first; i <= lastLoud; ++i) {
    if (pcm[i] == 0) {
      ++zeros;
      continue;
    }
    if (zeros < 32) tone.insert(tone.end(), zeros, 0);
    else gapSamples += zeros;
    zeros = 0;
    tone.push_back(pcm[i]);
  }
  if (gapSamples > 0) std::printf("left out %zu samples of silence inside the tone\n", gapSamples);
  int crossings = 0;
  for (size_t i = 1; i < tone.size(); ++i)
    if ((tone[i - 1] < 0) != (tone[i] < 0)) ++crossings;
  result.seconds = static_cast<double>(tone.size() - 1) / result.deviceRate;
  result.frequency = crossings / 2.0 / result.seconds;
  return result;
}

TEST(AudioTone, ComesOutAtItsFrequencyAndInRealTime) {
  CTempFolder folder;
  const SToneResult r = PlayToneThroughDisk(kAacTone, folder.Path() + "/out.raw");
  EXPECT_EQ(r.deviceRate, 48000);
  EXPECT_NEAR(r.frequency, 1000.0, 20.0);
  EXPECT_NEAR(r.seconds, 3.0, 0.15);
  // Real-time pace: the last packet goes out no sooner than the 3 seconds can have played
  // (the player writes up to one buffer ahead). A busy machine only makes it later; the
  // upper bound catches a player that stalls.
  EXPECT_GT(r.wallToLastPacket, 2.4);
  EXPECT_LT(r.wallToLastPacket, 30.0);
}

TEST(AudioTone, SpeedTwoPlaysTwiceAsFastAtTwiceThePitch) {
  CTempFolder folder;
  const SToneResult r =
      PlayToneThroughDisk({kAacTone.fixture, kAacTone.format, 2.0, mpoSpeedChangesPitch}, folder.Path() + "/out.raw");
  // The device plays the stream's own rate; the sound is resampled to half as many samples.
  EXPECT_EQ(r.deviceRate, 48000);
  EXPECT_NEAR(r.frequency, 2000.0, 40.0);  // twice as fast: pitch doubles
  EXPECT_NEAR(r.seconds, 1.5, 0.1);
  EXPECT_GT(r.wallToLastPacket, 1.1);
  EXPECT_LT(r.wallToLastPacket, 30.0);
}

// Without mpoSpeedChangesPitch the tempo changes and the pitch stays: the tone keeps its
// frequency and lasts 1 / speed as long; with it, the pitch follows the speed. Measured on
// the samples written, so a busy machine changes nothing.
TEST(AudioTone, OtherSpeedsKeepThePitchUnlessAskedToChangeIt) {
  struct SCase {
    STonePlay play;
    double frequency;
    double seconds;
  } cases[] = {
      {{"flv/10_00_00_1003_1.flv", "flv", 2.0, 0}, 440.0, 1.5},
      {{"flv/10_00_00_1003_1.flv", "flv", 2.0, mpoSpeedChangesPitch}, 880.0, 1.5},
      {{"aac/10_00_00_1004_1.aac", "aac", 4.0, 0}, 1000.0, 0.75},
      {{"aac/10_00_00_1004_1.aac", "aac", 0.5, 0}, 1000.0, 6.0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.play.fixture) + " at " + std::to_string(c.play.speed) + " options " +
                 std::to_string(c.play.options));
    CTempFolder folder;
    const SToneResult r = PlayToneThroughDisk(c.play, folder.Path() + "/out.raw");
    std::printf("%s at x%.2f, options %d: %.1f Hz for %.3f s\n", c.play.fixture, c.play.speed, c.play.options,
                r.frequency, r.seconds);
    EXPECT_EQ(r.deviceRate, 48000);
    EXPECT_NEAR(r.frequency, c.frequency, c.frequency * 0.02);
    EXPECT_NEAR(r.seconds, c.seconds, 0.1 + c.seconds * 0.03);
  }
}

// Six channels (block align 12, no power of two), each with its own constant sample value.
// Every frame the device writes must be silence or the six values in their order, both for
// the first write (which starts one buffer ahead of the play position) and for the writes
// after a silence longer than the backlog (each resynchronises anew).
TEST(AudioRing, SixChannelsKeepTheirOrderAcrossResyncs) {
  CTempFolder folder;
  const std::string rawPath = folder.Path() + "/six.raw";
  setenv("SDL_DISKAUDIOFILE", rawPath.c_str(), 1);
  constexpr int kChannels = 6;
  std::vector<int16_t> frames(4800 * kChannels);  // 100 ms at 48 kHz
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(1000 * (1 + i % kChannels));
  auto* player = new AutoDeleteThreadObjectImpl<CAudioPlayer>();
  player->AddRef();
  ASSERT_TRUE(player->Open(0, kChannels, 2, 48000));
  ASSERT_NE(player->GetBufferSize() % (2 * kChannels), 0) << "a buffer that is no whole number of frames";
  int64_t written = 0;
  for (int burst = 0; burst < 3; ++burst) {
    const int32_t taken = player->Write(frames.data(), static_cast<int32_t>(frames.size() * 2));
    EXPECT_GT(taken, 0) << "burst " << burst;
    written += taken;
    // Longer than everything the ring holds: the next write lands after a resync.
    const int64_t target = player->GetWritePosition() + player->GetRingSize();
    for (int i = 0; i < 1000 && player->GetCompletedTotal() < target; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(player->GetCompletedTotal(), target);
  }
  player->Close();
  player->Release();

  const std::vector<uint8_t> raw = ReadFileBytes(rawPath);
  ASSERT_GE(raw.size(), static_cast<size_t>(written));
  int64_t loudFrames = 0, brokenFrames = 0;
  for (size_t offset = 0; offset + 2 * kChannels <= raw.size(); offset += 2 * kChannels) {
    int16_t sample[kChannels];
    std::memcpy(sample, raw.data() + offset, sizeof sample);
    bool silent = true, inOrder = true;
    for (int c = 0; c < kChannels; ++c) {
      silent = silent && sample[c] == 0;
      inOrder = inOrder && sample[c] == 1000 * (c + 1);
    }
    loudFrames += inOrder;
    brokenFrames += !silent && !inOrder;
  }
  EXPECT_EQ(brokenFrames, 0);
  EXPECT_EQ(loudFrames * 2 * kChannels, written);
}

// Sound of the mixed FLV (a 440 Hz tone) played into the disk driver with the pitch following
// the speed; after about a second of sound the speed goes to 2. The tone must reach 880 Hz within one audio buffer of the
// point the device had written when the speed changed.
TEST(AudioTone, SpeedChangeDuringPlayTakesEffectWithinOneBuffer) {
  CTempFolder folder;
  const std::string rawPath = folder.Path() + "/flv.raw";
  setenv("SDL_DISKAUDIOFILE", rawPath.c_str(), 1);
  const std::vector<uint8_t> flv = ReadFileBytes(FixturePath("flv/10_00_00_1003_1.flv"));
  ASSERT_FALSE(flv.empty());
  CCaptureWindow window(64, 48);
  window.SetRecording(false);
  auto* p = new AutoDeleteThreadObjectImpl<CLumetra>();
  p->AddRef();
  p->SetInput(nullptr, "flv");
  p->SetVisualLocation(&window, 0, 0, 0, 0);
  p->SetOptions(mpoSpeedChangesPitch);
  ASSERT_TRUE(p->Start());
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    FeedChunks(p, flv, 8192, &stop);
    p->EndOfStream();
  });
  // The file grows as the device plays: 96,000 bytes a second of 48 kHz mono.
  constexpr int64_t kBytesPerSecond = 96000;
  int64_t atChange = 0;
  for (int i = 0; i < 10000 && atChange < kBytesPerSecond; ++i) {
    std::error_code error;
    const auto size = std::filesystem::file_size(rawPath, error);
    if (!error && static_cast<int64_t>(size) >= kBytesPerSecond) {
      p->SetSpeed(2.0);
      atChange = static_cast<int64_t>(size);
    }
    if (atChange == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(atChange, kBytesPerSecond);
  // Until the sound has been played out: no packet for a while.
  WhenPacketsStopped(p);
  const int32_t deviceRate = p->GetAudioOutputRate();
  stop = true;
  feeder.join();
  EXPECT_TRUE(p->Stop());
  p->Release();
  ASSERT_EQ(deviceRate, 48000);

  // Measured on the sound fed (silence written while the player fell behind taken out), so
  // that the bound below counts samples of the tone, not time the machine was busy.
  const SFedSound fed = FedSound(ReadFileBytes(rawPath));
  const std::vector<int16_t>& pcm = fed.pcm;
  // Zero crossings of the loud part (a peak above 1000 within 20 samples); half a period is
  // 54.5 samples at 440 Hz, 27.3 at 880.
  std::vector<size_t> crossings;
  for (size_t i = 20; i + 20 < pcm.size(); ++i) {
    if ((pcm[i - 1] < 0) == (pcm[i] < 0)) continue;
    int peak = 0;
    for (size_t j = i - 20; j < i + 20; ++j) peak = std::max(peak, std::abs(static_cast<int>(pcm[j])));
    if (peak > 1000) crossings.push_back(i);
  }
  ASSERT_GT(crossings.size(), 100u) << pcm.size() << " samples";
  // The first crossing from which on the next 20 half periods are all short.
  size_t changedAt = 0;
  for (size_t k = 0; k + 20 < crossings.size() && changedAt == 0; ++k) {
    bool fast = true;
    for (size_t j = k; j < k + 20 && fast; ++j) fast = crossings[j + 1] - crossings[j] < 40;
    if (fast) changedAt = crossings[k];
  }
  ASSERT_GT(changedAt, 0u) << "the tone never went up";
  // Before the change the tone is 440 Hz: the first second's half periods are long.
  int slow = 0, counted = 0;
  for (size_t k = 0; k + 1 < crossings.size() && crossings[k + 1] < changedAt; ++k, ++counted)
    slow += crossings[k + 1] - crossings[k] > 45;
  EXPECT_GT(counted, 100);
  EXPECT_GE(slow, counted - 5);
  // One buffer is 16,384 bytes (8,192 samples, 170 ms) at 96,000 bytes/s: what the device
  // holds when the player writes. On top: the decoded frame that was waiting for its turn
  // (1,024 samples), one device period by which the file can lag (1,024) and the disk
  // writer's file buffering (2,048), and the detection's own step: the change is seen at a
  // zero crossing, up to one half period of the old tone (55 samples) after it happened.
  const int64_t changeSample = static_cast<int64_t>(changedAt);
  const size_t setInFile = std::min(static_cast<size_t>(atChange / 2), fed.fedBefore.size() - 1);
  const int64_t setSample = static_cast<int64_t>(fed.fedBefore[setInFile]);
  printf("speed set at sample %lld, tone changed at sample %lld (%lld later)\n", static_cast<long long>(setSample),
         static_cast<long long>(changeSample), static_cast<long long>(changeSample - setSample));
  EXPECT_GE(changeSample, setSample - 1024);
  EXPECT_LE(changeSample, setSample + 8192 + 1024 + 1024 + 2048 + 55) << "set at " << setSample;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "disk", 1);  // before SDL starts its audio
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
