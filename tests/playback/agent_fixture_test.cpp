// The playback agent with the real recording store on the fixture recordings (made by
// ffmpeg): every byte between the first and the end record reaches the player unscrambled
// and in order, go to time lands on its second, and the end of a recording moves on to the
// next recording of the same device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "app/playback/agent.h"
#include "app/playback/filesetrecording.h"
#include "app/recording/summary.h"
#include "foundation/textutil.h"
#include "common/testplayer.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class AgentFixtureTest : public testing::Test {
 protected:
  void SetUp() override {
    // The store may write a missing header or index beside the media: work on a copy.
    m_dir = fs::temp_directory_path() /
            ("quillon_agent_" + std::to_string(::getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_agent.SetPlayer(&m_player, true);  // with HoldPicture: frame steps reach the player
    ASSERT_TRUE(m_agent.Start());
    m_store.FollowOnWith(&m_agent);
  }
  void TearDown() override {
    m_agent.PostMessage(WM_QUIT, 0);
    m_agent.Wait();
    fs::remove_all(m_dir);
  }

  fs::path CopyFixture(const std::string& folder) {
    const fs::path from = fs::path(QUILLON_FIXTURE_DIR) / folder;
    fs::copy(from, m_dir / folder, fs::copy_options::recursive);
    return m_dir / folder;
  }
  fs::path MediaIn(const fs::path& folder, const std::string& ext) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == "." + ext) return entry.path();
    }
    return {};
  }
  void Sync() {
    const uint64_t posted = m_agent.PostedMessages();
    ASSERT_TRUE(WaitUntil([&] { return m_agent.HandledMessages() >= posted; }));
  }
  template <class F> static bool WaitUntil(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void Open(const fs::path& media, intptr_t seconds = 0) {
    ASSERT_TRUE(m_agent.OpenRecording(UTF8ToWide(media.string()), seconds));
    Sync();
  }
  std::string Fed() {
    auto lock = m_player.Lock();
    std::string all;
    for (const std::string& block : m_player.m_blocks) all += block;
    return all;
  }
  PlaybackState State() const { return m_state.m_ePlaybackState.load(); }

  fs::path m_dir;
  CRecordingState m_state;
  CFileSetRecording m_store{m_state};
  CTestPlayer m_player;
  CTestWindow m_window;
  CPlaybackAgent m_agent{m_state, m_store, m_window};
};

TEST_F(AgentFixtureTest, FeedsTheWholeRecordingFrameByFrame) {
  const fs::path media = MediaIn(CopyFixture("h264_mif1"), "h264");
  m_player.m_dFreeRatio = 0.1;
  Open(media);
  ASSERT_EQ(State(), PlaybackState::Playing);
  EXPECT_EQ(m_state.m_iFrameCount.load(), 76) << "75 frames and the end record";
  const uint64_t first = m_state.m_currentRecord.uiOffset;

  m_player.m_dFreeRatio = 1.0;
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_TRUE(m_state.m_bEndOfDataReached.load());
  EXPECT_EQ(m_state.m_currentRecord.iType, irtEnd);
  EXPECT_EQ(m_player.BlockCount(), 75u);
  const std::string plain = ReadWholeFile(media);
  EXPECT_TRUE(Fed() == plain.substr(first, m_state.m_currentRecord.uiOffset - first))
      << "the bytes fed are the media file's, in order";
  EXPECT_EQ(m_player.CountCalls("EndOfStream"), 1);
}

TEST_F(AgentFixtureTest, ScrambledRecordingIsFedUnscrambled) {
  const fs::path plainMedia = MediaIn(CopyFixture("h264_mif2"), "h264");
  const fs::path media = MediaIn(CopyFixture("h264_mif2_scrambled"), "h264");
  m_state.m_key.SetDecryptionKey(
      UTF8ToWide(ReadWholeFile(fs::path(QUILLON_FIXTURE_DIR) / "key.txt")));
  m_player.m_dFreeRatio = 0.1;
  Open(media);
  ASSERT_EQ(State(), PlaybackState::Playing);
  ASSERT_TRUE(m_state.ScramblingInEffect());
  const uint64_t first = m_state.m_currentRecord.uiOffset;
  // The player got a stream header in plain bytes (built from the unscrambled stream).
  const std::string plain = ReadWholeFile(plainMedia);
  const std::string header = m_player.Header();
  ASSERT_FALSE(header.empty());
  EXPECT_NE(plain.substr(0, first + 64).find(header), std::string::npos);

  m_player.m_dFreeRatio = 1.0;
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_TRUE(Fed() == plain.substr(first, m_state.m_currentRecord.uiOffset - first));
}

TEST_F(AgentFixtureTest, GoToTimeAndSeekLandOnTheirFrames) {
  const fs::path media = MediaIn(CopyFixture("h264_mif1"), "h264");
  m_player.m_dFreeRatio = 0.1;
  Open(media, 2);  // open two seconds in: 25 frames a second
  ASSERT_EQ(State(), PlaybackState::Playing);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 50);
  EXPECT_EQ(m_state.m_currentRecord.uiTimestamp, 2000000u);

  m_agent.PostMessage(PM_GO_TO_TIME, 1);
  Sync();
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 25);
  EXPECT_EQ(m_state.m_currentRecord.uiTimestamp / 1000000, 1u);

  m_agent.PostMessage(PM_GO_TO_TIME, 4);  // the recording lasts 3 s
  Sync();
  EXPECT_EQ(State(), PlaybackState::Stopped);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 0);

  // A seek plays from the frame asked for to the end.
  m_agent.PostMessage(PM_SEEK_FRAME, 60);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Playing);
  const uint64_t from = m_state.m_currentRecord.uiOffset;
  m_player.m_dFreeRatio = 1.0;
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_EQ(m_player.BlockCount(), 15u);
  EXPECT_TRUE(Fed() == ReadWholeFile(media).substr(from, m_state.m_currentRecord.uiOffset - from));
}

TEST_F(AgentFixtureTest, LegacyIndexCannotGoToTime) {
  const fs::path media = MediaIn(CopyFixture("h264_index"), "h264");
  m_player.m_dFreeRatio = 0.1;
  Open(media);
  ASSERT_EQ(State(), PlaybackState::Playing);
  m_agent.PostMessage(PM_GO_TO_TIME, 1);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Stopped);
}

TEST_F(AgentFixtureTest, EndOfRecordingMovesToTheNextOfTheSameDevice) {
  const fs::path folder = CopyFixture("series");
  m_player.m_iBufferedBytes = 1000;  // the player holds data until the test lets it go
  Open(folder / "10_00_00_1005_1.h264");
  ASSERT_TRUE(WaitUntil([&] { return m_state.m_bEndOfDataReached.load(); }));
  Sync();
  EXPECT_EQ(m_store.Ends(), 0) << "not before the player's buffer drained";

  m_player.m_iBufferedBytes = 0;
  ASSERT_TRUE(WaitUntil([&] { return m_store.Ends() == 3; }));
  Sync();
  EXPECT_EQ(m_store.Opens(), 3);
  EXPECT_EQ(WideToUTF8(m_state.m_wsFullPath), (folder / "10_00_04_1005_1.h264").string())
      << "device 1006 in between is passed over";
  std::string expected;
  for (const char* name : {"10_00_00_1005_1.h264", "10_00_02_1005_1.h264", "10_00_04_1005_1.h264"}) {
    expected += ReadWholeFile(folder / name);
  }
  EXPECT_EQ(Fed().size(), expected.size());
  EXPECT_TRUE(Fed() == expected);
}

// Offsets of a recording's index records, read through a store of its own.
std::vector<uint64_t> RecordOffsets(const fs::path& media) {
  CRecordingState state;
  CMediaFileSet files(state);
  std::vector<uint64_t> offsets;
  if (!SetRecordingPath(state, UTF8ToWide(media.string())) || !files.OpenRecording(nullptr)) return offsets;
  SIndexRecord record;
  for (int32_t i = 0; files.SetPositionByFrameIndex(i) && files.ReadIndexRecord(record); ++i)
    offsets.push_back(record.uiOffset);
  return offsets;
}

// Frame steps: each one asks the player to hold the picture, skipping the pictures from the
// nearest earlier key frame (every 25th here), and feeds from that key frame through the
// picture held; a step never goes past either end. Play goes on from there.
TEST_F(AgentFixtureTest, FrameStepsFeedFromTheKeyFrameAndHoldThePicture) {
  const fs::path media = MediaIn(CopyFixture("h264_mif1"), "h264");
  const std::vector<uint64_t> offsets = RecordOffsets(media);
  ASSERT_EQ(offsets.size(), 76u) << "75 frames and the end record";
  const std::string plain = ReadWholeFile(media);
  Open(media);
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));  // played unpaced to the end

  const struct {
    int delta, held, skip;
  } steps[] = {
      {-1, 74, 24},  // from the end: the last picture
      {+1, 74, 24},  // nothing after it: the same picture again
      {-1, 73, 23},
      {+1, 74, 24},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(step.delta) + " to " + std::to_string(step.held));
    m_player.ClearRecord();
    m_agent.PostMessage(PM_STEP_FRAME, step.delta);
    Sync();
    EXPECT_EQ(State(), PlaybackState::Paused);
    EXPECT_EQ(m_state.m_iHeldFrame.load(), step.held);
    const std::vector<std::string> calls = m_player.CallNames();
    if (step.delta > 0 && step.held == 74 && calls.empty()) continue;  // at the end: nothing to do
    ASSERT_EQ(m_player.CountCalls("HoldPicture"), 1);
    {
      auto lock = m_player.Lock();
      for (const auto& call : m_player.m_calls) {
        if (call.name == "HoldPicture") {
          EXPECT_EQ(call.value, step.skip);
        }
      }
    }
    const uint64_t key = offsets[static_cast<size_t>(step.held - step.skip)];
    EXPECT_TRUE(Fed() == plain.substr(key, offsets[static_cast<size_t>(step.held) + 1] - key))
        << "the frames from the key frame through the held one";
  }

  // Back across a key frame: from 74 to 25 the decoder starts at 25; one more, at 0.
  for (int i = 74; i > 25; --i) {
    m_agent.PostMessage(PM_STEP_FRAME, -1);
  }
  Sync();
  EXPECT_EQ(m_state.m_iHeldFrame.load(), 25);
  m_player.ClearRecord();
  m_agent.PostMessage(PM_STEP_FRAME, -1);
  Sync();
  EXPECT_EQ(m_state.m_iHeldFrame.load(), 24);
  EXPECT_TRUE(Fed() == plain.substr(offsets[0], offsets[25] - offsets[0]));

  // Play feeds on after the held picture, to the end.
  m_player.ClearRecord();
  m_agent.PostMessage(PM_PLAY, 0);
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_EQ(m_state.m_iHeldFrame.load(), -1);
  EXPECT_EQ(m_player.CountCalls("Resume"), 1);
  EXPECT_TRUE(Fed() == plain.substr(offsets[25], offsets[75] - offsets[25]));

  // Stopped at the start (Stop rewinds): the first step shows the first picture. The player
  // takes nothing meanwhile, so Play cannot reach the end before Stop.
  m_player.m_dFreeRatio = 0.1;
  m_agent.PostMessage(PM_PLAY, 0);
  Sync();
  ASSERT_EQ(State(), PlaybackState::Playing);
  m_agent.PostMessage(PM_STOP, 0);
  Sync();
  ASSERT_EQ(State(), PlaybackState::Stopped);
  ASSERT_FALSE(m_state.m_bEndOfDataReached.load());
  m_player.ClearRecord();
  m_agent.PostMessage(PM_STEP_FRAME, +1);
  Sync();
  EXPECT_EQ(m_state.m_iHeldFrame.load(), 0);
  EXPECT_EQ(m_player.CountCalls("HoldPicture"), 1);
}

// A recording without pictures has nothing to step through; a player without HoldPicture
// is never asked.
TEST_F(AgentFixtureTest, FrameStepsNeedPicturesAndAPlayerThatHoldsThem) {
  Open(MediaIn(CopyFixture("aac"), "aac"));
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  m_agent.PostMessage(PM_STEP_FRAME, -1);
  Sync();
  EXPECT_EQ(m_player.CountCalls("HoldPicture"), 0);
  EXPECT_EQ(State(), PlaybackState::Stopped);

  m_agent.SetPlayer(&m_player, false);
  Open(MediaIn(CopyFixture("h264_mif1"), "h264"));
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  m_agent.PostMessage(PM_STEP_FRAME, -1);
  Sync();
  EXPECT_EQ(m_player.CountCalls("HoldPicture"), 0);
  EXPECT_EQ(m_state.m_iHeldFrame.load(), -1);
}

}  // namespace
