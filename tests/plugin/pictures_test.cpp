// The module as the program uses it: the fixtures' access units written one block each,
// pictures drawn into a video window and compared with what the ffmpeg command decodes
// and scales (bicubic) to the same size.
#include "plugin_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace plugintest;

namespace {

struct SPictureCase {
  const char* name;
  const char* fixture;
  int wndWidth, wndHeight;
  bool keepAspect;
  int degrees;
  const char* filters;  // ffmpeg's filters for the picture area
  int areaLeft, areaWidth;  // where the picture lies in the window (columns)
  int videoWidth, videoHeight;  // what GetVideoSize reports (after rotation)
};

class PicturesMatchFfmpeg : public ::testing::TestWithParam<SPictureCase> {};

// Plays the whole stream unpaced (frame rate 0, no time stamps) and returns the window.
void PlayStream(IMediaStreamPlayer* pPlayer, CCaptureWindow& window, const std::string& path,
                const std::string& format) {
  const std::vector<uint8_t> data = ReadFileBytes(path);
  ASSERT_FALSE(data.empty()) << path;
  pPlayer->SetInput(nullptr, format.c_str());
  pPlayer->SetFrameRate(0.0);
  pPlayer->SetVisualLocation(&window, 0, 0, 0, 0);
  ASSERT_TRUE(pPlayer->Start());
  if (format == "h264") {
    // One block per access unit, as the index records them.
    const std::vector<SBlock> blocks = ProbeBlocks(path, format);
    ASSERT_FALSE(blocks.empty()) << path;
    EXPECT_EQ(FeedBlocks(pPlayer, data, blocks, 40000), static_cast<int>(blocks.size()));
  } else {
    // Tags and frames in pieces of the file, from its first byte.
    EXPECT_GT(FeedChunks(pPlayer, data, 8192), 0);
  }
  pPlayer->EndOfStream();
}

TEST_P(PicturesMatchFfmpeg, SampledPicturesReachPsnr35) {
  const SPictureCase& c = GetParam();
  const std::string path = FixturePath(c.fixture);
  const std::vector<SPicture> expected =
      FfmpegPictures(path, "h264", c.filters, c.areaWidth, c.wndHeight);
  ASSERT_GT(expected.size(), 10u);

  CCaptureWindow window(c.wndWidth, c.wndHeight);
  IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
  ASSERT_NE(pPlayer, nullptr);
  pPlayer->AddRef();
  pPlayer->SetOptions(c.keepAspect ? mpoKeepAspectRatio : 0);
  pPlayer->SetRotation(c.degrees);
  PlayStream(pPlayer, window, path, "h264");
  // Every picture the decoder gives is shown, the last ones too.
  EXPECT_TRUE(window.WaitForCount(static_cast<int>(expected.size()), 60000));
  int32_t w = 0, h = 0;
  pPlayer->GetVideoSize(&w, &h);
  EXPECT_EQ(w, c.videoWidth);
  EXPECT_EQ(h, c.videoHeight);
  EXPECT_TRUE(pPlayer->Stop());
  pPlayer->Release();

  EXPECT_EQ(window.Count(), static_cast<int>(expected.size()));
  EXPECT_EQ(window.LastError(), "");
  const int n = std::min(window.Count(), static_cast<int>(expected.size()));
  for (int k : {0, n / 3, n / 2, n - 1}) {
    const SPicture shown = window.Picture(k);
    const SPicture area = Columns(shown, c.areaLeft, c.areaWidth);
    EXPECT_GE(Psnr(area, expected[static_cast<size_t>(k)]), 35.0) << "picture " << k;
    if (c.areaLeft > 0) {
      EXPECT_TRUE(ColumnsDark(shown, 0, c.areaLeft)) << "left bar of picture " << k;
      EXPECT_TRUE(ColumnsDark(shown, c.areaLeft + c.areaWidth, c.wndWidth - c.areaLeft - c.areaWidth))
          << "right bar of picture " << k;
    }
  }
}

const SPictureCase kPictureCases[] = {
    {"Plain", "h264_704/10_00_00_1001_1.h264", 640, 480, false, 0, "scale=640:480:flags=bicubic", 0, 640, 704, 576},
    {"KeepAspect", "h264_704/10_00_00_1001_1.h264", 640, 480, true, 0, "scale=586:480:flags=bicubic", 27, 586,
     704, 576},
    {"OddWindow", "h264_704/10_00_00_1001_1.h264", 333, 250, false, 0, "scale=333:250:flags=bicubic", 0, 333, 704,
     576},
    // Rows whose bytes are no multiple of the scaler's blocks: its spill past a row's end must
    // not reach the row above.
    {"WideOddWindow", "h264_704/10_00_00_1001_1.h264", 890, 539, false, 0, "scale=890:539:flags=bicubic", 0, 890,
     704, 576},
    {"Rotate90", "h264_704/10_00_00_1001_1.h264", 640, 480, false, 90, "transpose=clock,scale=640:480:flags=bicubic",
     0, 640, 576, 704},
    {"Rotate180", "h264_704/10_00_00_1001_1.h264", 640, 480, false, 180, "hflip,vflip,scale=640:480:flags=bicubic", 0,
     640, 704, 576},
    {"Rotate270", "h264_704/10_00_00_1001_1.h264", 640, 480, false, 270,
     "transpose=cclock,scale=640:480:flags=bicubic", 0, 640, 576, 704},
    {"Rotate90KeepAspect", "h264_704/10_00_00_1001_1.h264", 640, 480, true, 90,
     "transpose=clock,scale=392:480:flags=bicubic", 124, 392, 576, 704},
    {"Hd", "h264_720/10_00_00_1002_1.h264", 960, 540, false, 0, "scale=960:540:flags=bicubic", 0, 960, 1280, 720},
};

INSTANTIATE_TEST_SUITE_P(Cases, PicturesMatchFfmpeg, ::testing::ValuesIn(kPictureCases),
                         [](const ::testing::TestParamInfo<SPictureCase>& info) { return info.param.name; });

// A video size listener hears the rotated size once.
struct SSizeListener : IVideoSizeListener {
  void OnVideoSize(int32_t w, int32_t h) override {
    ++calls;
    width = w;
    height = h;
  }
  std::atomic<int> calls{0};
  std::atomic<int> width{0}, height{0};
};

TEST(PlayerVideo, ListenerHearsTheRotatedSizeAndSnapshotsAreWritten) {
  const std::string path = FixturePath("h264_704/10_00_00_1001_1.h264");
  CCaptureWindow window(320, 240);
  window.SetRecording(false);
  SSizeListener listener;
  IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
  pPlayer->AddRef();
  EXPECT_FALSE(pPlayer->SaveCurrentFrame(u"/tmp/never.png"));  // nothing decoded yet
  int32_t w = 0, h = 0;
  pPlayer->GetVideoSize(&w, &h);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  pPlayer->SetVideoSizeListener(&listener);
  pPlayer->SetRotation(90);
  PlayStream(pPlayer, window, path, "h264");
  EXPECT_TRUE(window.WaitForCount(75, 60000));
  EXPECT_EQ(listener.calls.load(), 1);
  EXPECT_EQ(listener.width.load(), 576);
  EXPECT_EQ(listener.height.load(), 704);

  // The player now waits for input: a snapshot can run, at the decoded size.
  CTempFolder folder;
  struct { const char* ext; bool ok; } cases[] = {{"png", true}, {"jpg", true}, {"bmp", true}, {"xyz", false}};
  for (auto c : cases) {
    const std::string file = folder.Path() + "/shot." + c.ext;
    std::u16string wide(file.begin(), file.end());
    EXPECT_EQ(pPlayer->SaveCurrentFrame(wide.c_str()), c.ok) << c.ext;
    if (!c.ok) continue;
    std::vector<uint8_t> probe =
        RunCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + file + "'");
    EXPECT_EQ(std::string(probe.begin(), probe.end()), "704,576\n") << c.ext;
  }
  EXPECT_TRUE(pPlayer->Stop());
  EXPECT_FALSE(pPlayer->SaveCurrentFrame(u"/tmp/never.png"));  // stopped: nothing to save
  pPlayer->Release();
}

TEST(PlayerVideo, RepaintOptionInvalidatesAfterEachPicture) {
  const std::string path = FixturePath("h264_704/10_00_00_1001_1.h264");
  CCaptureWindow window(64, 48);
  window.SetRecording(false);
  IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
  pPlayer->AddRef();
  pPlayer->SetOptions(mpoRepaintWindow);
  PlayStream(pPlayer, window, path, "h264");
  EXPECT_TRUE(window.WaitForCount(75, 60000));
  EXPECT_TRUE(pPlayer->Stop());
  pPlayer->Release();
  EXPECT_EQ(window.Invalidated(), window.Count());
}

TEST(PlayerVideo, FlvWithSoundShowsEveryPicture) {
  const std::string path = FixturePath("flv/10_00_00_1003_1.flv");
  const std::vector<SPicture> expected = FfmpegPictures(path, "flv", "scale=320:240:flags=bicubic", 320, 240);
  ASSERT_GT(expected.size(), 10u);
  CCaptureWindow window(320, 240);
  IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
  pPlayer->AddRef();
  CTestLogger logger;
  logger.m_eLevel = lsWarning;
  pPlayer->SetLogger(&logger);
  pPlayer->SetAudioDevice(0);
  PlayStream(pPlayer, window, path, "flv");
  EXPECT_TRUE(window.WaitForCount(static_cast<int>(expected.size()), 60000)) << logger.Text();
  EXPECT_TRUE(pPlayer->Stop());
  pPlayer->SetLogger(nullptr);
  pPlayer->Release();
  ASSERT_EQ(window.Count(), static_cast<int>(expected.size()));
  const int n = window.Count();
  for (int k : {0, n / 2, n - 1}) EXPECT_GE(Psnr(window.Picture(k), expected[static_cast<size_t>(k)]), 35.0) << k;
}

// "Nothing buffered" is what the playback controller waits for before it moves on to the
// next recording and empties the player: it must come only once every picture written has
// been shown. The whole stream is written as fast as the input buffer takes it and ended,
// so that FFmpeg soon holds the rest of it (in its read buffer, in the packets it kept from
// analysing the stream and in the decoders) while the pictures are still being shown one
// by one at their pace.
struct SDrainCase {
  const char* name;
  const char* fixture;
  const char* format;
};

void PrintTo(const SDrainCase& c, std::ostream* os) { *os << c.name; }

class BufferDrainsWithLastPicture : public ::testing::TestWithParam<SDrainCase> {};

TEST_P(BufferDrainsWithLastPicture, NothingBufferedOnlyOnceEveryPictureIsShown) {
  const SDrainCase& c = GetParam();
  const std::string path = FixturePath(c.fixture);
  const std::vector<uint8_t> data = ReadFileBytes(path);
  ASSERT_FALSE(data.empty()) << path;
  const std::vector<uint8_t> count =
      RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
                 path + "'");
  const int pictures = std::atoi(std::string(count.begin(), count.end()).c_str());
  ASSERT_GT(pictures, 10) << path;

  CCaptureWindow window(352, 288);
  window.SetRecording(false);
  IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
  pPlayer->AddRef();
  pPlayer->SetAudioDevice(0);
  pPlayer->SetInput(nullptr, c.format);
  pPlayer->SetFrameRate(25.0);  // paced: 40 ms per picture without time stamps
  pPlayer->SetVisualLocation(&window, 0, 0, 352, 288);
  ASSERT_TRUE(pPlayer->Start());
  if (std::string(c.format) == "h264") {
    const std::vector<SBlock> blocks = ProbeBlocks(path, c.format);
    EXPECT_EQ(FeedBlocks(pPlayer, data, blocks, 40000), static_cast<int>(blocks.size()));
  } else {
    EXPECT_GT(FeedChunks(pPlayer, data, 8192), 0);
  }
  pPlayer->EndOfStream();

  int shownWhenDrained = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (shownWhenDrained < 0 && std::chrono::steady_clock::now() < limit) {
    if (pPlayer->GetBufferedBytes() == 0)
      shownWhenDrained = window.Count();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(shownWhenDrained, pictures) << "pictures shown when the player reported nothing buffered";
  EXPECT_TRUE(pPlayer->Stop());
  EXPECT_EQ(pPlayer->GetBufferedBytes(), 0);
  pPlayer->Release();
}

const SDrainCase kDrainCases[] = {
    {"H264", "h264_704/10_00_00_1001_1.h264", "h264"},
    {"FlvWithSound", "flv/10_00_00_1003_1.flv", "flv"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BufferDrainsWithLastPicture, ::testing::ValuesIn(kDrainCases),
                         [](const ::testing::TestParamInfo<SDrainCase>& info) { return std::string(info.param.name); });

TEST(PlayerExports, NameAndCapabilities) {
  const SModule& m = Module();
  ASSERT_NE(m.pfnGetLibraryName, nullptr);
  const char16_t* first = m.pfnGetLibraryName();
  EXPECT_EQ(std::u16string(first), u"Lumetra Engine");
  EXPECT_EQ(m.pfnGetLibraryName(), first);  // the same text every call
  ASSERT_NE(m.pfnSupportsMultiple, nullptr);
  EXPECT_TRUE(m.pfnSupportsMultiple());
  ASSERT_NE(m.pfnCreateAudioDecoder, nullptr);
  EXPECT_EQ(m.pfnCreateAudioDecoder("no-such-format"), nullptr);
  IMediaStreamPlayer* pPlayer = m.pfnCreatePlayer();
  ASSERT_NE(pPlayer, nullptr);
  EXPECT_EQ(pPlayer->AddRef(), 1);  // created with count 0
  EXPECT_EQ(pPlayer->GetInputMode(), 1);
  EXPECT_EQ(pPlayer->Release(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The audio decoder made by "CreateAudioDecoder".

namespace {

// A PCM target that counts what it gets and whether the stream ended.
class CPcmTarget : public IStreamWriter {
 public:
  virtual ~CPcmTarget() = default;
  int32_t Write(const void*, int32_t iBytes) override {
    m_llBytes += iBytes;
    return iBytes;
  }
  void EndOfStream() override { m_bEnded = true; }
  std::atomic<int64_t> m_llBytes{0};
  std::atomic<bool> m_bEnded{false};
};

struct SFormatListener : IAudioFormatListener {
  void OnAudioFormat(int32_t rate, int32_t channels, int32_t bytes) override {
    ++calls;
    if (rate != 48000 || channels != 1 || bytes != 2) ++wrong;
  }
  std::atomic<int> calls{0}, wrong{0};
};

bool WaitUntil(const std::atomic<bool>& flag, int timeoutMs) {
  for (int i = 0; i < timeoutMs / 5 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag;
}

TEST(AudioDecoder, DecodesTheAacFixtureToPcm) {
  const std::vector<uint8_t> aac = ReadFileBytes(FixturePath("aac/10_00_00_1004_1.aac"));
  ASSERT_FALSE(aac.empty());
  IAudioDecoder* pDecoder = Module().pfnCreateAudioDecoder("aac");
  ASSERT_NE(pDecoder, nullptr);
  pDecoder->AddRef();
  auto* pTarget = new AutoDeleteThreadObjectImpl<CPcmTarget>();
  pTarget->AddRef();
  SFormatListener listener;
  pDecoder->SetTarget(pTarget);
  pDecoder->SetFormatListener(&listener);
  pDecoder->ReservedDecoderSlot();
  EXPECT_EQ(pDecoder->Write(aac.data(), static_cast<int32_t>(aac.size())), static_cast<int32_t>(aac.size()));
  pDecoder->EndOfStream();
  EXPECT_TRUE(WaitUntil(pTarget->m_bEnded, 30000));
  // 3 s of 48 kHz mono, 16-bit: 288,000 bytes, give or take the encoder's priming frame.
  EXPECT_NEAR(static_cast<double>(pTarget->m_llBytes.load()), 288000.0, 4096.0);
  EXPECT_GT(listener.calls.load(), 100);  // once per decoded packet
  EXPECT_EQ(listener.wrong.load(), 0);
  EXPECT_EQ(pTarget->Release(), 0);  // the decoder let go of its target at the end
  pDecoder->Release();
}

TEST(AudioDecoder, EmptyInputEndsTheThreadWithoutOutput) {
  IAudioDecoder* pDecoder = Module().pfnCreateAudioDecoder("aac");
  ASSERT_NE(pDecoder, nullptr);
  pDecoder->AddRef();
  auto* pTarget = new AutoDeleteThreadObjectImpl<CPcmTarget>();
  pTarget->AddRef();
  pDecoder->SetTarget(pTarget);
  pDecoder->EndOfStream();
  // Nothing to open: the thread ends without calling the target; later writes are refused
  // rather than blocking for ever once the buffer is full.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(pTarget->m_bEnded.load());
  EXPECT_EQ(pTarget->m_llBytes.load(), 0);
  std::vector<uint8_t> bytes(700000, 0);
  pDecoder->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_LT(pDecoder->Write(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  pDecoder->Release();
  EXPECT_EQ(pTarget->Release(), 0);
}

}  // namespace

// Holding one picture: the player restarts, decodes from the key frame it is given without
// showing anything, draws exactly the picture asked for, and pauses there; its snapshot is
// that picture, and Resume plays on with the next one.
namespace {

struct SHeldMatch {
  double asked, before, after;
};
SHeldMatch MatchAround(const SPicture& shown, const std::vector<SPicture>& expected, int frame) {
  return {Psnr(shown, expected[static_cast<size_t>(frame)]), Psnr(shown, expected[static_cast<size_t>(frame - 1)]),
          Psnr(shown, expected[static_cast<size_t>(frame + 1)])};
}

// Writes the blocks from `first` on, as the playback agent does for a held picture, until
// the player holds it (the demultiplexer may want several frames more before the first
// picture comes out). False when it never does.
bool FeedUntilHeld(IMediaStreamPlayer* pPlayer, const std::vector<uint8_t>& data, const std::vector<SBlock>& blocks,
                   size_t first) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  size_t next = first;
  while (!pPlayer->IsPictureHeld()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (next < blocks.size() &&
        pPlayer->Write(data.data() + blocks[next].llOffset, blocks[next].iSize, static_cast<int64_t>(next) * 40000)) {
      ++next;
      continue;
    }
    if (next == blocks.size()) {  // once, after the last block
      pPlayer->EndOfStream();
      ++next;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

TEST(PlayerHold, DrawsExactlyThePictureAskedForAndPlaysOnFromIt) {
  ASSERT_NE(Module().pfnGetPlayerInterfaceRevision, nullptr);
  EXPECT_GE(Module().pfnGetPlayerInterfaceRevision(), kPlayerInterfacePictureHold);
  const std::string path = FixturePath("h264_704/10_00_00_1001_1.h264");
  const std::vector<SPicture> expected = FfmpegPictures(path, "h264", "null", 704, 576);
  ASSERT_EQ(expected.size(), 75u);
  const std::vector<uint8_t> data = ReadFileBytes(path);
  const std::vector<SBlock> blocks = ProbeBlocks(path, "h264");
  ASSERT_EQ(blocks.size(), 75u);

  CCaptureWindow window(704, 576);
  IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
  pPlayer->AddRef();
  pPlayer->SetInput(nullptr, "h264");
  pPlayer->SetFrameRate(25.0);
  pPlayer->SetVisualLocation(&window, 0, 0, 0, 0);
  ASSERT_TRUE(pPlayer->Start());
  ASSERT_TRUE(pPlayer->Pause());
  CTempFolder folder;

  // Key frames every 25 pictures: (the picture to hold, the key frame fed first).
  const struct { int frame, key; } cases[] = {{30, 25}, {49, 25}, {1, 0}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    ASSERT_TRUE(pPlayer->HoldPicture(c.frame - c.key));
    EXPECT_FALSE(pPlayer->IsPictureHeld());
    const int drawnBefore = window.Count();
    ASSERT_TRUE(FeedUntilHeld(pPlayer, data, blocks, static_cast<size_t>(c.key)));
    ASSERT_EQ(window.Count(), drawnBefore + 1) << "only the picture asked for is drawn";
    const SHeldMatch drawn = MatchAround(window.Picture(window.Count() - 1), expected, c.frame);
    EXPECT_GE(drawn.asked, 35.0);
    EXPECT_GT(drawn.asked, drawn.before + 3.0);
    EXPECT_GT(drawn.asked, drawn.after + 3.0);

    const std::string file = folder.Path() + "/held" + std::to_string(c.frame) + ".png";
    const std::u16string wide(file.begin(), file.end());
    ASSERT_TRUE(pPlayer->SaveCurrentFrame(wide.c_str()));
    const std::vector<SPicture> saved = FfmpegPictures(file, "png_pipe", "null", 704, 576);
    ASSERT_EQ(saved.size(), 1u);
    const SHeldMatch snapshot = MatchAround(saved[0], expected, c.frame);
    EXPECT_GE(snapshot.asked, 35.0);
    EXPECT_GT(snapshot.asked, snapshot.before + 3.0);
    EXPECT_GT(snapshot.asked, snapshot.after + 3.0);
  }

  // Resume goes on with the next picture (4, after the held 3).
  const int drawnBefore = window.Count();
  pPlayer->Resume();
  ASSERT_TRUE(window.WaitForCount(drawnBefore + 1, 60000));
  const SHeldMatch next = MatchAround(window.Picture(drawnBefore), expected, 4);
  EXPECT_GE(next.asked, 35.0);
  EXPECT_GT(next.asked, next.before + 3.0);
  EXPECT_TRUE(pPlayer->Stop());
  pPlayer->Release();
}

// Resume before the held picture came: nothing holds, and the pictures go on after it.
TEST(PlayerHold, ResumeBeforeThePictureCameCancelsTheHold) {
  const std::string path = FixturePath("h264_704/10_00_00_1001_1.h264");
  const std::vector<uint8_t> data = ReadFileBytes(path);
  const std::vector<SBlock> blocks = ProbeBlocks(path, "h264");
  ASSERT_EQ(blocks.size(), 75u);
  CCaptureWindow window(64, 48);
  window.SetRecording(false);
  IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
  pPlayer->AddRef();
  pPlayer->SetInput(nullptr, "h264");
  pPlayer->SetFrameRate(0.0);
  pPlayer->SetVisualLocation(&window, 0, 0, 0, 0);
  ASSERT_TRUE(pPlayer->Start());
  ASSERT_TRUE(pPlayer->HoldPicture(10));
  pPlayer->Resume();  // before any input: the hold is gone
  EXPECT_EQ(FeedBlocks(pPlayer, data, blocks, 40000), 75);
  pPlayer->EndOfStream();
  EXPECT_TRUE(window.WaitForCount(75, 60000)) << "every picture is drawn, none held back";
  EXPECT_FALSE(pPlayer->IsPictureHeld());
  EXPECT_TRUE(pPlayer->Stop());
  pPlayer->Release();
}

// Interface revision 3: every decoded picture reaches the listener before it is scaled,
// laid out as `ffmpeg -f framemd5` hashes it, with the input position where its coded data
// starts (the stream header not counted); the player tells the position of the picture on
// screen, and forgets it when it restarts.
namespace {

class CPictureRecorder : public IDecodedPictureListener {
 public:
  void OnDecodedPicture(const SDecodedPicture& picture) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vPositions.push_back(picture.llInputPosition);
    m_vSizes.push_back(picture.iDataSize);
    m_vFormats.emplace_back(picture.szPixelFormat ? picture.szPixelFormat : "");
    m_vWidths.push_back(picture.iWidth);
  }
  std::vector<int64_t> Positions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vPositions;
  }
  mutable std::mutex m_mutex;
  std::vector<int64_t> m_vPositions;
  std::vector<int32_t> m_vSizes, m_vWidths;
  std::vector<std::string> m_vFormats;
};

}  // namespace

TEST(PlayerPictureReport, EveryPictureWithTheInputPositionOfItsAccessUnit) {
  ASSERT_GE(Module().pfnGetPlayerInterfaceRevision(), kPlayerInterfacePictureReport);
  const std::string path = FixturePath("h264_704/10_00_00_1001_1.h264");
  const std::vector<uint8_t> data = ReadFileBytes(path);
  const std::vector<SBlock> blocks = ProbeBlocks(path, "h264");  // one access unit each, in order
  ASSERT_EQ(blocks.size(), 75u);
  const std::vector<uint8_t> header = ReadFileBytes(FixturePath("h264_header/10_00_00_1001_1.header"));
  ASSERT_FALSE(header.empty());

  CCaptureWindow window(352, 288);
  window.SetRecording(false);
  CPictureRecorder recorder;
  IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
  pPlayer->AddRef();
  pPlayer->SetInput(nullptr, "h264");
  pPlayer->SetFrameRate(0.0);  // no pacing without time stamps
  pPlayer->SetVisualLocation(&window, 0, 0, 352, 288);
  pPlayer->SetStreamHeader(header.data(), static_cast<int32_t>(header.size()));
  pPlayer->SetDecodedPictureListener(&recorder);
  EXPECT_EQ(pPlayer->GetShownPicturePosition(), -1);
  ASSERT_TRUE(pPlayer->Start());
  EXPECT_EQ(FeedBlocks(pPlayer, data, blocks, 0), 75);
  pPlayer->EndOfStream();
  ASSERT_TRUE(window.WaitForCount(75, 60000));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (pPlayer->GetBufferedBytes() != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The picture on screen is the last: its access unit starts where the last block was written.
  EXPECT_EQ(pPlayer->GetShownPicturePosition(), blocks.back().llOffset);
  EXPECT_TRUE(pPlayer->Stop());
  pPlayer->SetDecodedPictureListener(nullptr);

  // Without B-frames the pictures come in file order: picture k starts at block k, which the
  // program wrote at input position = its file offset (the whole file was written from 0).
  const std::vector<int64_t> positions = recorder.Positions();
  ASSERT_EQ(positions.size(), 75u);
  for (size_t k = 0; k < positions.size(); ++k) EXPECT_EQ(positions[k], blocks[k].llOffset) << "picture " << k;
  // 704x576 4:2:0 planes without padding.
  for (size_t k = 0; k < positions.size(); ++k) {
    EXPECT_EQ(recorder.m_vSizes[k], 704 * 576 * 3 / 2);
    EXPECT_EQ(recorder.m_vWidths[k], 704);
    EXPECT_EQ(recorder.m_vFormats[k], "yuv420p");
  }

  // A restart forgets the picture on screen; a later play counts its input from 0 again.
  ASSERT_TRUE(pPlayer->Start());
  EXPECT_EQ(pPlayer->GetShownPicturePosition(), -1);
  const std::vector<SBlock> tail(blocks.begin() + 50, blocks.end());  // from the key frame at 50
  std::vector<SBlock> rebased = tail;
  std::vector<uint8_t> tailData(data.begin() + tail.front().llOffset, data.end());
  for (SBlock& b : rebased) b.llOffset -= tail.front().llOffset;
  EXPECT_EQ(FeedBlocks(pPlayer, tailData, rebased, 0), 25);
  pPlayer->EndOfStream();
  ASSERT_TRUE(window.WaitForCount(100, 60000));
  const auto limit2 = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (pPlayer->GetShownPicturePosition() != rebased.back().llOffset && std::chrono::steady_clock::now() < limit2)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pPlayer->GetShownPicturePosition(), rebased.back().llOffset);
  EXPECT_TRUE(pPlayer->Stop());
  pPlayer->Release();
}

// A window that also takes every picture at its decoded size (mpoDecodedPictureToWindow).
class CDecodedCaptureWindow : public CCaptureWindow {
 public:
  using CCaptureWindow::CCaptureWindow;
  bool DrawDecodedPicture(const SBitmapInfoHeader* pHeader, const void* pBits,
                          const SPictureRect* pPlacement) override {
    std::lock_guard<std::mutex> lock(m_decodedMutex);
    // Top-down rows (biHeight < 0), padded to 4 bytes, given before the scaled picture.
    m_last.iWidth = pHeader->biWidth;
    m_last.iHeight = -pHeader->biHeight;
    if (pHeader->biBitCount != 24 || m_last.iHeight <= 0 ||
        pHeader->biSizeImage != static_cast<uint32_t>(m_last.iHeight * BitmapRowStride24(m_last.iWidth)))
      m_sError = "unexpected bitmap header";
    m_last.bgr.resize(static_cast<size_t>(m_last.iWidth) * m_last.iHeight * 3);
    for (int r = 0; r < m_last.iHeight; ++r)
      std::memcpy(&m_last.bgr[static_cast<size_t>(r) * m_last.iWidth * 3],
                  static_cast<const uint8_t*>(pBits) + static_cast<size_t>(r) * BitmapRowStride24(m_last.iWidth),
                  static_cast<size_t>(m_last.iWidth) * 3);
    m_placement = *pPlacement;
    if (m_iDecoded != Count()) m_sError = "not one decoded picture before each drawn one";
    ++m_iDecoded;
    return true;
  }
  int Decoded() const { return m_iDecoded; }
  SPicture LastDecoded() const {
    std::lock_guard<std::mutex> lock(m_decodedMutex);
    return m_last;
  }
  SPictureRect Placement() const {
    std::lock_guard<std::mutex> lock(m_decodedMutex);
    return m_placement;
  }
  std::string DecodedError() const {
    std::lock_guard<std::mutex> lock(m_decodedMutex);
    return m_sError;
  }

 private:
  mutable std::mutex m_decodedMutex;
  SPicture m_last;
  SPictureRect m_placement{};
  std::atomic<int> m_iDecoded{0};
  std::string m_sError;
};

// With the option, each picture drawn comes first at its decoded size (turned, not scaled)
// with the rectangle of the window's picture that holds it; without it, never.
TEST(PlayerVideo, WindowsThatAskGetEveryPictureAtItsDecodedSize) {
  struct Case {
    const char* what;
    bool keepAspect, ask;
    int degrees;
    const char* filters;  // ffmpeg's for the decoded picture as turned
    SPictureRect placement;
    int width, height;
  } cases[] = {
      {"plain", false, true, 0, "null", {0, 0, 640, 480}, 704, 576},
      {"turned, with bars", true, true, 90, "transpose=clock", {124, 0, 392, 480}, 576, 704},
      {"not asked", false, false, 0, "null", {}, 0, 0},
  };
  const std::string path = FixturePath("h264_704/10_00_00_1001_1.h264");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDecodedCaptureWindow window(640, 480);
    window.SetRecording(false);
    IMediaStreamPlayer* pPlayer = Module().pfnCreatePlayer();
    ASSERT_NE(pPlayer, nullptr);
    pPlayer->AddRef();
    pPlayer->SetOptions((c.keepAspect ? mpoKeepAspectRatio : 0) | (c.ask ? mpoDecodedPictureToWindow : 0));
    pPlayer->SetRotation(c.degrees);
    PlayStream(pPlayer, window, path, "h264");
    const std::vector<SPicture> expected = FfmpegPictures(path, "h264", c.filters, c.width ? c.width : 704,
                                                          c.height ? c.height : 576);
    ASSERT_GT(expected.size(), 10u);
    EXPECT_TRUE(window.WaitForCount(static_cast<int>(expected.size()), 60000));
    EXPECT_TRUE(pPlayer->Stop());
    pPlayer->Release();
    EXPECT_EQ(window.DecodedError(), "");
    if (!c.ask) {
      EXPECT_EQ(window.Decoded(), 0);
      continue;
    }
    EXPECT_EQ(window.Decoded(), window.Count());
    const SPictureRect placement = window.Placement();
    EXPECT_EQ(placement.iLeft, c.placement.iLeft);
    EXPECT_EQ(placement.iTop, c.placement.iTop);
    EXPECT_EQ(placement.iWidth, c.placement.iWidth);
    EXPECT_EQ(placement.iHeight, c.placement.iHeight);
    const SPicture last = window.LastDecoded();
    ASSERT_EQ(last.iWidth, c.width);
    ASSERT_EQ(last.iHeight, c.height);
    EXPECT_GE(Psnr(last, expected.back()), 40.0) << "the last picture, as ffmpeg decodes it";
  }
}
