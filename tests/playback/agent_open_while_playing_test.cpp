// Opening another recording while one plays, with the real Lumetra.mpl: the test thread
// plays the window's part. It asks the agent to open recording B while A plays, jumps to an
// event that another recording of the device covers, and meanwhile reads what the window
// reads (the published snapshot, the counters, the trackbar position), round after round.
// The agent alone sets the open recording's path; under ThreadSanitizer this run must be
// free of data races.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/playback/agent.h"
#include "app/shell/eventsmapping.h"
#include "app/playback/loader.h"
#include "app/recording/eventhistory.h"
#include "foundation/textutil.h"
#include "common/lumetrasupport.h"
#include "common/testplayer.h"

namespace fs = std::filesystem;

namespace {

class AgentOpenWhilePlayingTest : public CLumetraAgentFixture<testing::Test> {
 protected:
  AgentOpenWhilePlayingTest() : CLumetraAgentFixture("quillon_openplaying_") {}
  void SetUp() override {
    CLumetraAgentFixture::SetUp();
    CopyFixtureMedia("series", "h264");
  }
  std::u16string Media(const char* name) const { return UTF8ToWide((m_dir / "series" / name).string()); }

  // What the window reads while the agent works: the snapshot and the counters. Returns
  // the snapshot's path so that the reads cannot be optimised away.
  std::u16string ReadLikeTheWindow() {
    const std::shared_ptr<const SOpenedRecording> opened = m_state.OpenedRecording();
    std::u16string seen = opened->m_wsFullPath + opened->m_wsStartingTime + opened->m_wsBasePath;
    seen += static_cast<char16_t>(u'0' + (opened->m_iDeviceID % 10));
    (void)m_state.m_iFrameCount.load();
    (void)m_state.m_iCurrentFrame.load();
    (void)m_state.m_ePlaybackState.load();
    (void)m_agent.GetTrackbarPosition();
    return seen;
  }
  // Reads like the window until `done` holds (at most two minutes).
  template <class F> bool ReadUntil(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      ReadLikeTheWindow();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Asks for `media` while whatever is open plays on, then waits until the agent published
  // it and its pictures are drawn.
  void OpenWhilePlaying(const std::u16string& media, int64_t seconds = 0) {
    const int before = m_video.m_iPictures.load();
    ASSERT_TRUE(m_agent.OpenRecording(media, seconds));
    ASSERT_TRUE(ReadUntil([&] { return m_state.OpenedRecording()->m_wsFullPath == media; }))
        << "the agent publishes the recording it opened";
    ASSERT_TRUE(ReadUntil([&] { return m_video.m_iPictures.load() >= before + 3; })) << "the new recording plays";
  }
};

TEST_F(AgentOpenWhilePlayingTest, OpensAnotherRecordingAndJumpsToEventsWhilePlaying) {
  const std::u16string a = Media("10_00_00_1005_1.h264");
  const std::u16string b = Media("10_00_02_1005_1.h264");
  EXPECT_EQ(m_state.OpenedRecording()->m_wsFullPath, u"") << "nothing is published before the first open";
  int jumps = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    OpenWhilePlaying(a);
    EXPECT_EQ(m_state.m_ePlaybackState.load(), PlaybackState::Playing);
    const std::shared_ptr<const SOpenedRecording> openedA = m_state.OpenedRecording();
    EXPECT_EQ(openedA->m_iDeviceID, 1005);
    EXPECT_FALSE(openedA->m_wsStartingTime.empty());
    EXPECT_EQ(openedA->m_sMediaType, "h264");
    EXPECT_FALSE(openedA->m_sStreamHeader.empty()) << "the stream header handed to the player";

    OpenWhilePlaying(b);
    // The snapshot held from before is still whole: it is never changed once published.
    EXPECT_EQ(openedA->m_wsFullPath, a);
    EXPECT_EQ(m_state.OpenedRecording()->m_wsBasePath, b.substr(0, b.size() - 5));

    // The events pane's jump while B plays: the device's event at 10:00:05 lies in the
    // recording that starts at 10:00:04; it opens there at second 1.
    EventHistory history;
    LoadRecordingEvents(*m_state.OpenedRecording(), history);
    ASSERT_EQ(history.Count(), 5);
    std::u16string asked;
    int64_t askedSeconds = -1;
    SAgentOrders orders;
    orders.goToTime = [&](int64_t seconds) { return m_agent.PostMessage(PM_GO_TO_TIME, static_cast<intptr_t>(seconds)); };
    orders.openRecording = [&](const std::u16string& path, int64_t seconds) {
      asked = path;
      askedSeconds = seconds;
      return m_agent.OpenRecording(path, seconds);
    };
    // Without creation times in the file system no recording's span is known: nothing opens.
    if (OpenRecordingForEvent(history, 3, *m_state.OpenedRecording(), orders) == EEventClickResult::OpenedRecording) {
      ++jumps;
      EXPECT_EQ(asked, Media("10_00_04_1005_1.h264"));
      EXPECT_EQ(askedSeconds, 1);
      ASSERT_TRUE(ReadUntil([&] { return m_state.OpenedRecording()->m_wsFullPath == asked; }));
    }
  }
  RecordProperty("event_jumps", jumps);
  EXPECT_GT(m_video.m_iPictures.load(), 0);
}

// Open requests still queued when the agent ends are freed with it (LeakSanitizer sees it).
TEST_F(AgentOpenWhilePlayingTest, RequestsQueuedAtTheEndAreFreed) {
  OpenWhilePlaying(Media("10_00_00_1005_1.h264"));
  ASSERT_TRUE(m_agent.PostMessage(WM_QUIT, 0));
  // Taken or not, none of these may leak.
  for (int i = 0; i < 5; ++i) m_agent.OpenRecording(Media("10_00_02_1005_1.h264"));
}

}  // namespace
