// End to end below the window: the playback agent, the recording store and the real
// Lumetra.mpl loaded from the program folder, drawing into a video window of ours and
// playing sound through SDL's dummy driver. The recordings play to their end, the player's
// buffer drains, and only then does the agent look for the next recording.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "app/playback/agent.h"
#include "app/playback/loader.h"
#include "app/recording/mediafileset.h"
#include "foundation/textutil.h"
#include "common/lumetrasupport.h"
#include "common/testplayer.h"

namespace fs = std::filesystem;

namespace {

class AgentLumetraTest : public CLumetraAgentFixture<testing::Test> {
 protected:
  AgentLumetraTest() : CLumetraAgentFixture("quillon_lumetra_") {}
  void PlayToTheEnd(const fs::path& media, intptr_t seconds) {
    ASSERT_TRUE(m_agent.OpenRecording(UTF8ToWide(media.string()), seconds));
    ASSERT_TRUE(WaitUntil([&] { return m_store.Ends() == 1; }))
        << "the recording plays to its end and the player's buffer drains";
    EXPECT_TRUE(m_state.m_bEndOfDataReached.load());
    EXPECT_EQ(m_agent.GetBufferedBytes(), 0);
    EXPECT_GE(m_agent.GetTrackbarPosition().value_or(-1), 900) << "the trackbar follows to the end";
    m_iPicturesAtDrain = m_video.m_iPictures.load();
    RecordProperty("pictures_when_drained", m_iPicturesAtDrain);
  }
  // The pictures still on their way through the player once its input has drained.
  bool WaitForPictures(int count) {
    return WaitUntil([&] { return m_video.m_iPictures.load() >= count; });
  }
  int m_iPicturesAtDrain = 0;
};

// The agent moves on to the next recording (which empties the player) as soon as the
// player reports nothing buffered: by then every picture of the recording has been drawn.
TEST_F(AgentLumetraTest, H264RecordingIsDrawnToTheEnd) {
  PlayToTheEnd(CopyFixtureMedia("h264_mif1", "h264"), 0);
  EXPECT_EQ(m_iPicturesAtDrain, 75) << "pictures drawn when the player's buffer had drained";
  EXPECT_GT(m_window.Count(FM_UPDATE_POSITION), 0);
}

TEST_F(AgentLumetraTest, GoToTimeStartsLater) {
  PlayToTheEnd(CopyFixtureMedia("h264_mif1", "h264"), 2);
  // Only the last second (25 frames) is fed.
  EXPECT_TRUE(WaitForPictures(15)) << m_video.m_iPictures.load() << " pictures";
  EXPECT_LE(m_video.m_iPictures.load(), 26);
}

TEST_F(AgentLumetraTest, FlvWithSoundPlaysAndDrains) {
  PlayToTheEnd(CopyFixtureMedia("flv", "flv"), 0);
  EXPECT_EQ(m_iPicturesAtDrain, 75) << "pictures drawn when the player's buffer had drained";
}

// The agent feeds four times faster than the player plays, so the player still holds most
// of the recording when the last frame has been fed. Pause, Play and Stop in that play-out
// act on the pictures on screen as at any other moment: Pause holds them, Play goes on, Stop
// ends the play without moving to the next recording, and Play from there starts over.
TEST_F(AgentLumetraTest, PausePlayAndStopActDuringThePlayOut) {
  const fs::path media = CopyFixtureMedia("h264_mif1", "h264");
  m_state.m_dSpeedFactor = 4.0;  // the agent's pacing only; the player plays at its own pace
  ASSERT_TRUE(m_agent.OpenRecording(UTF8ToWide(media.string())));
  ASSERT_TRUE(WaitUntil([&] { return m_state.m_bEndOfDataReached.load(); }));
  EXPECT_EQ(m_state.m_ePlaybackState.load(), PlaybackState::Playing);
  EXPECT_GT(m_agent.GetBufferedBytes(), 0) << "the player still holds pictures";

  ASSERT_TRUE(m_agent.PostMessage(PM_PAUSE, 0));
  ASSERT_TRUE(WaitUntil([&] { return m_state.m_ePlaybackState.load() == PlaybackState::Paused; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a picture on its way lands
  const int paused = m_video.m_iPictures.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(m_video.m_iPictures.load(), paused) << "no picture while paused";
  EXPECT_LT(paused, 75);
  EXPECT_GT(m_agent.GetBufferedBytes(), 0);

  ASSERT_TRUE(m_agent.PostMessage(PM_PLAY, 0));
  ASSERT_TRUE(WaitUntil([&] { return m_video.m_iPictures.load() > paused + 2; })) << "playing goes on";
  EXPECT_EQ(m_state.m_ePlaybackState.load(), PlaybackState::Playing);
  EXPECT_TRUE(m_state.m_bEndOfDataReached.load()) << "no rewind";

  ASSERT_TRUE(m_agent.PostMessage(PM_STOP, 0));
  ASSERT_TRUE(WaitUntil([&] { return m_state.m_ePlaybackState.load() == PlaybackState::Stopped; }));
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 0);
  EXPECT_FALSE(m_state.m_bEndOfDataReached.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int stopped = m_video.m_iPictures.load();
  EXPECT_LT(stopped, 75) << "the play-out was cut short";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(m_video.m_iPictures.load(), stopped) << "no picture after Stop";
  EXPECT_EQ(m_store.Ends(), 0) << "Stop is not the end of the recording";

  // Play from Stopped starts at the first frame and plays all 75 pictures to the end.
  ASSERT_TRUE(m_agent.PostMessage(PM_PLAY, 0));
  ASSERT_TRUE(WaitUntil([&] { return m_store.Ends() == 1; }));
  EXPECT_EQ(m_video.m_iPictures.load() - stopped, 75);
}

// Navigation with the player's picture cache: the 75-picture recording has key pictures
// every 25. Every decoded picture is counted, so that what a step costs shows.
class CDecodeCounter : public IDecodedPictureListener {
 public:
  void OnDecodedPicture(const SDecodedPicture&) override { ++m_iDecoded; }
  std::atomic<int> m_iDecoded{0};
};

class AgentNavigationTest : public CLumetraAgentFixture<testing::Test> {
 protected:
  AgentNavigationTest() : CLumetraAgentFixture("quillon_navigation_") {
    m_bNavigation = true;
    m_pListener = &m_decoded;
  }
  int32_t Shown() {
    const auto shown = m_agent.GetShownPicture();
    return shown ? shown->iPicture : -1;
  }
  void OpenAndPause() {
    ASSERT_TRUE(m_agent.OpenRecording(UTF8ToWide(CopyFixtureMedia("h264_mif1", "h264").string())));
    ASSERT_TRUE(WaitUntil([&] { return m_video.m_iPictures.load() > 0; }));
    ASSERT_TRUE(m_agent.PostMessage(PM_PAUSE, 0));
    ASSERT_TRUE(WaitUntil([&] { return m_state.m_ePlaybackState.load() == PlaybackState::Paused; }));
  }
  // Posts a message and waits until `picture` is held on screen, drawn once more.
  void NavigateTo(uint32_t message, intptr_t lParam, int32_t picture) {
    const int drawn = m_video.m_iPictures.load();
    ASSERT_TRUE(m_agent.PostMessage(message, lParam));
    ASSERT_TRUE(WaitUntil([&] {
      return Shown() == picture && m_video.m_iPictures.load() > drawn &&
             m_state.m_ePlaybackState.load() == PlaybackState::Paused;
    })) << "picture " << picture << ", on screen " << Shown();
    EXPECT_EQ(m_video.m_iPictures.load(), drawn + 1) << "only the picture asked for is drawn";
  }
  CDecodeCounter m_decoded;
};

// A seek while paused lands on the exact picture (50, a key picture); the first step back
// decodes the group before it once; every further step back through the group and forward
// again, up to 50, is drawn from the cache; 51 is decoded from its key picture, 52 by moving
// the hold on by one picture; Play goes on right after the picture held.
TEST_F(AgentNavigationTest, StepsThroughAGroupDecodeItOnce) {
  OpenAndPause();
  NavigateTo(PM_SEEK_FRAME, m_agent.FirstRecordOfPicture(50), 50);
  NavigateTo(PM_STEP_FRAME, -1, 49);
  const int decoded = m_decoded.m_iDecoded.load();
  for (int32_t picture = 48; picture >= 25; --picture) NavigateTo(PM_STEP_FRAME, -1, picture);
  for (int32_t picture = 26; picture <= 49; ++picture) NavigateTo(PM_STEP_FRAME, +1, picture);
  NavigateTo(PM_STEP_FRAME, +1, 50);
  EXPECT_EQ(m_decoded.m_iDecoded.load(), decoded) << "48 steps, nothing decoded";
  NavigateTo(PM_STEP_FRAME, +1, 51);
  EXPECT_EQ(m_decoded.m_iDecoded.load(), decoded + 2) << "50 and 51";
  NavigateTo(PM_STEP_FRAME, +1, 52);
  EXPECT_EQ(m_decoded.m_iDecoded.load(), decoded + 3) << "one picture decoded for a step on from the hold";

  const int drawn = m_video.m_iPictures.load();
  ASSERT_TRUE(m_agent.PostMessage(PM_PLAY, 0));
  ASSERT_TRUE(WaitUntil([&] { return m_store.Ends() == 1; }));
  EXPECT_EQ(m_video.m_iPictures.load() - drawn, 22) << "pictures 53 to 74";
}

// Playing on from a picture drawn from the cache: the decoders are set on it first.
TEST_F(AgentNavigationTest, PlayAfterStepsBackGoesOnFromThePictureOnScreen) {
  OpenAndPause();
  NavigateTo(PM_SEEK_FRAME, m_agent.FirstRecordOfPicture(60), 60);
  NavigateTo(PM_STEP_FRAME, -1, 59);
  const int drawn = m_video.m_iPictures.load();
  ASSERT_TRUE(m_agent.PostMessage(PM_PLAY, 0));
  ASSERT_TRUE(WaitUntil([&] { return m_store.Ends() == 1; }));
  EXPECT_EQ(m_video.m_iPictures.load() - drawn, 16) << "picture 59 once more, then 60 to 74";
}

// Dragging the trackbar while playing: the key picture at the thumb at once, the exact one
// where the drag ends, and playing goes on from there.
TEST_F(AgentNavigationTest, ADragShowsKeyPicturesThenTheExactOneAndPlaysOn) {
  ASSERT_TRUE(m_agent.OpenRecording(UTF8ToWide(CopyFixtureMedia("h264_mif1", "h264").string())));
  ASSERT_TRUE(WaitUntil([&] { return m_video.m_iPictures.load() > 0; }));
  m_state.m_bTrackbarDragged = true;
  NavigateTo(PM_PREVIEW_FRAME, m_agent.FirstRecordOfPicture(40), 25);
  // Moves faster than pictures come: only the latest one still matters.
  for (int32_t picture : {30, 45, 52, 61})
    ASSERT_TRUE(m_agent.PostMessage(PM_PREVIEW_FRAME, m_agent.FirstRecordOfPicture(picture)));
  m_state.m_bTrackbarDragged = false;
  const int drawn = m_video.m_iPictures.load();
  ASSERT_TRUE(m_agent.PostMessage(PM_SEEK_FRAME, m_agent.FirstRecordOfPicture(61)));
  ASSERT_TRUE(WaitUntil([&] { return m_store.Ends() == 1; }));
  EXPECT_EQ(Shown(), 74);
  EXPECT_LE(m_video.m_iPictures.load() - drawn, 5 + 14) << "at most the four drag pictures, then 61 to 74";
  EXPECT_GE(m_video.m_iPictures.load() - drawn, 14);
}

}  // namespace

namespace {

// A stream with B-frames shows its pictures in another order than it codes them: the
// picture on screen is numbered as shown. The last picture shown (74) is coded before the
// B-frames shown ahead of it.
TEST_F(AgentNavigationTest, PicturesOfAStreamWithBFramesAreNumberedAsShown) {
  CopyFixtureMedia("camera", "h264");
  ASSERT_TRUE(m_agent.OpenRecording(UTF8ToWide((m_dir / "camera" / "bframes.h264").string())));
  ASSERT_TRUE(WaitUntil([&] { return m_store.Ends() == 1; }));
  EXPECT_EQ(Shown(), 74);
  EXPECT_EQ(m_video.m_iPictures.load(), 75);
}

}  // namespace
