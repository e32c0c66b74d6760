// FLV export and section extraction on real recordings: the written files are compared with
// what the source bytes say they must hold, read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "app/recording/indexfile.h"
#include "app/tools/exporttasks.h"
#include "app/tools/flvexport.h"
#include "app/tools/sectionextraction.h"
#include "app/tools/toolrecording.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"
#include "common/toolrun.h"

namespace fs = std::filesystem;

namespace {

using namespace testsupport;

// The decoded pictures of a file, one MD5 per frame, in decoding order.
std::vector<std::string> DecodedFrames(const std::string& path, std::string* errors = nullptr) {
  const SRun run = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -fps_mode passthrough -f framemd5 -");
  std::vector<std::string> frames;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) {
      if (errors) *errors += line + "\n";
      continue;
    }
    frames.push_back(line.substr(comma + 1));
  }
  return frames;
}

uint32_t BigEndian(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(s[at + i]);
  return v;
}

// NAL units of an Annex B stream, split at both start code forms, without trailing zeros.
std::vector<std::string> NalUnits(const std::string& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  std::vector<std::string> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;
    units.push_back(stream.substr(starts[k], end - starts[k]));
  }
  return units;
}

struct SFlvTag {
  int type;
  uint32_t timestamp;
  std::string data;
};

// Parses an FLV file; fails the test on a broken layout.
std::vector<SFlvTag> FlvTags(const std::string& flv, size_t from = 13) {
  std::vector<SFlvTag> tags;
  size_t at = from;
  while (at + 11 <= flv.size()) {
    const uint32_t size = BigEndian(flv, at + 1, 3);
    const uint32_t ts = BigEndian(flv, at + 4, 3) | (uint32_t(uint8_t(flv[at + 7])) << 24);
    EXPECT_LE(at + 11 + size + 4, flv.size());
    if (at + 11 + size + 4 > flv.size()) break;
    tags.push_back({flv[at], ts, flv.substr(at + 11, size)});
    EXPECT_EQ(BigEndian(flv, at + 11 + size, 4), size + 11) << "previous-tag-size";
    at += 11 + size + 4;
  }
  EXPECT_EQ(at, flv.size());
  return tags;
}

// ---------------------------------------------------------------------------------------
// FLV export

struct SExportCase {
  const char* folder;
  const char* media;
  bool scrambled;
  const char* plainFolder;
  int width, height;
};

TEST(FlvExport, EveryH264FixtureBecomesAPlayableFlv) {
  const SExportCase cases[] = {
      {"h264_704", "10_00_00_1001_1.h264", false, "h264_704", 704, 576},
      {"h264_720", "10_00_00_1002_1.h264", false, "h264_720", 1280, 720},
      {"h264_scrambled", "10_00_00_1001_1.h264", true, "h264_704", 704, 576},
      {"h264_mif2_scrambled", "10_00_00_1001_1.h264", true, "h264_704", 704, 576},
  };
  for (const SExportCase& c : cases) {
    SCOPED_TRACE(c.folder);
    CScratch scratch;
    const std::string media = scratch.Copy(c.folder, c.media);
    const std::string out = scratch.Path("out.flv");
    CToolRecording recording;
    std::u16string error;
    ASSERT_TRUE(recording.Open(UTF8ToWide(media), c.scrambled ? UTF8ToWide(Key()) : u"", false, error));
    ASSERT_EQ(recording.State().m_iFrameRate.load(), 25);
    ASSERT_TRUE(ExportFlv(recording.State(), UTF8ToWide(out)));

    // ffprobe reads it without a complaint: one video stream of the fixture's size.
    const SRun probe = RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height:format=nb_streams "
                           "-of default=nw=1 '" + out + "'");
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.output, "codec_name=h264\ncodec_type=video\nwidth=" + std::to_string(c.width) + "\nheight=" +
                                std::to_string(c.height) + "\nnb_streams=1\n");

    // One sequence header from the first parameter sets, then one tag per picture: together
    // the tags carry every unit after those parameter sets except repeated sequence
    // parameter sets, each behind its length.
    const std::string plain = ReadAll(kFixtures + "/" + c.plainFolder + "/" + c.media);
    const std::vector<std::string> units = NalUnits(plain);
    size_t first = 0;
    while (first + 1 < units.size() && !((units[first][0] & 0x1F) == 7 && (units[first + 1][0] & 0x1F) == 8)) ++first;
    std::string expectedUnits;
    for (size_t k = first + 2; k < units.size(); ++k)
      if ((units[k][0] & 0x1F) != 7) expectedUnits += units[k] + "|";

    const std::string flv = ReadAll(out);
    ASSERT_GE(flv.size(), 13u);
    EXPECT_EQ(flv.substr(0, 13), std::string("FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x00", 13));
    const std::vector<SFlvTag> tags = FlvTags(flv);
    const std::vector<std::string> source = DecodedFrames(kFixtures + "/" + c.plainFolder + "/" + c.media);
    EXPECT_GT(source.size(), 40u);
    ASSERT_EQ(tags.size(), source.size() + 1);
    EXPECT_EQ(tags[0].timestamp, 0u);
    EXPECT_EQ(tags[0].data.substr(0, 2), std::string("\x17\x00", 2));
    const std::string& sps = units[first];
    const std::string& pps = units[first + 1];
    std::string record = std::string("\x01", 1) + sps.substr(1, 3) + "\xFF\xE1";
    record += char(sps.size() >> 8);
    record += char(sps.size());
    record += sps + "\x01";
    record += char(pps.size() >> 8);
    record += char(pps.size());
    record += pps;
    EXPECT_TRUE(tags[0].data.substr(5) == record);
    std::string writtenUnits;
    for (size_t k = 1; k < tags.size(); ++k) {
      EXPECT_EQ(tags[k].type, 9);
      EXPECT_EQ(tags[k].timestamp, 40u * k) << k;
      EXPECT_EQ(tags[k].data.substr(1, 4), std::string("\x01\x00\x00\x00", 4));
      bool idr = false;
      for (size_t at = 5; at + 4 <= tags[k].data.size();) {
        const uint32_t length = BigEndian(tags[k].data, at, 4);
        ASSERT_LE(at + 4 + length, tags[k].data.size());
        const std::string unit = tags[k].data.substr(at + 4, length);
        idr = idr || (unit[0] & 0x1F) == 5;
        writtenUnits += unit + "|";
        at += 4 + length;
      }
      EXPECT_EQ(uint8_t(tags[k].data[0]), idr ? 0x17 : 0x27) << "tag " << k;
    }
    EXPECT_TRUE(writtenUnits == expectedUnits);

    // ffmpeg decodes the same pictures from both.
    std::string errors;
    const std::vector<std::string> exported = DecodedFrames(out, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(exported, source);
  }
}

TEST(FlvExport, FrameRatesStepTheTimeStamps) {
  CScratch scratch;
  const std::string media = kFixtures + "/h264_704/10_00_00_1001_1.h264";
  struct Case {
    int32_t frameRate;
    uint32_t step;
  };
  for (const Case& c : {Case{30, 33}, Case{0, 40}, Case{-5, 40}, Case{1, 1000}}) {
    const std::string out = scratch.Path("rate.flv");
    ASSERT_TRUE(ExportFlv(UTF8ToWide(media), "h264", c.frameRate, "", UTF8ToWide(out)));
    const std::vector<SFlvTag> tags = FlvTags(ReadAll(out));
    ASSERT_GT(tags.size(), 3u);
    for (size_t k = 1; k < tags.size(); ++k) ASSERT_EQ(tags[k].timestamp, c.step * k) << c.frameRate;
  }
  // Only H.264 recordings are exported; nothing is created for others.
  const std::string refused = scratch.Path("refused.flv");
  EXPECT_FALSE(ExportFlv(UTF8ToWide(kFixtures + "/aac/10_00_00_1004_1.aac"), "aac", 25, "", UTF8ToWide(refused)));
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_FALSE(ExportFlv(u"/nonexistent/x.h264", "h264", 25, "", UTF8ToWide(refused)));
  EXPECT_FALSE(ExportFlv(UTF8ToWide(media), "h264", 25, "", u"/nonexistent/dir/out.flv"));
}

// Camera-like streams (tests/fixtures/camera_streams.py): parameter sets that change midway
// (a joined recording of two sizes, ids that change), B-frames, interlacing, several slices.
// The export holds exactly the source's pictures, ffmpeg decodes it without a complaint, and
// the display time stamps ffprobe reports rise picture by picture.
TEST(FlvExport, CameraStreamsKeepEveryPictureInDisplayOrder) {
  struct SCase {
    const char* kind;
    size_t sequenceHeaders;  // at least
    bool reordered;          // B-frames: some picture is shown later than it is decoded
  };
  const SCase cases[] = {
      {"resolution_change", 2, false}, {"parameter_set_ids", 2, false}, {"bframes", 1, true},
      {"mbaff", 1, false},             {"slices4", 1, false},           {"camera", 1, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.kind);
    CScratch scratch;
    const std::string media = kFixtures + "/camera/" + c.kind + ".h264";
    const std::string out = scratch.Path("out.flv");
    ASSERT_TRUE(ExportFlv(UTF8ToWide(media), "h264", 25, "", UTF8ToWide(out)));
    std::string errors;
    const std::vector<std::string> source = DecodedFrames(media);
    const std::vector<std::string> exported = DecodedFrames(out, &errors);
    ASSERT_GT(source.size(), 40u);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(exported, source);

    const SRun probe = RunCommand("ffprobe -v warning -show_entries frame=pts -of csv=p=0 '" + out + "' 2>&1");
    std::istringstream lines(probe.output);
    std::vector<long long> pts;
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      ASSERT_TRUE(isdigit(static_cast<unsigned char>(line[0]))) << line;
      pts.push_back(std::stoll(line));
    }
    ASSERT_EQ(pts.size(), source.size());
    for (size_t k = 1; k < pts.size(); ++k) EXPECT_EQ(pts[k] - pts[k - 1], 40) << "picture " << k;

    size_t headers = 0;
    std::set<uint32_t> offsets;  // composition time offsets of the picture tags
    for (const SFlvTag& tag : FlvTags(ReadAll(out))) {
      if (tag.data.size() < 5) continue;
      if (tag.data[1] == 0) ++headers;
      if (tag.data[1] == 1) offsets.insert(BigEndian(tag.data, 2, 3));
    }
    EXPECT_GE(headers, c.sequenceHeaders);
    EXPECT_EQ(offsets.size() > 1, c.reordered);
    if (!c.reordered) {
      EXPECT_EQ(offsets, std::set<uint32_t>{0});
    }
  }
}

TEST(FlvExport, CompositionOffsetsFromPictureOrder) {
  struct SCase {
    std::vector<int32_t> counts;
    std::vector<bool> idr;
    std::vector<int32_t> frames;
  };
  const SCase cases[] = {
      {{0, 2, 4, 6}, {true, false, false, false}, {0, 0, 0, 0}},          // shown as decoded
      {{0, 6, 2, 4, 12, 8, 10}, {true}, {1, 3, 0, 0, 3, 0, 0}},          // I P B B P B B
      {{0, 8, 4, 2, 6}, {true}, {2, 5, 2, 0, 1}},                        // a B pyramid
      {{0, 4, 2, 0, 4, 2}, {true, false, false, true, false, false}, {1, 2, 0, 1, 2, 0}},  // counts restart
      {{}, {}, {}},
  };
  for (const SCase& c : cases) EXPECT_EQ(FlvCompositionFrames(c.counts, c.idr), c.frames);
}

// ---------------------------------------------------------------------------------------
// Section extraction

struct SIndexView {
  std::vector<SIndexRecord> records;
};

std::vector<SIndexRecord> IndexRecords(const CRecordingState& state) {
  CFileAccess index;
  EXPECT_TRUE(index.Open(state.m_wsIndexPath, efomRead, true));
  index.SetPosition(int64_t(IndexHeaderSize(state.m_uiIndexVersion)));
  std::vector<SIndexRecord> records;
  SIndexRecord r;
  while (ReadIndexRecord(index, state.m_uiIndexVersion, r)) records.push_back(r);
  return records;
}

// The FLV tags from `offset` on, `count` of them, with their time stamps rebased to the
// first one, as bytes.
std::string RebasedTags(const std::string& flv, size_t offset, int count) {
  std::string out;
  uint32_t base = 0;
  size_t at = offset;
  for (int i = 0; i < count; ++i) {
    const uint32_t size = BigEndian(flv, at + 1, 3);
    std::string tag = flv.substr(at, 11 + size + 4);
    const uint32_t ts = BigEndian(flv, at + 4, 3) | (uint32_t(uint8_t(flv[at + 7])) << 24);
    if (i == 0) base = ts;
    const uint32_t r = ts - base;
    tag[4] = char(r >> 16);
    tag[5] = char(r >> 8);
    tag[6] = char(r);
    tag[7] = char(r >> 24);
    out += tag;
    at += 11 + size + 4;
  }
  return out;
}

struct SSectionFixture {
  const char* folder;
  const char* media;
  bool scrambled;
  const char* plainFolder;
};

class SectionExtraction : public ::testing::Test {
 protected:
  // Opens a copy of the fixture as the player would (building its index and header).
  void Open(const SSectionFixture& f) {
    media = scratch.Copy(f.folder, f.media);
    plain = ReadAll(kFixtures + "/" + f.plainFolder + "/" + f.media);
    std::u16string error;
    ASSERT_TRUE(recording.Open(UTF8ToWide(media), f.scrambled ? UTF8ToWide(Key()) : u"", true, error))
        << WideToUTF8(error);
    records = IndexRecords(recording.State());
    ASSERT_EQ(int32_t(records.size()), recording.State().m_iFrameCount.load());
  }
  SSectionResult Extract(int32_t start, int32_t end, const std::string& out) {
    return ExtractSection(SectionSourceOf(recording.State(), recording.StreamHeader()), start, end, UTF8ToWide(out));
  }

  CScratch scratch;
  CToolRecording recording;
  std::string media, plain;
  std::vector<SIndexRecord> records;
};

TEST_F(SectionExtraction, H264SectionsHoldTheirBytesAndDecodeFromTheFirstFrame) {
  for (const SSectionFixture& f : {SSectionFixture{"h264_704", "10_00_00_1001_1.h264", false, "h264_704"},
                                   SSectionFixture{"h264_scrambled", "10_00_00_1001_1.h264", true, "h264_704"},
                                   SSectionFixture{"h264_mif2_scrambled", "10_00_00_1001_1.h264", true, "h264_704"},
                                   SSectionFixture{"h264_index", "10_00_00_1001_1.h264", false, "h264_704"}}) {
    SCOPED_TRACE(f.folder);
    Open(f);
    const std::string header = recording.StreamHeader();
    ASSERT_FALSE(header.empty());
    // Sections that begin at a key frame's parameter sets (or at the first slice of a
    // recording whose header came from the bytes before it) and run to various ends.
    std::vector<int32_t> starts;
    for (size_t i = 0; i < records.size(); ++i) {
      const size_t off = records[i].uiOffset;
      size_t p = off;
      while (p < plain.size() && plain[p] == 0) ++p;
      if (p < plain.size() && ((plain[p + 1] & 0x1F) == 7 || (plain[p + 1] & 0x1F) == 5 ||
                               ((plain[p + 1] & 0x1F) == 8 && i == 0)))
        starts.push_back(int32_t(i));
    }
    ASSERT_GE(starts.size(), 2u);
    const int32_t count = int32_t(records.size());
    struct Marks {
      int32_t start, end;
    };
    for (const Marks m : {Marks{starts[0], count - 1}, Marks{starts[1], starts[1] + 10}, Marks{starts[1], count - 1}}) {
      SCOPED_TRACE(testing::Message() << m.start << ".." << m.end);
      const std::string out = scratch.Path("section.h264");
      const SSectionResult result = Extract(m.start, m.end, out);
      ASSERT_TRUE(result.bSucceeded) << WideToUTF8(result.wsMessage);
      EXPECT_EQ(WideToUTF8(result.wsMessage), "Section Extraction Complete");
      const std::string body = plain.substr(records[m.start].uiOffset, records[m.end].uiOffset - records[m.start].uiOffset);
      const std::string written = ReadAll(out);
      ASSERT_TRUE(written == header + body) << "sizes " << written.size() << " vs " << header.size() + body.size();
      // Every picture of the section decodes, the first one included.
      int pictures = 0;
      for (const std::string& unit : NalUnits(body)) pictures += (unit[0] & 0x1F) == 1 || (unit[0] & 0x1F) == 5;
      std::string errors;
      EXPECT_EQ(int(DecodedFrames(out, &errors).size()), pictures);
      EXPECT_EQ(errors, "");
    }
    // The end mark may equal the frame count: the section runs to the end of the media.
    const std::string lastPath = scratch.Path("last.h264");
    const SSectionResult last = Extract(starts[0], count, lastPath);
    ASSERT_TRUE(last.bSucceeded) << WideToUTF8(last.wsMessage);
    EXPECT_TRUE(ReadAll(lastPath) == header + plain.substr(records[starts[0]].uiOffset));
    std::string errors;
    const std::vector<std::string> decoded = DecodedFrames(lastPath, &errors);
    EXPECT_EQ(decoded, DecodedFrames(kFixtures + "/h264_704/10_00_00_1001_1.h264"));
    EXPECT_EQ(errors, "");
  }
}

TEST_F(SectionExtraction, FlvSectionsAreRebasedToZero) {
  for (const SSectionFixture& f : {SSectionFixture{"flv", "10_00_00_1003_1.flv", false, "flv"},
                                   SSectionFixture{"flv_scrambled", "10_00_00_1003_1.flv", true, "flv"}}) {
    SCOPED_TRACE(f.folder);
    Open(f);
    const std::string header = recording.StreamHeader();
    ASSERT_GE(header.size(), 13u);
    // Start at the second video key frame.
    std::vector<int32_t> keys;
    for (size_t i = 0; i < records.size(); ++i) {
      const size_t off = records[i].uiOffset;
      if (records[i].iType == 1 && off + 11 < plain.size() && (uint8_t(plain[off + 11]) >> 4) == 1)
        keys.push_back(int32_t(i));
    }
    ASSERT_GE(keys.size(), 2u);
    const int32_t start = keys[1], end = int32_t(records.size()) - 1;
    const std::string out = scratch.Path("section.flv");
    const SSectionResult result = Extract(start, end, out);
    ASSERT_TRUE(result.bSucceeded) << WideToUTF8(result.wsMessage);
    const std::string written = ReadAll(out);
    const std::string expected = header + RebasedTags(plain, records[start].uiOffset, end - start);
    ASSERT_TRUE(written == expected) << written.size() << " vs " << expected.size();
    // The header's own tags keep their time stamps; the copied ones start at 0.
    const std::vector<SFlvTag> tags = FlvTags(written, header.size());
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags[0].timestamp, 0u);
    EXPECT_GT(BigEndian(plain, records[start].uiOffset + 4, 3), 0u);
    // Both streams play from the start; the first video packet is at time 0.
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + out + "' -f null -").output, "");
    const SRun first = RunCommand("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + out + "'");
    EXPECT_EQ(first.output.substr(0, first.output.find('\n')), "0");
  }
}

TEST_F(SectionExtraction, AacSectionsHoldTheirFrames) {
  for (const SSectionFixture& f : {SSectionFixture{"aac", "10_00_00_1004_1.aac", false, "aac"},
                                   SSectionFixture{"aac_scrambled", "10_00_00_1004_1.aac", true, "aac"}}) {
    SCOPED_TRACE(f.folder);
    Open(f);
    EXPECT_TRUE(recording.StreamHeader().empty());
    for (const auto& [start, end] : {std::pair{0, 5}, std::pair{7, 40}, std::pair{3, int32_t(records.size()) - 1}}) {
      const std::string out = scratch.Path("section.aac");
      ASSERT_TRUE(Extract(start, end, out).bSucceeded);
      const std::string written = ReadAll(out);
      EXPECT_TRUE(written == plain.substr(records[start].uiOffset, records[end].uiOffset - records[start].uiOffset));
      EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + out + "' -f null -").output, "");
      const SRun packets = RunCommand("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + out + "'");
      EXPECT_EQ(packets.output, std::to_string(end - start) + "\n");
    }
  }
}

TEST_F(SectionExtraction, FailuresNameTheirStep) {
  Open({"aac", "10_00_00_1004_1.aac", false, "aac"});
  SSectionSource source = SectionSourceOf(recording.State(), recording.StreamHeader());
  const std::u16string out = UTF8ToWide(scratch.Path("f.aac"));
  struct Case {
    const char* what;
    SSectionSource source;
    std::u16string target;
    const char* message;
  };
  SSectionSource noIndex = source, noMedia = source;
  noIndex.wsIndexPath = u"/nonexistent/x.mif";
  noMedia.wsMediaPath = u"/nonexistent/x.aac";
  const Case cases[] = {
      {"target", source, u"/nonexistent/dir/f.aac", "File creation failure!"},
      {"index", noIndex, out, "Index open failure!"},
      {"media", noMedia, out, "Media open failure!"},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToUTF8(ExtractSection(c.source, 0, 1, c.target).wsMessage), c.message) << c.what;
  EXPECT_EQ(WideToUTF8(ExtractSection(source, int32_t(records.size()) + 5, int32_t(records.size()) + 6, out).wsMessage),
            "Read record failure (start)");
  // A truncated media file makes the copy fail: nothing of the new section is left, and a
  // file of that name from before is kept as it was.
  std::ofstream(scratch.Path("f.aac"), std::ios::binary) << "an earlier section";
  fs::resize_file(media, records[20].uiOffset);
  const SSectionResult cut = ExtractSection(source, 10, 30, out);
  EXPECT_EQ(WideToUTF8(cut.wsMessage), "Section Extraction Failed");
  EXPECT_EQ(ReadAll(scratch.Path("f.aac")), "an earlier section");
  for (const auto& entry : fs::directory_iterator(fs::path(scratch.Path("f.aac")).parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

// A multi-slice stream: marks inside a picture (a later slice, or the parameter sets after
// the picture's first record) move to the picture's first record, and the window's job says
// so; the section then holds whole pictures only, the ones ffmpeg decodes from the source.
TEST_F(SectionExtraction, MarksInsideAPictureMoveToItsStart) {
  Open({"camera", "slices4.h264", false, "camera"});
  const SSectionSource source = SectionSourceOf(recording.State(), recording.StreamHeader());
  const int32_t rate = recording.State().m_iFrameRate.load();
  // The first record of every picture: the records whose time stamp moves on (the index
  // counts pictures), and record 0.
  std::vector<int32_t> firsts{0};
  for (size_t i = 1; i + 1 < records.size(); ++i)
    if (records[i].uiTimestamp != records[i - 1].uiTimestamp) firsts.push_back(int32_t(i));
  ASSERT_GE(firsts.size(), 10u);
  ASSERT_GE(firsts[2] - firsts[1], 3) << "four slices per picture";
  struct SCase {
    int32_t start, end;        // the marks given
    int32_t wantStart, wantEnd;  // after the move
    bool moved;
  };
  const int32_t count = int32_t(records.size());
  const SCase cases[] = {
      {0, firsts[3], 0, firsts[3], false},
      {1, firsts[3] + 2, 0, firsts[3], true},
      {firsts[1] + 2, firsts[3] + 1, firsts[1], firsts[3], true},
      {firsts[2], count, firsts[2], count, false},
      {0, count, 0, count, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    int32_t start = c.start, end = c.end;
    const std::u16string note = AlignSectionMarksToPictures(source, rate, start, end);
    EXPECT_EQ(start, c.wantStart);
    EXPECT_EQ(end, c.wantEnd);
    EXPECT_EQ(note.empty(), !c.moved) << WideToUTF8(note);

    // The window's job moves them the same way and says so before its own message.
    const std::string out = scratch.Path("moved.h264");
    const SExportTaskResult job = RunSectionExport(recording.State(), source, c.start, c.end, UTF8ToWide(out), "test",
                                                   nullptr);
    ASSERT_EQ(job.eOutcome, ewoDone) << WideToUTF8(job.wsMessage);
    EXPECT_EQ(WideToUTF8(job.wsMessage), WideToUTF8(note.empty() ? note : note + u"\n") + "Section Extraction Complete");
    ASSERT_TRUE(ExtractSection(source, start, end, UTF8ToWide(scratch.Path("direct.h264"))).bSucceeded);
    EXPECT_TRUE(ReadAll(out) == ReadAll(scratch.Path("direct.h264")));
    // Whole pictures: the bytes from the first record of the start picture to the first
    // record of the end picture (or the end of the stream).
    const uint64_t from = records[start].uiOffset, to = end < count ? records[end].uiOffset : plain.size();
    EXPECT_TRUE(ReadAll(out) == recording.StreamHeader() + plain.substr(from, to - from));
    // From the key picture on, every picture of the section decodes, without errors.
    if (start == 0) {
      std::string errors;
      const size_t pictures = size_t(std::lower_bound(firsts.begin(), firsts.end(), end) - firsts.begin());
      EXPECT_EQ(DecodedFrames(out, &errors).size(), pictures);
      EXPECT_EQ(errors, "");
    }
  }
  // Both marks inside one picture: after the move the section is empty and refused.
  int32_t start = firsts[1] + 1, end = firsts[1] + 2;
  EXPECT_FALSE(AlignSectionMarksToPictures(source, rate, start, end).empty());
  EXPECT_EQ(WideToUTF8(CheckSectionMarks(start, end, source.iFrameCount)), "End point not after start point");
  const SExportTaskResult refused = RunSectionExport(recording.State(), source, firsts[1] + 1, firsts[1] + 2,
                                                     UTF8ToWide(scratch.Path("refused.h264")), "test", nullptr);
  EXPECT_EQ(refused.eOutcome, ewoFailed);
  EXPECT_FALSE(fs::exists(scratch.Path("refused.h264")));
}

TEST(SectionMarks, MessagesInOrder) {
  struct Case {
    int32_t start, end, count;
    const char* message;
  };
  const Case cases[] = {
      {-1, 5, 10, "Start point not set"},  {10, 12, 10, "Start point out of range"},
      {2, -1, 10, "End point not set"},    {2, 11, 10, "End point out of range"},
      {4, 4, 10, "End point not after start point"}, {0, 10, 10, ""}, {0, 1, 10, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToUTF8(CheckSectionMarks(c.start, c.end, c.count)), c.message);
  EXPECT_EQ(SectionSaveFilter(u"h264"), std::u16string(u"h264 files (*.h264)\0*.h264\0All Files (*.*)\0*.*\0\0", 48));
}

}  // namespace
