// The recording store on the real recordings of the fixture script: the builders' indexes
// against independent readings of the media (a plain byte loop, ffprobe's packet list), the
// same indexes from the scrambled copies, the opening sequence handing the player the header
// and then exactly the bytes between consecutive index offsets, recordings on write-protected
// folders, and the folder searches.
#include "app/recording/decryption.h"
#include "app/recording/description.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/picturemap.h"
#include "app/recording/indexcache.h"
#include "app/recording/indexfile.h"
#include "app/recording/keycheck.h"
#include "app/recording/mediafileset.h"
#include "app/recording/summary.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace rectest;

namespace {

std::vector<SIndexRecord> ReadMif(const fs::path& path) {
  std::vector<SIndexRecord> records;
  const std::string bytes = ReadFile(path);
  if (bytes.size() < 4) return records;
  const uint32_t version = ReadU32LE(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(version, 1u);
  for (size_t at = 4; at + 21 <= bytes.size(); at += 21)
    records.push_back(DecodeIndexRecord(1, reinterpret_cast<const uint8_t*>(bytes.data()) + at));
  EXPECT_EQ((bytes.size() - 4) % 21, 0u);
  return records;
}

// Builds the ".mif" of `media` with the builder for its type into `out`.
bool Build(const fs::path& media, const fs::path& out, const std::string& key = "", int32_t frameRate = 25) {
  CFileAccess file;
  if (!file.Open(W(media), efomRead, true)) return false;
  const std::string ext = media.extension().string();
  if (ext == ".h264") return BuildH264FrameIndex(file, W(out), frameRate, key);
  if (ext == ".flv") return BuildFlvFrameIndex(file, W(out), key);
  return BuildAacFrameIndex(file, W(out), key);
}

struct SFeed {
  bool bOpened = false;
  CRecordingPlayer player;
  std::vector<uint64_t> vOffsets;  // record offsets in index order, the first one included
};

// Opens the recording and feeds it the way the playback agent does: the first record was
// read by the opening sequence; every further record delivers the frame from the previous
// record's offset up to its own.
void OpenAndFeed(CRecordingState& state, const fs::path& media, SFeed& feed, const std::u16string& key = u"") {
  if (!key.empty()) state.m_key.SetDecryptionKey(key);
  ASSERT_TRUE(SetRecordingPath(state, W(media)));
  CMediaFileSet files(state);
  feed.bOpened = files.OpenRecording(&feed.player);
  if (!feed.bOpened) return;
  uint64_t previous = state.m_currentRecord.uiOffset;
  feed.vOffsets.push_back(previous);
  while (files.ReadNextIndexRecord()) {
    const uint64_t offset = state.m_currentRecord.uiOffset;
    feed.vOffsets.push_back(offset);
    if (offset < previous) continue;
    ASSERT_TRUE(files.ReadFrame(previous, static_cast<uint32_t>(offset - previous), &feed.player));
    previous = offset;
  }
  EXPECT_EQ(static_cast<int32_t>(feed.vOffsets.size()), state.m_iFrameCount.load());
}

std::string PlainOf(const fs::path& media, bool scrambled) {
  std::string bytes = ReadFile(media);
  if (scrambled) {
    int32_t position = 0;
    UnscrambleBuffer(KeyText(), position, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  }
  return bytes;
}

// Every block handed over is exactly the plain media between two consecutive offsets.
void ExpectFramesBetweenOffsets(const SFeed& feed, const std::string& plain) {
  ASSERT_EQ(feed.player.m_vBlocks.size() + 1, feed.vOffsets.size());
  for (size_t i = 0; i + 1 < feed.vOffsets.size(); ++i) {
    const uint64_t from = feed.vOffsets[i], to = feed.vOffsets[i + 1];
    ASSERT_LE(to, plain.size());
    ASSERT_EQ(feed.player.m_vBlocks[i], plain.substr(from, to - from)) << "frame " << i;
  }
}

class CCacheHome {
 public:
  explicit CCacheHome(const fs::path& path) {
    const char* old = std::getenv("XDG_CACHE_HOME");
    m_bHad = old != nullptr;
    if (old) m_sOld = old;
    setenv("XDG_CACHE_HOME", path.c_str(), 1);
  }
  ~CCacheHome() {
    if (m_bHad) setenv("XDG_CACHE_HOME", m_sOld.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
  }

 private:
  bool m_bHad = false;
  std::string m_sOld;
};

}  // namespace

// H.264: one record per four-byte start code, as a plain byte loop finds them; the time
// stamps count the pictures ffprobe decodes; the records also fall on ffprobe's access units.
TEST(FixtureIndexes, H264RecordsFollowTheStartCodes) {
  for (const char* name : {"h264_704/10_00_00_1001_1.h264", "h264_720/10_00_00_1002_1.h264",
                           "series/10_00_02_1005_1.h264"}) {
    SCOPED_TRACE(name);
    CTempFolder temp;
    const fs::path media = FixtureDir() / name;
    ASSERT_TRUE(Build(media, temp.Dir() / "out.mif"));
    const std::vector<SIndexRecord> records = ReadMif(temp.Dir() / "out.mif");
    const std::string data = ReadFile(media);
    const std::vector<uint64_t> codes = FourByteStartCodes(data);
    ASSERT_FALSE(codes.empty());
    ASSERT_EQ(codes[0], 0u);  // x264 starts with a start code: no record before it

    // One record per start code (the unit behind it), then the end record at the file's end.
    ASSERT_EQ(records.size(), codes.size() + 1);
    for (size_t k = 0; k < codes.size(); ++k) {
      const uint64_t end = k + 1 < codes.size() ? codes[k + 1] : data.size();
      EXPECT_EQ(records[k].iType, 1) << k;
      EXPECT_EQ(records[k].uiOffset, codes[k]) << k;
      EXPECT_EQ(records[k].uiSize, end - codes[k]) << k;
    }
    const uint64_t pictures = CountPictures(media);
    ASSERT_GT(pictures, 0u);
    ExpectPictureTimes(records, pictures, 40000);
    EXPECT_EQ(records.back(), (SIndexRecord{8, data.size(), pictures * 40000u, 1, 0, 0}));

    // ffprobe's access units: each begins at a record and is covered by whole records.
    const auto packets = ProbePackets(media, "h264");
    ASSERT_FALSE(packets.empty());
    std::set<uint64_t> offsets;
    for (const auto& r : records) offsets.insert(r.uiOffset);
    for (const auto& p : packets) {
      EXPECT_TRUE(offsets.count(p.uiPos)) << p.uiPos;
      EXPECT_TRUE(offsets.count(p.uiPos + p.uiSize) || p.uiPos + p.uiSize == data.size()) << p.uiPos;
    }
  }
}

// FLV: one record per tag from the first media tag on, at ffprobe's packet positions, with
// the tag's full size and its time stamp; the metadata and configuration tags stay outside.
TEST(FixtureIndexes, FlvRecordsAreTheMediaTags) {
  CTempFolder temp;
  const fs::path media = FixtureDir() / "flv/10_00_00_1003_1.flv";
  ASSERT_TRUE(Build(media, temp.Dir() / "out.mif"));
  const std::vector<SIndexRecord> records = ReadMif(temp.Dir() / "out.mif");
  const std::string data = ReadFile(media);
  const auto packets = ProbePackets(media, "flv");
  ASSERT_GT(packets.size(), 100u);
  std::map<uint64_t, SProbePacket> byPos;
  for (const auto& p : packets) byPos[p.uiPos] = p;
  ASSERT_GE(records.size(), packets.size() + 1);
  EXPECT_EQ(records.front().uiOffset, byPos.begin()->first);
  size_t matched = 0;
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    const SIndexRecord& r = records[i];
    EXPECT_EQ(r.uiOffset + r.uiSize, records[i + 1].uiOffset) << i;
    auto it = byPos.find(r.uiOffset);
    if (it == byPos.end()) {
      // Only the end-of-sequence tag of the video stream is no packet for ffprobe; it holds
      // no picture, so it is no video record either.
      EXPECT_EQ(r.iType, irtOther) << i;
      EXPECT_EQ(static_cast<uint8_t>(data[r.uiOffset + 12]), 2) << i;
      continue;
    }
    ++matched;
    const SProbePacket& p = it->second;
    EXPECT_EQ(r.iType, p.sType == "video" ? 1 : 2) << i;
    EXPECT_EQ(r.uiSize, p.uiSize + 15 + (p.sType == "video" ? 5 : 2)) << i;
    EXPECT_EQ(r.uiTimestamp, static_cast<uint64_t>(std::llround(p.dDts * 1000)) * 1000) << i;
  }
  EXPECT_EQ(matched, packets.size());
  EXPECT_EQ(records.back().iType, 8);
  EXPECT_EQ(records.back().uiOffset, data.size());
  EXPECT_EQ(records.back().uiTimestamp, records[records.size() - 2].uiTimestamp);
}

// AAC: one record per ADTS frame, at ffprobe's packet positions and sizes, 1024 samples apart.
TEST(FixtureIndexes, AacRecordsAreTheAdtsFrames) {
  CTempFolder temp;
  const fs::path media = FixtureDir() / "aac/10_00_00_1004_1.aac";
  ASSERT_TRUE(Build(media, temp.Dir() / "out.mif"));
  const std::vector<SIndexRecord> records = ReadMif(temp.Dir() / "out.mif");
  const auto packets = ProbePackets(media, "aac");
  ASSERT_GT(packets.size(), 100u);
  ASSERT_EQ(records.size(), packets.size() + 1);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(records[i].iType, 2) << i;
    EXPECT_EQ(records[i].uiOffset, packets[i].uiPos) << i;
    EXPECT_EQ(records[i].uiSize, packets[i].uiSize) << i;
    EXPECT_EQ(records[i].uiTimestamp, i * (1024000000u / 48000)) << i;
  }
  EXPECT_EQ(records.back(), (SIndexRecord{8, ReadFile(media).size(), packets.size() * (1024000000u / 48000), 1, 0, 0}));
}

// The scrambled copies give the same index with the right key, and a different one without.
TEST(FixtureIndexes, ScrambledMediaGiveTheSameIndexWithTheKey) {
  for (const char* kind : {"h264", "flv", "aac"}) {
    SCOPED_TRACE(kind);
    CTempFolder temp;
    const std::string ext = std::string(".") + kind;
    const std::string base = kind == std::string("h264")  ? "10_00_00_1001_1"
                             : kind == std::string("flv") ? "10_00_00_1003_1"
                                                          : "10_00_00_1004_1";
    const fs::path plain = FixtureDir() / (kind == std::string("h264") ? "h264_704" : kind) / (base + ext);
    const fs::path scrambled = FixtureDir() / (std::string(kind) + "_scrambled") / (base + ext);
    ASSERT_TRUE(Build(plain, temp.Dir() / "plain.mif"));
    ASSERT_TRUE(Build(scrambled, temp.Dir() / "keyed.mif", KeyText()));
    ASSERT_TRUE(Build(scrambled, temp.Dir() / "nokey.mif"));
    EXPECT_EQ(ReadFile(temp.Dir() / "keyed.mif"), ReadFile(temp.Dir() / "plain.mif"));
    EXPECT_NE(ReadFile(temp.Dir() / "nokey.mif"), ReadFile(temp.Dir() / "plain.mif"));
  }
}

// The opening sequence hands the player the stream header, then the plain bytes between
// consecutive index offsets, on every kind of fixture.
TEST(FixtureOpen, PlayerGetsTheHeaderThenThePlainFrames) {
  struct Case {
    const char* folder;
    const char* file;
    bool scrambled;
    const char* expectedIndex;  // suffix of the index in use
    uint32_t version;
  };
  const Case cases[] = {
      {"h264_704", "10_00_00_1001_1.h264", false, ".mif", 1},
      {"h264_720", "10_00_00_1002_1.h264", false, ".mif", 1},
      {"flv", "10_00_00_1003_1.flv", false, ".mif", 1},
      {"aac", "10_00_00_1004_1.aac", false, ".mif", 1},
      {"h264_index", "10_00_00_1001_1.h264", false, ".index", 0},
      {"h264_mif1", "10_00_00_1001_1.h264", false, ".mif", 1},
      {"h264_mif2", "10_00_00_1001_1.h264", false, ".mif", 2},
      {"h264_header", "10_00_00_1001_1.h264", false, ".mif", 1},
      {"h264_scrambled", "10_00_00_1001_1.h264", true, ".mif", 1},
      {"flv_scrambled", "10_00_00_1003_1.flv", true, ".mif", 1},
      {"aac_scrambled", "10_00_00_1004_1.aac", true, ".mif", 1},
      {"h264_mif2_scrambled", "10_00_00_1001_1.h264", true, ".mif", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // A private copy: the opening sequence writes ".mif" and ".header" beside the media.
    CTempFolder temp;
    for (const auto& entry : fs::directory_iterator(FixtureDir() / c.folder))
      fs::copy_file(entry.path(), temp.Dir() / entry.path().filename());
    const fs::path media = temp.Dir() / c.file;
    const std::string plain = PlainOf(media, c.scrambled);
    const std::string base = media.parent_path() / media.stem();

    CRecordingState state;
    SFeed feed;
    OpenAndFeed(state, media, feed, c.scrambled ? UTF8ToWide(KeyText()) : u"");
    ASSERT_TRUE(feed.bOpened);
    EXPECT_EQ(state.m_wsIndexPath, UTF8ToWide(base + c.expectedIndex));
    EXPECT_EQ(state.m_uiIndexVersion, c.version);
    EXPECT_EQ(state.m_bEncryptionEnabled, c.scrambled);
    EXPECT_EQ(state.m_iMediaFileSize, static_cast<int64_t>(plain.size()));

    // The header: the ".header" file where there is one (built for H.264 and FLV), else the
    // bytes before the first indexed frame, else none.
    const std::string kind = media.extension().string();
    std::string expectedHeader;
    if (kind == ".h264" || kind == ".flv") {
      expectedHeader = ReadFile(base + ".header");
      if (std::string(c.folder) != "h264_header") {
        // Built: for H.264 the first SPS and PPS, each behind 00 00 00 01; for FLV the file
        // header and the tags before the first media tag.
        if (kind == ".h264") {
          const auto codes = FourByteStartCodes(plain);
          ASSERT_GE(codes.size(), 3u);
          const std::string sps = plain.substr(codes[0], codes[1] - codes[0]);
          const size_t ppsEnd = plain.find(std::string("\0\0\1", 3), codes[1] + 4);
          const std::string pps = plain.substr(codes[1], ppsEnd - codes[1]);
          EXPECT_EQ(static_cast<uint8_t>(sps[4]) & 0x1F, 7);
          EXPECT_EQ(static_cast<uint8_t>(pps[4]) & 0x1F, 8);
          EXPECT_EQ(expectedHeader, sps + pps);
        } else {
          EXPECT_EQ(expectedHeader, plain.substr(0, feed.vOffsets.front()));
        }
      }
    }
    EXPECT_EQ(feed.player.m_iHeaderCalls, 1);
    EXPECT_EQ(feed.player.m_sHeader, expectedHeader);
    ExpectFramesBetweenOffsets(feed, plain);
    // The frames run up to the end of the media (the end record's offset).
    EXPECT_EQ(feed.vOffsets.back(), plain.size());
  }
}

// Without a header file, and with the first frame not at offset 0, the bytes before it are
// the header: taken from the media (unscrambled from key position 0) on a read-only copy.
TEST(FixtureOpen, BytesBeforeTheFirstFrameServeAsHeader) {
  for (const char* folder : {"h264_mif2", "h264_mif2_scrambled"}) {
    SCOPED_TRACE(folder);
    CTempFolder temp;
    CTempFolder cache;
    CCacheHome home(cache.Path());
    for (const auto& entry : fs::directory_iterator(FixtureDir() / folder))
      fs::copy_file(entry.path(), temp.Dir() / entry.path().filename());
    // An empty ".header" counts as none.
    WriteFile(temp.Dir() / "10_00_00_1001_1.header", "");
    const fs::path media = temp.Dir() / "10_00_00_1001_1.h264";
    const bool scrambled = std::string(folder).find("scrambled") != std::string::npos;
    const std::string plain = PlainOf(media, scrambled);
    CRecordingState state;
    SFeed feed;
    OpenAndFeed(state, media, feed, scrambled ? UTF8ToWide(KeyText()) : u"");
    ASSERT_TRUE(feed.bOpened);
    ASSERT_GT(feed.vOffsets.front(), 0u);
    EXPECT_EQ(feed.player.m_sHeader, plain.substr(0, feed.vOffsets.front()));
    ExpectFramesBetweenOffsets(feed, plain);
  }
}

TEST(FixtureOpen, ScrambledRecordingWithoutKeyAsksForIt) {
  CTempFolder temp;
  for (const auto& entry : fs::directory_iterator(FixtureDir() / "h264_scrambled"))
    fs::copy_file(entry.path(), temp.Dir() / entry.path().filename());
  CRecordingState state;
  ASSERT_TRUE(SetRecordingPath(state, W(temp.Dir() / "10_00_00_1001_1.h264")));
  CMediaFileSet files(state);
  int asked = 0;
  files.SetKeyNeededHandler([&] { ++asked; });
  CRecordingPlayer player;
  EXPECT_FALSE(files.OpenRecording(&player));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(files.IsOpen());
  EXPECT_FALSE(fs::exists(temp.Dir() / "10_00_00_1001_1.mif"));  // nothing built without the key
}

// The plausibility check of unscrambled bytes on the real recordings: the plain bytes and
// the bytes unscrambled with the right key pass; every key that differs from the right one
// in one byte (at each key position, by a low bit, a high bit or a whole byte) and keys of
// another length fail. A wrong key byte recurs every key length.
TEST(FixtureKeyCheck, OnlyTheRightKeyUnscramblesTheMedia) {
  const std::string right = KeyText();
  std::vector<std::string> wrong;
  for (size_t i = 0; i < right.size(); ++i)
    for (uint8_t change : {0x01, 0x04, 0x20, 0x80, 0xFF}) {
      std::string key = right;
      key[i] = char(uint8_t(key[i]) ^ change);
      wrong.push_back(key);
    }
  wrong.push_back(right + "x");
  wrong.push_back(right.substr(1));
  wrong.push_back("zz");
  for (const char* name : {"h264_704/10_00_00_1001_1.h264", "flv/10_00_00_1003_1.flv", "aac/10_00_00_1004_1.aac"}) {
    SCOPED_TRACE(name);
    const std::string type = fs::path(name).extension().string().substr(1);
    std::string plain = ReadFile(FixtureDir() / name);
    plain.resize(std::min(plain.size(), kKeyCheckBytes));
    auto scramble = [&](const std::string& key) {
      std::string bytes = plain;
      int32_t position = 0;
      UnscrambleBuffer(key, position, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
      return bytes;
    };
    const std::string stored = scramble(right);
    auto looks = [&](const std::string& key) {
      std::string bytes = stored;
      int32_t position = 0;
      UnscrambleBuffer(key, position, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
      return LooksLikeMediaType(type, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    EXPECT_TRUE(LooksLikeMediaType(type, reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
    EXPECT_TRUE(looks(right));
    int accepted = 0;
    for (const std::string& key : wrong) accepted += looks(key);
    EXPECT_EQ(accepted, 0) << "of " << wrong.size() << " wrong keys";
  }
}

// Opening with a wrong key: the key-rejected hook is told, nothing is built or written
// (beside the media or in the cache folder); the right key afterwards builds the index the
// plain recording has.
TEST(FixtureOpen, WrongKeyThenRightKey) {
  for (const char* folder : {"h264_scrambled", "flv_scrambled", "aac_scrambled"}) {
    SCOPED_TRACE(folder);
    CTempFolder temp;
    CTempFolder cache;
    CCacheHome home(cache.Path());
    fs::path media;
    for (const auto& entry : fs::directory_iterator(FixtureDir() / folder)) {
      fs::copy_file(entry.path(), temp.Dir() / entry.path().filename());
      if (entry.path().extension() != ".mfd") media = temp.Dir() / entry.path().filename();
    }
    auto listing = [&] {
      std::set<std::string> names;
      for (const auto& dir : {temp.Path(), cache.Path()})
        for (const auto& entry : fs::recursive_directory_iterator(dir))
          if (entry.is_regular_file()) names.insert(entry.path().string());
      return names;
    };
    const std::set<std::string> before = listing();
    CRecordingState state;
    ASSERT_TRUE(SetRecordingPath(state, W(media)));
    CMediaFileSet files(state);
    int rejected = 0, needed = 0;
    files.SetKeyRejectedHandler([&] { ++rejected; });
    files.SetKeyNeededHandler([&] { ++needed; });
    state.m_key.SetDecryptionKey(u"Schl\u00FCssal\u20AC\u5BC6");
    CRecordingPlayer player;
    EXPECT_FALSE(files.OpenRecording(&player));
    EXPECT_TRUE(files.KeyRejected());
    EXPECT_EQ(rejected, 1);
    EXPECT_EQ(needed, 0);
    EXPECT_FALSE(files.IsOpen());
    EXPECT_EQ(listing(), before);

    state.m_key.SetDecryptionKey(UTF8ToWide(KeyText()));
    ASSERT_TRUE(files.OpenRecording(&player));
    EXPECT_FALSE(files.KeyRejected());
    CTempFolder plainCopy;
    const fs::path plainMedia = plainCopy.Dir() / media.filename();
    const std::string plainFolder = std::string(folder).substr(0, std::string(folder).find("_scrambled"));
    fs::copy_file(FixtureDir() / (plainFolder == "h264" ? "h264_704" : plainFolder) / media.filename(), plainMedia);
    ASSERT_TRUE(Build(plainMedia, plainCopy.Dir() / "plain.mif"));
    const fs::path index = fs::path(WideToUTF8(state.m_wsIndexPath));
    EXPECT_EQ(ReadFile(index), ReadFile(plainCopy.Dir() / "plain.mif"));

    // With the index now beside the recording, a wrong key is still refused: nothing is
    // built, but the pictures would be garbage under the right index.
    files.CloseRecording();
    const std::string builtIndex = ReadFile(index);
    state.m_key.SetDecryptionKey(u"Schl\u00FCssal\u20AC\u5BC6");
    EXPECT_FALSE(files.OpenRecording(&player));
    EXPECT_TRUE(files.KeyRejected());
    EXPECT_EQ(rejected, 2);
    EXPECT_FALSE(files.IsOpen());
    EXPECT_EQ(ReadFile(index), builtIndex);
  }
}

// What the opening sequence says about files that are no recording: one message each, and
// nothing written.
TEST(FixtureOpen, FilesThatAreNoRecordingSayWhy) {
  CTempFolder temp;
  WriteFile(temp.Dir() / "empty.h264", "");
  std::string random(100000, '\0');
  uint32_t x = 12345;
  for (char& c : random) c = char((x = x * 1103515245u + 12345u) >> 24);
  WriteFile(temp.Dir() / "random.h264", random);
  WriteFile(temp.Dir() / "random.flv", random);
  WriteFile(temp.Dir() / "random.aac", random);
  fs::create_directory(temp.Dir() / "folder.h264");
  struct SCase {
    const char* name;
    const char* why;
  };
  const SCase cases[] = {
      {"empty.h264", "the file is empty; there is nothing to play."},
      {"random.h264", "the file does not hold h264 media."},
      {"random.flv", "the file does not hold flv media."},
      {"random.aac", "the file does not hold aac media."},
      {"folder.h264", "it is a folder, not a media file."},
      {"missing.h264", "the file does not exist."},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordingState state;
    ASSERT_TRUE(SetRecordingPath(state, W(temp.Dir() / c.name)));
    CMediaFileSet files(state);
    std::vector<std::u16string> boxes;
    files.SetOpenProblemHandler([&](EOpenProblem kind, const std::u16string& text) {
      EXPECT_EQ(kind, EOpenProblem::CannotOpen);
      boxes.push_back(text);
    });
    EXPECT_FALSE(files.OpenRecording(nullptr));
    EXPECT_EQ(boxes, std::vector<std::u16string>{u"Cannot open " + W(temp.Dir() / c.name) + u": " +
                                                 UTF8ToWide(c.why)});
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp.Path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"empty.h264", "random.h264", "random.flv", "random.aac", "folder.h264"}));
}

TEST(FixtureOpen, MissingIndexWithoutBuilderShowsMissingFramesIndex) {
  CTempFolder temp;
  fs::copy_file(FixtureDir() / "h264_704/10_00_00_1001_1.h264", temp.Dir() / "10_00_00_1001_1.avi");
  // A ".mif" with a header and no record is no index.
  WriteFile(temp.Dir() / "10_00_00_1001_1.mif", std::string("\x01\0\0\0", 4));
  CRecordingState state;
  ASSERT_TRUE(SetRecordingPath(state, W(temp.Dir() / "10_00_00_1001_1.avi")));
  CMediaFileSet files(state);
  std::vector<std::u16string> boxes;
  files.SetOpenProblemHandler([&](EOpenProblem kind, const std::u16string& text) {
    EXPECT_EQ(kind, EOpenProblem::MissingFrameIndex);
    boxes.push_back(text);
  });
  EXPECT_FALSE(files.OpenRecording(nullptr));
  EXPECT_EQ(boxes, std::vector<std::u16string>{u"Missing Frames Index"});

  // The same ".mif" beside an H.264 stream is rebuilt.
  fs::rename(temp.Dir() / "10_00_00_1001_1.avi", temp.Dir() / "10_00_00_1001_1.h264");
  ASSERT_TRUE(SetRecordingPath(state, W(temp.Dir() / "10_00_00_1001_1.h264")));
  EXPECT_TRUE(files.OpenRecording(nullptr));
  EXPECT_GT(state.m_iFrameCount.load(), 10);
}

// A damaged index: records beyond the media file and going backwards. Every frame that
// cannot be read fails on its own, without reading or allocating what the index names.
TEST(FixtureOpen, DamagedIndexRecordsFailOneByOne) {
  CTempFolder temp;
  const std::string media(1000, '\x42');
  WriteFile(temp.Dir() / "clip.h264", media);
  std::string mif("\x01\0\0\0", 4);
  for (uint64_t offset : {0ull, 100ull, 3000000000ull, 50ull, 1000ull, 1001ull}) {
    uint8_t bytes[kMaxIndexRecordSize];
    SIndexRecord r;
    r.uiVersion = 1;
    r.iType = 1;
    r.uiOffset = offset;
    mif.append(reinterpret_cast<char*>(bytes), EncodeIndexRecord(r, bytes));
  }
  WriteFile(temp.Dir() / "clip.mif", mif);
  WriteFile(temp.Dir() / "clip.header", "");
  CRecordingState state;
  ASSERT_TRUE(SetRecordingPath(state, W(temp.Dir() / "clip.h264")));
  CMediaFileSet files(state);
  CRecordingPlayer player;
  ASSERT_TRUE(files.OpenRecording(&player));
  EXPECT_EQ(state.m_iFrameCount.load(), 6);
  EXPECT_TRUE(files.ReadFrame(0, 100, &player));
  EXPECT_FALSE(files.ReadFrame(100, 2999999900u, &player));  // beyond the file
  EXPECT_FALSE(files.ReadFrame(3000000000ull, 10, &player));
  EXPECT_TRUE(files.ReadFrame(100, 900, &player));
  EXPECT_FALSE(files.ReadFrame(1000, 1, &player));
  ASSERT_EQ(player.m_vBlocks.size(), 2u);
  EXPECT_EQ(player.m_vBlocks[1], media.substr(100));
  EXPECT_FALSE(files.SetPositionByFrameIndex(6));
  EXPECT_FALSE(files.SetPositionByFrameIndex(-1));
  ASSERT_TRUE(files.SetPositionByFrameIndex(5));
  ASSERT_TRUE(files.ReadNextIndexRecord());
  EXPECT_EQ(state.m_currentRecord.uiOffset, 1001u);
  EXPECT_FALSE(files.ReadNextIndexRecord());  // the end of the index
}

// A recording on a write-protected folder opens; its ".mif" and ".header" go to the cache
// folder, nothing is written beside it, and the media file stays as it was.
// A ".mif" cut short (whole records, or a partial one) opens with what it holds and says
// what is wrong; a rebuild on request builds the whole index: beside the media when its
// folder is writable (replacing the damaged one), else in the cache folder, from where the
// recording is then opened while the damaged file beside stays as it was.
TEST(FixtureOpen, DamagedIndexIsDescribedAndRebuiltOnRequest) {
  struct SCase {
    const char* what;
    uint64_t size;       // of the damaged ".mif"
    bool writeProtected;
    const char* damage;  // the beginning of the description
  };
  const SCase cases[] = {
      {"cut after five records", 4 + 21 * 5, false, "its 5 records cover "},
      {"cut inside a record", 4 + 21 * 5 + 7, false, "it ends inside a record (7 stray bytes); its 5 records"},
      {"write-protected folder", 4 + 21 * 5, true, "its 5 records cover "},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    CTempFolder temp;
    CTempFolder cache;
    CCacheHome home(cache.Path());
    for (const auto& entry : fs::directory_iterator(FixtureDir() / "h264_mif1"))
      fs::copy_file(entry.path(), temp.Dir() / entry.path().filename());
    const fs::path media = temp.Dir() / "10_00_00_1001_1.h264", mif = temp.Dir() / "10_00_00_1001_1.mif";
    fs::resize_file(mif, c.size);
    const std::string damaged = ReadFile(mif);
    if (c.writeProtected) SetFolderWritableCheck([](const std::u16string&) { return false; });
    CRecordingState state;
    ASSERT_TRUE(SetRecordingPath(state, W(media)));
    CMediaFileSet files(state);
    std::vector<std::u16string> told;
    files.SetIndexDamagedHandler([&](const std::u16string& path, const std::u16string& what) {
      told.push_back(path + u": " + what);
    });
    ASSERT_TRUE(files.OpenRecording(nullptr));
    EXPECT_EQ(state.m_iFrameCount.load(), 5);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(WideToUTF8(told[0]).rfind(mif.string() + ": " + c.damage, 0), 0u) << WideToUTF8(told[0]);

    files.RequestIndexRebuild();
    ASSERT_TRUE(files.OpenRecording(nullptr));
    EXPECT_EQ(told.size(), 1u) << "the rebuilt index is whole";
    EXPECT_TRUE(files.IndexDamage().empty());
    EXPECT_GT(state.m_iFrameCount.load(), 5);
    const std::u16string cached = IndexCachePath(W(media), u".mif");
    EXPECT_EQ(state.m_wsIndexPath, c.writeProtected ? cached : W(mif));
    if (c.writeProtected) {
      EXPECT_EQ(ReadFile(mif), damaged);
      // The next open uses the rebuilt copy without asking again.
      ASSERT_TRUE(files.OpenRecording(nullptr));
      EXPECT_EQ(state.m_wsIndexPath, cached);
      EXPECT_EQ(told.size(), 1u);
    }
    SetFolderWritableCheck(nullptr);
  }
}

TEST(FixtureOpen, WriteProtectedFolderUsesTheCacheFolder) {
  struct Case {
    const char* how;
    bool chmod;  // make the folder write-protected; otherwise the check says so
  };
  for (const Case& c : {Case{"mode 0555", true}, Case{"injected check", false}}) {
    SCOPED_TRACE(c.how);
    CTempFolder temp;
    CTempFolder cache;
    CCacheHome home(cache.Dir() / "cache home");
    const fs::path folder = temp.Dir() / "evidence";
    fs::create_directory(folder);
    for (const char* file : {"10_00_00_1001_1.h264", "10_00_00_1001_1.mfd"})
      fs::copy_file(FixtureDir() / "h264_704" / file, folder / file);
    const fs::path media = folder / "10_00_00_1001_1.h264";
    const std::string before = ReadFile(media);
    if (c.chmod) {
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    } else {
      SetFolderWritableCheck([](const std::u16string&) { return false; });
    }
    EXPECT_FALSE(IsFolderWritable(W(folder)));

    CRecordingState state;
    SFeed feed;
    OpenAndFeed(state, media, feed);
    SetFolderWritableCheck(nullptr);
    ASSERT_TRUE(feed.bOpened);
    const std::u16string cachedIndex = IndexCachePath(W(media), u".mif");
    EXPECT_EQ(state.m_wsIndexPath, cachedIndex);
    EXPECT_EQ(WideToUTF8(cachedIndex).rfind((cache.Dir() / "cache home/KOV/indexes/").string(), 0), 0u);
    EXPECT_TRUE(fs::exists(WideToUTF8(cachedIndex)));
    EXPECT_TRUE(fs::exists(WideToUTF8(IndexCachePath(W(media), u".header"))));
    EXPECT_EQ(state.m_wsHeaderPath, IndexCachePath(W(media), u".header"));
    EXPECT_FALSE(fs::exists(folder / "10_00_00_1001_1.mif"));
    EXPECT_FALSE(fs::exists(folder / "10_00_00_1001_1.header"));
    EXPECT_EQ(ReadFile(media), before);
    ExpectFramesBetweenOffsets(feed, before);

    // The same index as one built beside a writable copy.
    CTempFolder other;
    ASSERT_TRUE(Build(media, other.Dir() / "beside.mif"));
    EXPECT_EQ(ReadFile(WideToUTF8(cachedIndex)), ReadFile(other.Dir() / "beside.mif"));

    // Opened again, the cached files are used as they are.
    const auto written = fs::last_write_time(WideToUTF8(cachedIndex));
    CRecordingState again;
    SFeed feed2;
    OpenAndFeed(again, media, feed2);
    ASSERT_TRUE(feed2.bOpened);
    EXPECT_EQ(again.m_wsIndexPath, cachedIndex);
    EXPECT_EQ(fs::last_write_time(WideToUTF8(cachedIndex)), written);
    EXPECT_EQ(feed2.player.m_sHeader, feed.player.m_sHeader);
  }
}

// With no writable place at all (the recording's folder write-protected, the cache folder
// impossible to create) the recording still plays, from an index kept in memory that equals
// the one built on disk and is kept for the next open; nothing is written anywhere.
TEST(FixtureOpen, NoWritablePlacePlaysFromAnIndexInMemory) {
  for (const char* folder : {"h264_704", "flv", "aac"}) {
    SCOPED_TRACE(folder);
    CTempFolder temp;
    CTempFolder cache;
    const fs::path notAFolder = cache.Dir() / "file";
    WriteFile(notAFolder, "x");
    CCacheHome home(notAFolder / "cache home");  // below a file: never created, even by root
    fs::path media;
    for (const auto& entry : fs::directory_iterator(FixtureDir() / folder)) {
      fs::copy_file(entry.path(), temp.Dir() / entry.path().filename());
      if (entry.path().extension() != ".mfd") media = temp.Dir() / entry.path().filename();
    }
    CTempFolder other;
    const fs::path reference = other.Dir() / "beside.mif";
    ASSERT_TRUE(Build(media, reference));
    const std::set<fs::path> before{fs::directory_iterator(temp.Dir()), fs::directory_iterator()};

    SetFolderWritableCheck([](const std::u16string&) { return false; });
    CRecordingState state;
    ASSERT_TRUE(SetRecordingPath(state, W(media)));
    CMediaFileSet files(state);
    std::vector<std::u16string> messages;
    files.SetOpenProblemHandler([&](EOpenProblem, const std::u16string& text) { messages.push_back(text); });
    CRecordingPlayer player;
    const bool opened = files.OpenRecording(&player);
    const bool openedAgain = opened && files.OpenRecording(&player);
    SetFolderWritableCheck(nullptr);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(openedAgain);
    EXPECT_TRUE(messages.empty()) << WideToUTF8(messages.front());
    EXPECT_TRUE(files.IndexInMemory());
    EXPECT_EQ(ReadFile(fs::path(WideToUTF8(state.m_wsIndexPath))), ReadFile(reference));
    if (std::string(folder) != "aac") EXPECT_FALSE(player.m_sHeader.empty()) << "the stream header, read from the media";
    const std::set<fs::path> after{fs::directory_iterator(temp.Dir()), fs::directory_iterator()};
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(notAFolder / "cache home"));
  }
}

// The folder searches over four recordings: device 1005 at 10:00:00, :02, :04, device 1006 at
// 10:00:01, each two seconds long.
TEST(FixtureSeries, NextRecordingAndRecordingForTime) {
  const fs::path series = FixtureDir() / "series";
  uint64_t created = 0, written = 0;
  ASSERT_TRUE(GetFileTimes(W(series / "10_00_00_1005_1.mif"), &created, nullptr, &written));
  if (created == written) GTEST_SKIP() << "the file system keeps no creation times";

  auto opened = [&](const char* name) {
    auto state = std::make_unique<CRecordingState>();
    EXPECT_TRUE(SetRecordingPath(*state, W(series / name)));
    EXPECT_EQ(LoadRecordingDescription(*state, state->m_wsBasePath), eldWithChannels);
    return state;
  };
  std::u16string next;
  auto first = opened("10_00_00_1005_1.h264");
  ASSERT_TRUE(FindNextRecordingPath(*first, next));
  EXPECT_EQ(next, W(series / "10_00_02_1005_1.h264"));
  auto second = opened("10_00_02_1005_1.h264");
  ASSERT_TRUE(FindNextRecordingPath(*second, next));
  EXPECT_EQ(next, W(series / "10_00_04_1005_1.h264"));
  EXPECT_FALSE(FindNextRecordingPath(*opened("10_00_04_1005_1.h264"), next));
  EXPECT_FALSE(FindNextRecordingPath(*opened("10_00_01_1006_1.h264"), next));  // alone

  SRecordingSummary summary;
  ASSERT_TRUE(ReadRecordingSummary(W(series / "10_00_02_1005_1"), summary));
  EXPECT_EQ(summary.iDuration, 2);
  EXPECT_EQ(summary.wsEndTime, u"2026/03/15 10:00:04");
  EXPECT_EQ(summary.iDeviceID, 1005);
  EXPECT_EQ(summary.iVideoChannelIndex, 0);

  struct Case {
    SDateTime time;
    bool found;
    const char* file;
    int64_t offset;
    bool same;
  };
  const Case cases[] = {
      {{2026, 3, 15, 10, 0, 1}, true, "10_00_00_1005_1.h264", 1, true},
      {{2026, 3, 15, 10, 0, 3}, true, "10_00_02_1005_1.h264", 1, false},
      {{2026, 3, 15, 10, 0, 2}, false, "", 0, false},  // a start and an end: neither strictly inside
      {{2026, 3, 15, 10, 0, 7}, false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatDateTimeUTF8(c.time));
    std::u16string path;
    int64_t offset = -99;
    bool same = false;
    EXPECT_EQ(FindRecordingForTime(*first, c.time, path, offset, same), c.found);
    if (!c.found) continue;
    EXPECT_EQ(path, W(series / c.file));
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(same, c.same);
  }
}

// Camera-like streams (four-byte start codes on every unit, parameter sets and SEI before
// every key picture, several slices per picture, B-frames, interlacing, 30 and 12.5 fps, joined
// streams): the built index's picture time stamps number exactly ffprobe's pictures, the last
// is (pictures - 1) x period, and the picture map counts the same.
TEST(FixtureIndexes, CameraStreamsTimeStampsCountPictures) {
  std::istringstream lines(ReadFile(FixtureDir() / "camera/streams.txt"));
  std::string kind;
  int32_t rate = 0;
  uint64_t period = 0, pictures = 0;
  int streams = 0;
  while (lines >> kind >> rate >> period >> pictures) {
    SCOPED_TRACE(kind);
    ++streams;
    CTempFolder temp;
    const fs::path media = FixtureDir() / "camera" / (kind + ".h264");
    ASSERT_TRUE(Build(media, temp.Dir() / "out.mif", "", rate));
    const std::vector<SIndexRecord> records = ReadMif(temp.Dir() / "out.mif");
    // Every unit is a record of its own here.
    EXPECT_EQ(records.size(), FourByteStartCodes(ReadFile(media)).size() + 1);
    ExpectPictureTimes(records, pictures, period);
    const CPictureMap map = CPictureMap::Build(records, IndexTimestampsCountPictures("h264", 1, period), period);
    EXPECT_EQ(map.PictureCount(), static_cast<int32_t>(pictures));
    EXPECT_EQ(map.FirstRecordOfPicture(0), 0);
  }
  EXPECT_GE(streams, 10);
}

// An hour of pictures (a one-second camera stream joined 3600 times): no drift, the end
// record sits at exactly one hour and every picture has its own time.
TEST(FixtureIndexes, AnHourOfPicturesEndsAtOneHour) {
  std::istringstream lines(ReadFile(FixtureDir() / "camera/streams.txt"));
  std::string kind;
  int32_t rate = 0;
  uint64_t period = 0, pictures = 0;
  while (lines >> kind >> rate >> period >> pictures && kind != "tiny") {
  }
  ASSERT_EQ(kind, "tiny");
  ASSERT_EQ(pictures * period, 1000000u);
  const std::string second = ReadFile(FixtureDir() / "camera/tiny.h264");
  std::string hour;
  hour.reserve(second.size() * 3600);
  for (int i = 0; i < 3600; ++i) hour += second;
  auto* connection = new AutoDeleteThreadObjectImpl<CMemoryConnection>(hour.data(), hour.size());
  CBufferedConnectionReader reader(connection);
  CIndexRecordList list;
  ASSERT_TRUE(ScanH264Frames(reader, rate, list));
  ExpectPictureTimes(list.m_vRecords, 3600 * pictures, period);
  EXPECT_EQ(list.m_vRecords.back().uiTimestamp, 3600000000u);
}
