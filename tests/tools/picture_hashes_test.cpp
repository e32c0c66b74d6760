// quillon-tool picture-hashes against ffmpeg's own decoding: on streams laid out as capture
// devices write them (several slices, B-frames, interlacing, other frame rates, a change of
// size) and on the fixtures (FLV with sound, scrambled), every decoded picture's MD5 equals
// what "ffmpeg -f framemd5" gives for it, in the same order, and the count is ffprobe's.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "app/crypto/sha256.h"
#include "tests/common/toolrun.h"

using namespace testsupport;

namespace {

struct SHashLine {
  int number = 0;
  std::string clock;  // "YYYY/MM/DD hh:mm:ss.mmm"
  std::string md5;
};

// "N YYYY/MM/DD hh:mm:ss.mmm MD5" lines of the tool; exit code in `exitCode`.
std::vector<SHashLine> ToolHashes(const std::string& media, const std::string& options, int& exitCode) {
  const SRun run = RunCommand(kTool + " picture-hashes " + Quote(media) + " " + options);
  exitCode = run.exitCode;
  std::vector<SHashLine> lines;
  std::istringstream in(run.output);
  std::string text;
  const std::regex line(R"(^(\d+) (\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}) ([0-9a-f]{32})$)");
  while (std::getline(in, text)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << "not a picture line: " << text;
    if (m.empty()) continue;
    lines.push_back({std::stoi(m[1]), m[2], m[3]});
  }
  return lines;
}

// ffmpeg's MD5 of every decoded picture, in output order, each at its decoded size.
std::vector<std::string> FfmpegMd5s(const std::string& media) {
  const SRun run = RunCommand("ffmpeg -v error -nostdin -i " + Quote(media) +
                              " -map 0:v -fps_mode passthrough -autoscale 0 -f framemd5 -");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> md5s;
  std::istringstream in(run.output);
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    md5s.push_back(text.substr(text.rfind(' ') + 1));
  }
  return md5s;
}

int ProbePictureCount(const std::string& media) {
  const SRun run = RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=nb_read_frames -of csv=p=0 " + Quote(media));
  return run.exitCode == 0 ? std::atoi(run.output.c_str()) : -1;
}

std::vector<std::string> Md5sOf(const std::vector<SHashLine>& lines) {
  std::vector<std::string> md5s;
  for (const SHashLine& line : lines) md5s.push_back(line.md5);
  return md5s;
}

// The tool's list equals ffmpeg's, numbered 1..N, N as ffprobe counts.
void ExpectSameAsFfmpeg(const std::string& media, const std::string& reference, const std::string& options = {}) {
  int exitCode = -1;
  const std::vector<SHashLine> lines = ToolHashes(media, options, exitCode);
  ASSERT_EQ(exitCode, 0);
  const int count = ProbePictureCount(reference);
  ASSERT_GT(count, 0);
  EXPECT_EQ(static_cast<int>(lines.size()), count);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].number, static_cast<int>(i) + 1);
  EXPECT_EQ(Md5sOf(lines), FfmpegMd5s(reference));
}

// The camera-like fixture streams: "name description-fps period-us pictures" per line.
struct SCameraStream {
  std::string name;
  int64_t periodUs = 0;
  int pictures = 0;
};
std::vector<SCameraStream> CameraStreams() {
  std::vector<SCameraStream> streams;
  std::istringstream in(ReadAll(kFixtures + "/camera/streams.txt"));
  SCameraStream s;
  int rate = 0;
  while (in >> s.name >> rate >> s.periodUs >> s.pictures) streams.push_back(s);
  return streams;
}

// "YYYY/MM/DD hh:mm:ss.mmm" of 2026/03/15 11:00:00 (the camera streams' start) plus `us`.
std::string CameraClock(int64_t us) {
  const int64_t ms = us / 1000;
  char text[40];
  std::snprintf(text, sizeof text, "2026/03/15 %02d:%02d:%02d.%03d", int(11 + ms / 3600000), int(ms / 60000 % 60),
                int(ms / 1000 % 60), int(ms % 1000));
  return text;
}

}  // namespace

TEST(PictureHashes, CameraLikeStreamsGiveFfmpegsPicturesOneByOne) {
  // Several slices, B-frames, MBAFF, 30 and 12.5 fps, a change of size, changing parameter
  // set ids: the same pictures as ffmpeg decodes, each at its picture's clock time.
  const std::vector<SCameraStream> streams = CameraStreams();
  ASSERT_GE(streams.size(), 8u);
  CScratch scratch;
  for (const SCameraStream& stream : streams) {
    SCOPED_TRACE(stream.name);
    const std::string media = scratch.Copy("camera", stream.name + ".h264", "camera");
    ExpectSameAsFfmpeg(media, media);
    int exitCode = -1;
    const std::vector<SHashLine> lines = ToolHashes(media, "", exitCode);
    ASSERT_EQ(static_cast<int>(lines.size()), stream.pictures);
    for (size_t k = 0; k < lines.size(); ++k)
      ASSERT_EQ(lines[k].clock, CameraClock(static_cast<int64_t>(k) * stream.periodUs)) << "picture " << k + 1;
  }
}

TEST(PictureHashes, FixturesWithSoundOrScramblingGiveFfmpegsPictures) {
  CScratch scratch;
  {
    SCOPED_TRACE("x264's own layout");
    ExpectSameAsFfmpeg(scratch.Copy("h264_704", "10_00_00_1001_1.h264"), kFixtures + "/h264_704/10_00_00_1001_1.h264");
  }
  {
    SCOPED_TRACE("FLV with sound (decoded without waiting for the sound)");
    ExpectSameAsFfmpeg(scratch.Copy("flv", "10_00_00_1003_1.flv"), kFixtures + "/flv/10_00_00_1003_1.flv");
  }
  {
    SCOPED_TRACE("scrambled, with its key: the plain stream's pictures");
    ExpectSameAsFfmpeg(scratch.Copy("h264_scrambled", "10_00_00_1001_1.h264"),
                       kFixtures + "/h264_704/10_00_00_1001_1.h264", "--key " + Quote(Key()));
  }
}

TEST(PictureHashes, ClockCountsFromTheStartingTimeByPicture) {
  // Time stamps of 40 ms per picture, and a legacy index without time stamps at 25 fps:
  // both put picture 26 one second after the start.
  CScratch scratch;
  for (const char* folder : {"h264_mif1", "h264_index"}) {
    SCOPED_TRACE(folder);
    int exitCode = -1;
    const std::vector<SHashLine> lines = ToolHashes(scratch.Copy(folder, "10_00_00_1001_1.h264"), "", exitCode);
    ASSERT_EQ(exitCode, 0);
    ASSERT_EQ(lines.size(), 75u);
    EXPECT_EQ(lines[0].clock, "2026/03/15 10:00:00.000");
    EXPECT_EQ(lines[1].clock, "2026/03/15 10:00:00.040");
    EXPECT_EQ(lines[25].clock, "2026/03/15 10:00:01.000");
    EXPECT_EQ(lines[74].clock, "2026/03/15 10:00:02.960");
  }
}

TEST(PictureHashes, JsonAddsTheSha256OfEachPicture) {
  CScratch scratch;
  const std::string media = scratch.Copy("h264_704", "10_00_00_1001_1.h264");
  const SRun run = RunCommand(kTool + " picture-hashes " + Quote(media) + " --json");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The raw pictures as ffmpeg decodes them, 704x576 4:2:0 each.
  const std::string rawPath = scratch.Path("raw.yuv");
  ASSERT_EQ(RunCommand("ffmpeg -v error -nostdin -i " + Quote(kFixtures + "/h264_704/10_00_00_1001_1.h264") +
                       " -f rawvideo " + Quote(rawPath)).exitCode, 0);
  const std::string raw = ReadAll(rawPath);
  const size_t pictureBytes = 704 * 576 * 3 / 2;
  ASSERT_EQ(raw.size(), 75 * pictureBytes);

  const std::regex entry(
      R"re(\{"picture": (\d+), "clock": "([^"]+)", "width": 704, "height": 576, "pixel_format": "yuv420p", "md5": "([0-9a-f]{32})", "sha256": "([0-9a-f]{64})"\})re");
  size_t n = 0;
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    EXPECT_EQ(std::stoul(m[1]), n + 1);
    ASSERT_LT(n, 75u);
    EXPECT_EQ(m[4].str(), Sha256Hex(std::string_view(raw).substr(n * pictureBytes, pictureBytes))) << "picture " << n + 1;
    ++n;
  }
  EXPECT_EQ(n, 75u);
  EXPECT_EQ(run.output.rfind("{\"media\": ", 0), 0u);
}

TEST(PictureHashes, FailuresSayWhatAndPrintNoPictures) {
  CScratch scratch;
  const std::string scrambled = scratch.Copy("h264_scrambled", "10_00_00_1001_1.h264");
  struct SCase {
    std::string arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {Quote(scrambled), 1, "give its key with --key"},
      {Quote(scratch.Path("10_00_00_9999_1.h264")), 1, "the file does not exist"},
      {Quote(scrambled) + " --bogus", 2, "unknown option --bogus"},
      {"", 2, "picture-hashes:"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const SRun run = RunCommand(kTool + " picture-hashes " + c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(" 2026/"), std::string::npos) << run.output;  // no picture lines
  }
}

TEST(PictureHashes, CheckExportComparesTheFlvsPicturesWithTheSources) {
  CScratch scratch;
  const std::string media = scratch.Copy("camera", "bframes.h264");
  const std::string out = scratch.Path("export.flv");
  ASSERT_EQ(RunCommand(kTool + " export-flv " + Quote(media) + " -o " + Quote(out)).exitCode, 0);
  SRun run = RunCommand(kTool + " check-export " + Quote(out));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("pictures: 75 in the source, 75 in the output: the same, picture for picture\n"),
            std::string::npos)
      << run.output;

  // One byte changed inside the coded pictures: the pictures from there on differ.
  std::string bytes = ReadAll(out);
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
  WriteAll(out, bytes);
  run = RunCommand(kTool + " check-export " + Quote(out));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("pictures: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(": DIFFER from picture "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("the same, picture for picture"), std::string::npos) << run.output;
}
