// Damaged recordings played end to end below the window: the playback agent, the recording
// store and the real Lumetra.mpl (SDL's dummy audio, a video window that counts what is drawn
// into it), each on a damaged copy of a fixture recording. Every case must play up to the
// damage and past it where intact frames follow, and reach the end of the data without a
// crash or a hang. FFmpeg's error concealment decides how many broken pictures still come
// out, so the counts are bounded, not exact.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/playback/agent.h"
#include "app/playback/loader.h"
#include "app/recording/indexfile.h"
#include "app/recording/mediafileset.h"
#include "foundation/textutil.h"
#include "common/mif.h"
#include "common/lumetrasupport.h"
#include "common/testplayer.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadAll;
using testsupport::ReadMif;
using testsupport::WriteAll;
using testsupport::WriteMif;

constexpr int kFixtureFrames = 75;  // every fixture: 3 s at 25 fps, a key frame every 25

// ---- making damaged copies ----

fs::path Companion(const fs::path& media, const char* extension) {
  fs::path p = media;
  return p.replace_extension(extension);
}

// The offset of frame `frame` by the recording's own .mif.
uint64_t FrameOffset(const fs::path& media, size_t frame) {
  uint32_t version = 0;
  const std::vector<SIndexRecord> records = ReadMif(Companion(media, ".mif"), version);
  return frame < records.size() ? records[frame].uiOffset : 0;
}

// Overwrites `count` bytes from `offset` with a fixed pseudo-random pattern (it may hold start
// codes, as real damage may).
void Overwrite(const fs::path& media, uint64_t offset, size_t count) {
  std::string data = ReadAll(media);
  uint32_t seed = 12345;
  for (size_t i = 0; i < count && offset + i < data.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    data[offset + i] = char(seed >> 24);
  }
  WriteAll(media, data);
}

// Gives the first NAL unit of each of `types` an unspecified NAL unit type (30), which
// decoders skip: those parameter sets are gone, the bytes stay where they were.
void HideFirstNalUnits(const fs::path& file, std::vector<int> types) {
  std::string data = ReadAll(file);
  for (size_t i = 0; i + 3 < data.size() && !types.empty(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const uint8_t header = uint8_t(data[i + 3]);
      for (auto type = types.begin(); type != types.end(); ++type) {
        if ((header & 0x1F) == *type) {
          data[i + 3] = char((header & 0xE0) | 30);
          types.erase(type);
          break;
        }
      }
    }
  }
  WriteAll(file, data);
}

// The offset of the FLV tag that holds byte `near` or follows it (13: the first tag).
uint64_t FlvTagAtOrAfter(const std::string& flv, uint64_t near) {
  for (uint64_t pos = 13; pos + 15 <= flv.size();) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(flv.data() + pos);
    if (pos >= near) return pos;
    pos += 11 + ((uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3]) + 4;
  }
  return 0;
}

// ---- the cases ----

struct SDamagedPlayback {
  const char* name;
  const char* folder;     // fixture folder
  const char* extension;  // of the media file in it
  void (*damage)(const fs::path& media);
  int intactBefore;  // frames before the damage
  int intactAfter;   // whole frames after it that decode without what the damage took
  int minRecords = 0;  // index records the player must find (a built index), 0: not checked
};

std::ostream& operator<<(std::ostream& out, const SDamagedPlayback& c) { return out << c.name; }

const SDamagedPlayback kCases[] = {
    // The media ends in the middle of frame 50; the index still names all 75.
    {"truncated media", "h264_mif1", "h264",
     [](const fs::path& m) { fs::resize_file(m, (FrameOffset(m, 50) + FrameOffset(m, 51)) / 2); }, 50, 0},
    // 3000 bytes of noise in frame 30: the pictures up to the next key frame (50) may be
    // concealed or dropped; the last 25 are intact.
    {"bytes overwritten in the middle", "h264_mif1", "h264",
     [](const fs::path& m) { Overwrite(m, FrameOffset(m, 30) + 100, 3000); }, 30, 25},
    // Records 10 and 40 trade places: the agent skips records that go backwards.
    {"index records shuffled", "h264_mif1", "h264",
     [](const fs::path& m) {
       uint32_t version = 0;
       auto records = ReadMif(Companion(m, ".mif"), version);
       std::swap(records[10], records[40]);
       WriteMif(Companion(m, ".mif"), version, records);
     },
     10, 34},
    // Five frame records and the end record point past the end of the media.
    {"index longer than the media", "h264_mif2", "h264",
     [](const fs::path& m) {
       uint32_t version = 0;
       auto records = ReadMif(Companion(m, ".mif"), version);
       SIndexRecord end = records.back();
       records.pop_back();
       for (int i = 0; i < 5; ++i) {
         SIndexRecord extra = records.back();
         extra.uiOffset = end.uiOffset + 5000 * uint64_t(i);
         extra.uiTimestamp += 40000;
         records.push_back(extra);
       }
       end.uiOffset = records.back().uiOffset + 5000;
       records.push_back(end);
       WriteMif(Companion(m, ".mif"), version, records);
     },
     kFixtureFrames, 0},
    // The recording's stream header (B.header) and its first key frame lose their SPS and
    // PPS: nothing decodes until the key frame at 25 brings its own.
    {"missing parameter sets", "h264_header", "h264",
     [](const fs::path& m) {
       HideFirstNalUnits(Companion(m, ".header"), {7, 8});
       HideFirstNalUnits(m, {7, 8});
     },
     0, 50},
    // Noise inside the data of an FLV tag in the middle (about frame 30): the pictures up to
    // the next key frame (50) may be concealed or dropped; the last 25 are intact.
    {"flv tag data overwritten", "flv", "flv",
     [](const fs::path& m) {
       const std::string flv = ReadAll(m);
       Overwrite(m, FlvTagAtOrAfter(flv, flv.size() * 2 / 5) + 40, 200);
     },
     28, 25},
    // Noise over an FLV tag header in the middle (about frame 30): the index the player
    // builds must pass over the broken tag and go on to the end of the file, and the broken
    // tag must not reach the demultiplexer, which would take its size field at its word.
    {"flv tag header overwritten", "flv", "flv",
     [](const fs::path& m) {
       const std::string flv = ReadAll(m);
       Overwrite(m, FlvTagAtOrAfter(flv, flv.size() * 2 / 5), 64);
     },
     28, 25, 215},
};

class DamagedPlaybackTest : public CLumetraAgentFixture<testing::TestWithParam<SDamagedPlayback>> {
 protected:
  DamagedPlaybackTest() : CLumetraAgentFixture("quillon_damaged_") {}
};

TEST_P(DamagedPlaybackTest, PlaysPastTheDamageToTheEnd) {
  const SDamagedPlayback& c = GetParam();
  const fs::path media = CopyFixtureMedia(c.folder, c.extension);
  ASSERT_FALSE(media.empty());
  c.damage(media);

  ASSERT_TRUE(m_agent.OpenRecording(UTF8ToWide(media.string())));
  ASSERT_TRUE(WaitUntil([&] { return m_store.Ends() == 1; }))
      << "the end of the data is reached and the player drains; " << m_video.m_iPictures.load()
      << " pictures, frame " << m_state.m_iCurrentFrame.load();
  EXPECT_TRUE(m_state.m_bEndOfDataReached.load());
  EXPECT_EQ(m_agent.GetBufferedBytes(), 0);
  EXPECT_GE(m_state.m_iFrameCount.load(), c.minRecords) << "the index goes on past the damage";

  // The agent has handed over its end of the stream and the player has drained: every
  // picture that will come has come.
  const int pictures = m_video.m_iPictures.load();
  RecordProperty("pictures", pictures);
  // At least most of the intact frames, and never more pictures than frames.
  const int intact = c.intactBefore + c.intactAfter;
  EXPECT_GE(pictures, intact - 5) << "intact frames: " << c.intactBefore << " before the damage, "
                                  << c.intactAfter << " after it; index records: " << m_state.m_iFrameCount.load()
                                  << ", fed up to " << m_state.m_iCurrentFrame.load();
  EXPECT_LE(pictures, kFixtureFrames);
  if (c.intactAfter > 0) {
    EXPECT_GT(pictures, c.intactBefore + c.intactAfter / 2) << "pictures from after the damage were shown";
  }
}

INSTANTIATE_TEST_SUITE_P(DamagedCopies, DamagedPlaybackTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SDamagedPlayback>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
