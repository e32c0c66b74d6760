// Navigation in the player: the picture cache and its bounds, steps back through a group of
// pictures drawn from the cache, the hold moved on picture by picture, and fast play that
// leaves pictures out when decoding falls behind. Every picture shown is compared with
// ffmpeg's decode of the same picture by its MD5 (as `ffmpeg -f framemd5` hashes it).
#include "plugin/lumetra.h"
#include "plugin/threadreaper.h"
#include "engine_ref.h"
#include "plugin_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/md5.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace plugintest;

namespace {

using SPlayerRef = SEngineRef<CLumetra>;

std::string Md5Hex(const uint8_t* pData, size_t uiSize) {
  uint8_t digest[16];
  av_md5_sum(digest, pData, uiSize);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

std::vector<std::string> SplitLines(const std::vector<uint8_t>& out) {
  std::istringstream in(std::string(out.begin(), out.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// ffmpeg's decode of the stream's pictures: the MD5 of each in display order.
std::vector<std::string> FfmpegMd5s(const std::string& path, const std::string& format = "h264") {
  std::vector<std::string> md5s;
  for (const std::string& line : SplitLines(RunCommand("ffmpeg -v error -f " + format + " -i '" + path +
                                                       "' -map 0:v:0 -fps_mode passthrough -f framemd5 -")))
    md5s.push_back(line.substr(line.rfind(' ') + 1));
  return md5s;
}

// The stream position of each picture's coded data, in display order.
std::vector<int64_t> FfprobePicturePositions(const std::string& path) {
  std::vector<int64_t> positions;
  for (const std::string& line : SplitLines(RunCommand("ffprobe -v error -f h264 -i '" + path +
                                                       "' -show_entries frame=pkt_pos -of csv=p=0")))
    positions.push_back(std::atoll(line.c_str()));
  return positions;
}

std::string ShownMd5(CLumetra* pPlayer) {
  std::vector<uint8_t> bytes;
  if (!pPlayer->CopyShownPicture(bytes)) return "none";
  return Md5Hex(bytes.data(), bytes.size());
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 60000) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Writes blocks from `next` on until the player holds a picture; returns the next block.
size_t FeedUntilHeld(IMediaStreamPlayer* pPlayer, const std::vector<uint8_t>& data,
                     const std::vector<SBlock>& blocks, size_t next) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pPlayer->IsPictureHeld() && std::chrono::steady_clock::now() < limit) {
    if (next < blocks.size() && pPlayer->Write(data.data() + blocks[next].llOffset, blocks[next].iSize, 0)) {
      ++next;
      continue;
    }
    if (next == blocks.size()) {
      pPlayer->EndOfStream();
      ++next;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return next;
}

// An FLV file split as the player is given it: the file header and the tags before the first
// picture (its metadata and decoder configuration) are the stream header; each tag after
// them, with the size field after it, is one block.
struct SFlvBlocks {
  std::vector<uint8_t> header;
  std::vector<SBlock> tags;
  std::vector<size_t> pictureTags;  // the tag of each picture
};
SFlvBlocks SplitFlv(const std::vector<uint8_t>& data) {
  SFlvBlocks flv;
  if (data.size() < 13) return flv;
  const size_t headerSize = (size_t{data[5]} << 24 | size_t{data[6]} << 16 | size_t{data[7]} << 8 | data[8]) + 4;
  for (size_t at = headerSize; at + 11 <= data.size();) {
    const size_t whole = 11 + (size_t{data[at + 1]} << 16 | size_t{data[at + 2]} << 8 | data[at + 3]) + 4;
    if (at + whole > data.size()) break;
    const bool picture = (data[at] & 0x1f) == 9 && whole > 17 && data[at + 12] == 1;  // an AVC picture
    if (picture && flv.pictureTags.empty()) flv.header.assign(data.begin(), data.begin() + static_cast<ptrdiff_t>(at));
    if (!flv.pictureTags.empty() || picture) {
      if (picture) flv.pictureTags.push_back(flv.tags.size());
      flv.tags.push_back(SBlock{static_cast<int64_t>(at), static_cast<int32_t>(whole)});
    }
    at += whole;
  }
  return flv;
}

AVFrame* SmallPicture() {
  AVFrame* pFrame = av_frame_alloc();
  pFrame->format = 0;  // AV_PIX_FMT_YUV420P
  pFrame->width = 64;
  pFrame->height = 48;
  if (av_frame_get_buffer(pFrame, 0) < 0) av_frame_free(&pFrame);
  return pFrame;
}

}  // namespace

// The bounds hold after every picture put in, whichever of them is reached first, and what
// goes is what lies farthest from the position.
TEST(PictureCache, NeverHoldsMoreThanItsBoundsAndKeepsThePicturesNearestThePosition) {
  AVFrame* pFrame = SmallPicture();
  ASSERT_NE(pFrame, nullptr);
  const int64_t llPictureBytes = CPictureCache::FrameBytes(pFrame);
  ASSERT_GT(llPictureBytes, 64 * 48);
  const struct {
    const char* name;
    int64_t maxBytes;
    int32_t maxPictures;
    int64_t position;
    std::set<int64_t> kept;  // after putting pictures 0..19
  } cases[] = {
      {"count bound, position at the end", llPictureBytes * 100, 4, 19, {16, 17, 18, 19}},
      {"byte bound, position at the end", llPictureBytes * 3, 64, 19, {17, 18, 19}},
      {"count bound, position at the start", llPictureBytes * 100, 3, 0, {0, 1, 2}},
      {"count bound, position in the middle", llPictureBytes * 100, 5, 10, {8, 9, 10, 11, 12}},
      {"a picture larger than the byte bound", llPictureBytes - 1, 64, 19, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CPictureCache cache;
    cache.SetBounds(c.maxBytes, c.maxPictures);
    for (int64_t n = 0; n < 20; ++n) {
      cache.Put(n, pFrame, c.position);
      EXPECT_LE(cache.Count(), c.maxPictures);
      EXPECT_LE(cache.Bytes(), c.maxBytes);
    }
    std::set<int64_t> kept;
    for (int64_t n = 0; n < 20; ++n)
      if (cache.Holds(n)) kept.insert(n);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(cache.Bytes(), llPictureBytes * static_cast<int64_t>(kept.size()));
    AVFrame* pOut = av_frame_alloc();
    EXPECT_EQ(cache.Get(c.position, pOut), kept.count(c.position) == 1);
    av_frame_free(&pOut);
  }
  av_frame_free(&pFrame);
}

class PlayerStepping : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = FixturePath("h264_704/10_00_00_1001_1.h264");
    m_expected = FfmpegMd5s(m_path);
    ASSERT_EQ(m_expected.size(), 75u);
    m_data = ReadFileBytes(m_path);
    m_blocks = ProbeBlocks(m_path, "h264");
    ASSERT_EQ(m_blocks.size(), 75u);
    m_player->SetInput(nullptr, "h264");
    m_player->SetFrameRate(25.0);
    m_player->SetVisualLocation(&m_window, 0, 0, 0, 0);
    ASSERT_TRUE(m_player->Start());
    ASSERT_TRUE(m_player->Pause());
  }
  // Holds picture `target`, decoding from the key picture `key` (keys every 25 pictures).
  size_t HoldFromKey(int key, int target) {
    EXPECT_TRUE(m_player->HoldNumberedPicture(key, target - key, target - key));
    return FeedUntilHeld(m_player.p, m_data, m_blocks, static_cast<size_t>(key));
  }

  std::string m_path;
  std::vector<std::string> m_expected;
  std::vector<uint8_t> m_data;
  std::vector<SBlock> m_blocks;
  CCaptureWindow m_window{176, 144};
  SPlayerRef m_player;
};

// Holding the last picture of a group decodes the group once; every step back through it is
// then drawn from the cache: exactly ffmpeg's picture, one drawing per step, no decoding.
TEST_F(PlayerStepping, BackStepsThroughAGroupShowFfmpegsDecodeFromTheCache) {
  HoldFromKey(25, 49);
  ASSERT_TRUE(m_player->IsPictureHeld());
  EXPECT_EQ(ShownMd5(m_player.p), m_expected[49]);
  const int32_t decoded = m_player->PictureCache().Count();
  EXPECT_EQ(decoded, 25) << "pictures 25 to 49";
  for (int picture = 48; picture >= 25; --picture) {
    SCOPED_TRACE("picture " + std::to_string(picture));
    const int drawn = m_window.Count();
    ASSERT_TRUE(m_player->ShowCachedPicture(picture));
    EXPECT_EQ(m_window.Count(), drawn + 1);
    EXPECT_TRUE(m_player->IsPictureHeld());
    EXPECT_EQ(ShownMd5(m_player.p), m_expected[static_cast<size_t>(picture)]);
  }
  EXPECT_FALSE(m_player->ShowCachedPicture(24)) << "before the group: never decoded";
  EXPECT_EQ(m_player->PictureCache().Count(), decoded) << "the steps decoded nothing more";
}

// A small bound: the pictures nearest the one held stay, the others were let go as the
// group was decoded; a picture let go is decoded anew when asked for.
TEST_F(PlayerStepping, ASmallCacheKeepsThePicturesNearestTheHeldOne) {
  m_player->PictureCache().SetBounds(CPictureCache::kDefaultMaxBytes, 6);
  HoldFromKey(25, 49);
  EXPECT_EQ(m_player->PictureCache().Count(), 6);
  for (int picture = 44; picture <= 48; ++picture) EXPECT_TRUE(m_player->ShowCachedPicture(picture)) << picture;
  EXPECT_FALSE(m_player->ShowCachedPicture(43));
  HoldFromKey(25, 43);
  EXPECT_EQ(ShownMd5(m_player.p), m_expected[43]);
  EXPECT_LE(m_player->PictureCache().Count(), 6);

  // Asked to keep only two pictures before the held one: the others are not put in.
  m_player->PictureCache().Clear();
  ASSERT_TRUE(m_player->HoldNumberedPicture(50, 10, 2));
  FeedUntilHeld(m_player.p, m_data, m_blocks, 50);
  EXPECT_EQ(m_player->PictureCache().Count(), 3);
  for (int picture = 58; picture <= 60; ++picture) EXPECT_TRUE(m_player->PictureCache().Holds(picture)) << picture;
}

// Steps forward from a held picture decode one picture each: the hold moves on.
TEST_F(PlayerStepping, TheHoldMovesOnOnePictureAtATime) {
  size_t next = HoldFromKey(0, 20);
  EXPECT_EQ(ShownMd5(m_player.p), m_expected[20]);
  for (int picture = 21; picture <= 30; ++picture) {  // across the key picture 25
    SCOPED_TRACE("picture " + std::to_string(picture));
    const int drawn = m_window.Count();
    ASSERT_TRUE(m_player->AdvanceHeldPicture());
    next = FeedUntilHeld(m_player.p, m_data, m_blocks, next);
    ASSERT_TRUE(m_player->IsPictureHeld());
    EXPECT_EQ(m_window.Count(), drawn + 1);
    EXPECT_EQ(ShownMd5(m_player.p), m_expected[static_cast<size_t>(picture)]);
  }
  // The pictures reached so are kept as well; showing one leaves the decoders where they
  // stand, and the hold moves on from there.
  EXPECT_TRUE(m_player->ShowCachedPicture(22));
  EXPECT_EQ(ShownMd5(m_player.p), m_expected[22]);
  ASSERT_TRUE(m_player->AdvanceHeldPicture());
  FeedUntilHeld(m_player.p, m_data, m_blocks, next);
  EXPECT_EQ(ShownMd5(m_player.p), m_expected[31]);
}

// Holds one after another, back and forth across groups and from the end of the input, reuse
// the open demultiplexer and decoders: each shows exactly ffmpeg's picture, and playing
// goes on from the last one through every picture after it.
TEST_F(PlayerStepping, HoldsWithinAPlayReuseTheDecodersAndShowTheExactPicture) {
  const struct {
    int key, target;
  } holds[] = {{25, 49}, {0, 10}, {50, 74}, {25, 30}, {0, 0}, {50, 60}};
  int32_t starts = -1;
  size_t next = 0;
  for (const auto& hold : holds) {
    SCOPED_TRACE("picture " + std::to_string(hold.target));
    next = HoldFromKey(hold.key, hold.target);
    ASSERT_TRUE(m_player->IsPictureHeld());
    EXPECT_EQ(ShownMd5(m_player.p), m_expected[static_cast<size_t>(hold.target)]);
    // The first hold comes to a player paused in play, which starts over; the others find
    // it holding.
    if (starts < 0) starts = m_player->GetPlayStartCount();
    EXPECT_EQ(m_player->GetPlayStartCount(), starts) << "no new start";
  }
  const int drawn = m_window.Count();
  m_player->Resume();
  // The rest of the input, as far as the hold had not taken it yet, and its end.
  for (; next < m_blocks.size(); ++next)
    ASSERT_TRUE(WaitFor([&] {
      return m_player->Write(m_data.data() + m_blocks[next].llOffset, m_blocks[next].iSize, 0);
    }));
  if (next == m_blocks.size()) m_player->EndOfStream();
  ASSERT_TRUE(WaitFor([&] { return m_player->GetBufferedBytes() == 0 && m_window.Count() >= drawn + 14; }));
  EXPECT_EQ(m_window.Count(), drawn + 14) << "pictures 61 to 74, each once";
  EXPECT_EQ(ShownMd5(m_player.p), m_expected[74]);
  // Input positions count from what was written after the last hold (from key picture 50).
  EXPECT_EQ(m_player->GetShownPicturePosition(), m_blocks[74].llOffset - m_blocks[50].llOffset);
  EXPECT_EQ(m_player->GetPlayStartCount(), starts);
}

// The same in a mixed FLV recording, whose sound tags lie between the pictures': after each
// hold the demultiplexer reads on at the tag written next.
TEST(PlayerHolds, HoldsInAMixedRecordingReuseTheDemultiplexerAndShowTheExactPicture) {
  const std::string path = FixturePath("flv/10_00_00_1003_1.flv");
  const std::vector<std::string> expected = FfmpegMd5s(path, "flv");
  ASSERT_EQ(expected.size(), 75u);
  const std::vector<uint8_t> data = ReadFileBytes(path);
  const SFlvBlocks flv = SplitFlv(data);
  ASSERT_EQ(flv.pictureTags.size(), 75u);
  ASSERT_GT(flv.tags.size(), 75u) << "sound tags as well";

  CCaptureWindow window(176, 144);
  SPlayerRef player;
  player->SetInput(nullptr, "flv");
  ASSERT_TRUE(player->SetStreamHeader(flv.header.data(), static_cast<int32_t>(flv.header.size())));
  player->SetFrameRate(25.0);
  player->SetVisualLocation(&window, 0, 0, 0, 0);
  ASSERT_TRUE(player->Start());
  ASSERT_TRUE(player->Pause());
  const struct {
    int key, target;  // key pictures every 25
  } holds[] = {{25, 40}, {0, 5}, {50, 74}, {25, 26}, {50, 50}};
  int32_t starts = -1;
  for (const auto& hold : holds) {
    SCOPED_TRACE("picture " + std::to_string(hold.target));
    ASSERT_TRUE(player->HoldNumberedPicture(hold.key, hold.target - hold.key, 0));
    FeedUntilHeld(player.p, data, flv.tags, flv.pictureTags[static_cast<size_t>(hold.key)]);
    ASSERT_TRUE(player->IsPictureHeld());
    EXPECT_EQ(ShownMd5(player.p), expected[static_cast<size_t>(hold.target)]);
    if (starts < 0) starts = player->GetPlayStartCount();
    EXPECT_EQ(player->GetPlayStartCount(), starts) << "no new start";
  }
  // A stream header set anew may belong to another stream: the next hold opens it afresh.
  ASSERT_TRUE(player->SetStreamHeader(flv.header.data(), static_cast<int32_t>(flv.header.size())));
  ASSERT_TRUE(player->HoldNumberedPicture(25, 8, 0));
  FeedUntilHeld(player.p, data, flv.tags, flv.pictureTags[25]);
  ASSERT_TRUE(player->IsPictureHeld());
  EXPECT_EQ(ShownMd5(player.p), expected[33]);
  EXPECT_EQ(player->GetPlayStartCount(), starts + 1);
}

// ×10 with drawing held up for a second: decoding falls far behind the clock, the player
// decodes key frames only until it has caught up, and every picture it decodes is one that
// ffmpeg decodes identically (nothing decoded against a left-out reference).
namespace {
class CHashRecorder : public IDecodedPictureListener {
 public:
  void OnDecodedPicture(const SDecodedPicture& picture) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pictures.emplace_back(picture.llInputPosition, Md5Hex(picture.pData, static_cast<size_t>(picture.iDataSize)));
  }
  std::vector<std::pair<int64_t, std::string>> Pictures() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictures;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<int64_t, std::string>> m_pictures;
};
}  // namespace

TEST(PlayerFastPlay, FallingBehindLeavesPicturesOutAndShowsOnlyExactOnes) {
  const std::string path = FixturePath("h264_704/10_00_00_1001_1.h264");
  const std::vector<std::string> expected = FfmpegMd5s(path);
  const std::vector<int64_t> positions = FfprobePicturePositions(path);
  ASSERT_EQ(expected.size(), 75u);
  ASSERT_EQ(positions.size(), 75u);
  std::map<int64_t, std::string> expectedAt;
  for (size_t k = 0; k < positions.size(); ++k) expectedAt[positions[k]] = expected[k];
  const std::vector<uint8_t> data = ReadFileBytes(path);
  const std::vector<SBlock> blocks = ProbeBlocks(path, "h264");

  CCaptureWindow window(176, 144);
  window.SetRecording(false);
  CHashRecorder recorder;
  SPlayerRef player;
  player->SetInput(nullptr, "h264");
  player->SetFrameRate(25.0);
  player->SetSpeed(10.0);
  player->SetDecodedPictureListener(&recorder);
  player->SetVisualLocation(&window, 0, 0, 0, 0);
  window.BlockDrawing();
  ASSERT_TRUE(player->Start());
  std::thread release([&] {
    WaitFor([&] { return !recorder.Pictures().empty(); });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the stream lasts 0.3 s at ×10
    window.ReleaseBlock();
  });
  EXPECT_EQ(FeedBlocks(player.p, data, blocks, 0), 75);
  player->EndOfStream();
  release.join();
  ASSERT_TRUE(WaitFor([&] { return player->GetBufferedBytes() == 0; }));

  const auto decoded = recorder.Pictures();
  EXPECT_LT(decoded.size(), 40u) << "far behind, pictures were left out";
  std::set<int64_t> keys;
  for (const auto& [position, md5] : decoded) {
    SCOPED_TRACE("picture at " + std::to_string(position));
    ASSERT_EQ(expectedAt.count(position), 1u);
    EXPECT_EQ(md5, expectedAt[position]);
  }
  EXPECT_EQ(window.Count(), static_cast<int>(decoded.size())) << "every decoded picture is shown";
}
