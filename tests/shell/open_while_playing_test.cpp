// The main window with the real plug-in: a recording opened while another plays, round
// after round, then a frame step and the close. The window thread reads what the agent
// publishes (status bar, trackbar, clock timer) while the agent opens and plays; the
// ThreadSanitizer build runs this test, so both threads are watched together.
#include "app/playback/position.h"
#include "app/shell/commandids.h"
#include "app/shell/mainframe.h"
#include "app/shell/mediaview.h"
#include "app/shell/videoview.h"
#include "foundation/textutil.h"
#include "guitesting.h"
#include "common/tempfolder.h"

#include <QLabel>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = QUILLON_FIXTURE_DIR;
const std::string kProgramFolder = std::string(QUILLON_BINARY_DIR) + "/bin";
// Under the thread sanitizer everything runs many times slower: waits are on conditions,
// with room for a loaded machine.
constexpr int kWaitMs = 120000;

class OpenWhilePlayingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", m_home.File("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", m_home.File("data").c_str(), 1);
    for (const char* folder : {"flv", "h264_mif1"})
      for (const auto& entry : fs::directory_iterator(kFixtures + "/" + folder))
        fs::copy_file(entry.path(), m_media.File(entry.path().filename().string()));
    SMainFrameSetup setup;
    setup.wsProgramFolder = UTF8ToWide(kProgramFolder);
    setup.bLoadPlugins = true;
    m_frame = std::make_unique<CMainFrame>(setup);
    m_frame->show();
    ASSERT_TRUE(m_frame->HasPlayer()) << "Lumetra.mpl beside the test in " << kProgramFolder;
  }
  void TearDown() override { m_frame.reset(); }

  CQuillonView* Video() { return m_frame->MediaView()->VideoWindow(); }
  bool Playing() { return m_frame->State().m_ePlaybackState.load() == PlaybackState::Playing; }
  std::u16string OpenedPath() { return m_frame->State().OpenedRecording()->m_wsFullPath; }

  // Opens `name` from the media folder while whatever is open plays on; true once the agent
  // has published it and pictures of it are drawn. The window reads the status bar and the
  // trackbar all along, as its timer does.
  bool OpenWhilePlaying(const std::string& name) {
    const std::u16string path = UTF8ToWide(m_media.File(name));
    if (!m_frame->OpenMediaPath(path)) return false;
    int drawn = -1;
    return WaitUntil([&] {
      m_frame->RefreshPosition();
      (void)m_frame->PictureStatus()->text();
      (void)m_frame->MediaView()->Trackbar()->value();
      if (OpenedPath() != path || !Playing()) return false;
      if (drawn < 0) drawn = Video()->PictureCount();
      return Video()->PictureCount() > drawn + 2;
    }, kWaitMs);
  }

  CTempFolder m_home;
  CTempFolder m_media;
  CMessageBoxRecorder m_boxes;
  std::unique_ptr<CMainFrame> m_frame;
};

}  // namespace

TEST_F(OpenWhilePlayingWindowTest, OpenAnotherWhilePlayingThenStepAndClose) {
  const char* kRecordings[] = {"10_00_00_1003_1.flv", "10_00_00_1001_1.h264"};
  for (int round = 0; round < 4; ++round) {
    const char* name = kRecordings[round % 2];
    ASSERT_TRUE(OpenWhilePlaying(name)) << "round " << round << ", " << name << ": "
                                        << m_frame->PictureStatus()->text().toStdString();
  }

  // Paused, one step forward: the agent holds the next frame and the player draws it.
  ASSERT_TRUE(m_frame->OnCommand(ID_PLAYBACK_PAUSE));
  ASSERT_TRUE(WaitUntil([&] { return m_frame->State().m_ePlaybackState.load() == PlaybackState::Paused; }, kWaitMs));
  const int drawn = Video()->PictureCount();
  ASSERT_TRUE(m_frame->OnCommand(ID_PLAYBACK_NEXT_FRAME));
  EXPECT_TRUE(WaitUntil([&] {
    m_frame->RefreshPosition();
    return m_frame->State().m_iHeldFrame.load() >= 0 && Video()->PictureCount() > drawn;
  }, kWaitMs)) << "held " << m_frame->State().m_iHeldFrame.load();

  ASSERT_TRUE(m_frame->OnCommand(ID_FILE_CLOSE));
  EXPECT_TRUE(m_frame->Agent()->Wait(kWaitMs));
  EXPECT_EQ(m_frame->Agent()->GetExitCode(), 0u);
  EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Last().first;
}
