// The main window with the real plug-in in a real X window (CTest runs this under Xvfb):
// the status bar's clock after Go to time and a trackbar seek, exact frame steps compared
// with the pictures the ffmpeg command decodes, the snapshot of a held picture, and the
// zoom into a held picture, its snapshot and the picture adjustments.
#include "app/playback/position.h"
#include "app/shell/adjustdialog.h"
#include "app/shell/commandids.h"
#include "app/shell/mainframe.h"
#include "app/shell/mediaview.h"
#include "app/shell/videoview.h"
#include "foundation/textutil.h"
#include "guitesting.h"
#include "common/tempfolder.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QWheelEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = QUILLON_FIXTURE_DIR;
const std::string kProgramFolder = std::string(QUILLON_BINARY_DIR) + "/bin";
constexpr int kFrames = 75;  // h264_mif1: 3 s at 25 frames a second, time stamps k x 40 ms

// The frames of the fixture as ffmpeg decodes them, RGB24, scaled (bicubic) to w x h.
std::string FfmpegFrames(const std::string& media, int w, int h, const std::string& into) {
  const std::string command = "ffmpeg -v error -y -i '" + media + "' -vf scale=" + std::to_string(w) + ":" +
                              std::to_string(h) + ":flags=bicubic -an -f rawvideo -pix_fmt rgb24 '" + into + "'";
  if (std::system(command.c_str()) != 0) return {};
  return ReadWholeFile(into);
}

// Frame n of an RGB24 frame sequence of w x h pixels (null when there is none).
QImage FrameImage(const std::string& frames, int w, int h, int n) {
  const size_t frameBytes = static_cast<size_t>(w) * h * 3;
  if (n < 0 || static_cast<size_t>(n + 1) * frameBytes > frames.size()) return {};
  const auto* bytes = reinterpret_cast<const uchar*>(frames.data() + static_cast<size_t>(n) * frameBytes);
  return QImage(bytes, w, h, w * 3, QImage::Format_RGB888).copy();
}

// PSNR of two pictures of the same size (0 when the sizes differ).
double Psnr(const QImage& a, const QImage& b) {
  if (a.isNull() || a.size() != b.size()) return 0;
  const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
  double squares = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < 3 * x.width(); ++i) {
      const double d = static_cast<double>(p[i]) - q[i];
      squares += d * d;
    }
  }
  const double mse = squares / (3.0 * x.width() * x.height());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// PSNR of a picture against frame `n` of an RGB24 frame sequence of the same size.
double PsnrAgainst(const QImage& picture, const std::string& frames, int n) {
  return Psnr(picture, FrameImage(frames, picture.width(), picture.height(), n));
}

// "<clock>   Picture <n> / <count>": the clock in milliseconds after the hour `hour` (10 for
// the fixtures here), n (from 1) and the count (75 pictures in the H.264 fixture).
struct SStatus {
  int64_t ms = -1;
  int frame = -1;
  int count = -1;
};
SStatus ParseStatus(const QString& text, int hour = 10) {
  const QRegularExpression pattern(QStringLiteral("^2026/03/15 %1:(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)   Picture (\\d+) / (\\d+)$")
                                       .arg(hour, 2, 10, QLatin1Char('0')));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return {};
  return {m.captured(1).toLongLong() * 60000 + m.captured(2).toLongLong() * 1000 + m.captured(3).toLongLong(),
          m.captured(4).toInt(), m.captured(5).toInt()};
}

class SteppingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgramFolder + "/Lumetra.mpl")) GTEST_SKIP() << "no Lumetra.mpl in this build";
    ::setenv("XDG_CONFIG_HOME", m_home.File("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", m_home.File("data").c_str(), 1);
    for (const auto& entry : fs::directory_iterator(kFixtures + "/h264_mif1"))
      fs::copy_file(entry.path(), m_media.File(entry.path().filename().string()));
    for (const auto& entry : fs::directory_iterator(kFixtures + "/flv"))
      fs::copy_file(entry.path(), m_media.File(entry.path().filename().string()));
    m_mediaPath = m_media.File("10_00_00_1001_1.h264");
    SMainFrameSetup setup;
    setup.wsProgramFolder = UTF8ToWide(kProgramFolder);
    setup.bLoadPlugins = true;
    m_frame = std::make_unique<CMainFrame>(setup);
    m_frame->resize(900, 700);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    ASSERT_TRUE(m_frame->HasPlayer());
  }
  void TearDown() override { m_frame.reset(); }

  PlaybackState State() { return m_frame->State().m_ePlaybackState.load(); }
  SStatus Status() { return ParseStatus(m_frame->PictureStatus()->text()); }
  CQuillonView* Video() { return m_frame->MediaView()->VideoWindow(); }

  void Pause() {
    ASSERT_TRUE(m_frame->OnCommand(ID_PLAYBACK_PAUSE));
    ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Paused; }));
  }
  // One step by its key; waits until the agent holds the frame (`expected`, or any for -1)
  // and the player has drawn it. Returns the frame held.
  int Step(Qt::Key key, int expected = -1) {
    const int drawn = Video()->PictureCount();
    QTest::keyClick(m_frame.get(), key);
    const bool held = WaitUntil([&] {
      const int frame = m_frame->State().m_iHeldFrame.load();
      return frame >= 0 && (expected < 0 || frame == expected) && Video()->PictureCount() > drawn;
    }, 30000);
    EXPECT_TRUE(held) << "step to " << expected << ": held " << m_frame->State().m_iHeldFrame.load() << ", "
                      << m_frame->PictureStatus()->text().toStdString();
    QTest::qWait(100);  // the view repaints from the picture drawn
    m_frame->RefreshPosition();
    return m_frame->State().m_iHeldFrame.load();
  }
  // The picture in the window is frame n: closer to it than to its neighbours.
  void ExpectOnScreen(int n) {
    const QImage shown = Video()->grab().toImage();
    if (shown.size() != m_viewSize) {
      ADD_FAILURE() << "the view changed size";
      return;
    }
    // The window's scaling is ffmpeg's bicubic one: the picture asked for is all but equal
    // (a stripe of wrong colours at the left edge once cost it 20 dB), its neighbours are far.
    const double asked = PsnrAgainst(shown, m_viewFrames, n);
    const double before = n > 0 ? PsnrAgainst(shown, m_viewFrames, n - 1) : 0.0;
    const double after = n + 1 < kFrames ? PsnrAgainst(shown, m_viewFrames, n + 1) : 0.0;
    std::printf("frame %d on screen: PSNR %.1f dB (before %.1f, after %.1f)\n", n, asked, before, after);
    EXPECT_GE(asked, 40.0) << "frame " << n;
    EXPECT_GT(asked, before + 3.0) << "frame " << n;
    EXPECT_GT(asked, after + 3.0) << "frame " << n;
  }
  // The clock of frame n: 10:00:00 plus its time stamp (n x 40 ms).
  void ExpectClockOf(int n) {
    const SStatus status = Status();
    EXPECT_EQ(status.frame, n + 1);
    EXPECT_EQ(status.ms, 40 * n) << m_frame->PictureStatus()->text().toStdString();
  }
  // The ffmpeg picture that the picture on screen is: the one it is closest to, clearly
  // closer than to any other. -1 when none is.
  int PictureOnScreen() {
    const QImage shown = Video()->grab().toImage();
    if (shown.size() != m_viewSize) return -1;
    int best = -1;
    double bestPsnr = 0, secondPsnr = 0;
    for (int n = 0; static_cast<size_t>(n + 1) * m_viewSize.width() * m_viewSize.height() * 3 <= m_viewFrames.size(); ++n) {
      const double psnr = PsnrAgainst(shown, m_viewFrames, n);
      if (psnr > bestPsnr) {
        secondPsnr = bestPsnr;
        bestPsnr = psnr;
        best = n;
      } else if (psnr > secondPsnr) {
        secondPsnr = psnr;
      }
    }
    std::printf("on screen: picture %d, PSNR %.1f dB (next best %.1f)\n", best, bestPsnr, secondPsnr);
    return bestPsnr >= 40.0 && bestPsnr > secondPsnr + 3.0 ? best : -1;
  }
  void PrepareViewFrames() {
    m_viewSize = Video()->size();
    m_viewFrames = FfmpegFrames(m_mediaPath, m_viewSize.width(), m_viewSize.height(), m_media.File("view.rgb"));
    const size_t frameBytes = static_cast<size_t>(m_viewSize.width()) * m_viewSize.height() * 3;
    ASSERT_GE(m_viewFrames.size(), static_cast<size_t>(kFrames) * frameBytes);
    ASSERT_EQ(m_viewFrames.size() % frameBytes, 0u);
  }

  CTempFolder m_home;
  CTempFolder m_media;
  CMessageBoxRecorder m_boxes;
  std::string m_mediaPath;
  std::unique_ptr<CMainFrame> m_frame;
  QSize m_viewSize;
  std::string m_viewFrames;
};

}  // namespace

TEST_F(SteppingTest, ClockFollowsGoToTimeAndSeeksAndStepsShowTheNeighbouringPictures) {
  ASSERT_TRUE(m_frame->OpenMediaPath(UTF8ToWide(m_mediaPath)));
  ASSERT_TRUE(WaitUntil([&] { return Video()->PictureCount() > 3; }));
  PrepareViewFrames();

  // Go to time 10:00:01: the clock shows a picture from that second on. Two of the three
  // seconds are left to play, so that a busy machine still pauses before the end.
  DriveNextModalDialog([](QDialog* d) {
    d->findChild<QLineEdit*>("GoToTime")->setText("10:00:01");
    d->findChild<QPushButton*>("OK")->click();
  });
  const int drawnBeforeGoTo = Video()->PictureCount();
  ASSERT_TRUE(m_frame->OnCommand(ID_EFFECTS_GO_TO_TIME));
  // Pictures of the new position are drawn (until then the player names none it drew).
  ASSERT_TRUE(WaitUntil([&] {
    m_frame->RefreshPosition();
    return Video()->PictureCount() > drawnBeforeGoTo + 2 && Status().ms >= 1000;
  }, 30000)) << m_frame->PictureStatus()->text().toStdString();
  Pause();
  QTest::qWait(100);
  m_frame->RefreshPosition();
  SStatus paused = Status();
  EXPECT_GE(paused.ms, 1000);
  EXPECT_LT(paused.ms, 3000);
  EXPECT_EQ(paused.ms, 40 * (paused.frame - 1)) << "clock and frame number agree";

  // Steps from the paused picture (the one after the picture the status bar named): each
  // shows exactly its frame, and the clock follows.
  int held = Step(Qt::Key_Period);
  EXPECT_GE(held, paused.frame - 1);
  EXPECT_LE(held, paused.frame + 1);
  ExpectOnScreen(held);
  ExpectClockOf(held);
  const int first = held;
  held = Step(Qt::Key_Period, first + 1);
  ExpectOnScreen(held);
  ExpectClockOf(held);
  held = Step(Qt::Key_Comma, first);
  ExpectOnScreen(held);
  ExpectClockOf(held);

  // A trackbar seek to 500 of 1000 while paused lands on picture 37 (the middle of pictures
  // 0..74) exactly and holds it; Play goes on from there; paused again, the clock is that of
  // the picture reported.
  const int drawnBeforeSeek = Video()->PictureCount();
  m_frame->OnTrackbarScroll(TB_THUMBPOSITION, 500);
  ASSERT_TRUE(WaitUntil([&] {
    return m_frame->State().m_iHeldFrame.load() == 37 && Video()->PictureCount() > drawnBeforeSeek;
  })) << "a seek while paused holds its picture";
  QTest::qWait(100);  // the view repaints from the picture drawn
  m_frame->RefreshPosition();
  ExpectOnScreen(37);
  ExpectClockOf(37);
  ASSERT_TRUE(m_frame->OnCommand(ID_PLAYBACK_PLAY));
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Playing && Video()->PictureCount() > drawnBeforeSeek + 3; }))
      << "playing goes on from the picture held";
  Pause();
  paused = Status();
  EXPECT_GE(paused.ms, 37 * 40);
  EXPECT_EQ(paused.ms, 40 * (paused.frame - 1));

  // Back across the key frame at 25 (the decoder starts at 0 for 24), then forward again.
  held = Step(Qt::Key_Comma);
  ASSERT_GT(held, 25);
  ExpectOnScreen(held);
  for (int target = held - 1; target >= 23; --target) held = Step(Qt::Key_Comma, target);
  ASSERT_EQ(held, 23);
  ExpectOnScreen(23);
  ExpectClockOf(23);
  held = Step(Qt::Key_Period, 24);
  ExpectOnScreen(24);
  held = Step(Qt::Key_Period, 25);
  ExpectOnScreen(25);
  ExpectClockOf(25);

  // The snapshot of the held picture is frame 25 at its decoded size, as ffmpeg decodes it.
  const std::string decoded = FfmpegFrames(m_mediaPath, 704, 576, m_media.File("decoded.rgb"));
  ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames) * 704 * 576 * 3);
  const std::string shot = m_media.File("held.png");
  {
    CFileDialogAnswer answer(QString::fromStdString(shot));
    ASSERT_TRUE(m_frame->OnCommand(ID_FILE_SAVE_SNAPSHOT));
  }
  EXPECT_TRUE(m_boxes.Boxes().empty());
  const QImage saved(QString::fromStdString(shot));
  ASSERT_EQ(saved.size(), QSize(704, 576));
  const double asked = PsnrAgainst(saved, decoded, 25);
  std::printf("snapshot of frame 25: PSNR %.1f dB (24: %.1f, 26: %.1f)\n", asked, PsnrAgainst(saved, decoded, 24),
              PsnrAgainst(saved, decoded, 26));
  EXPECT_GE(asked, 35.0);
  EXPECT_GT(asked, PsnrAgainst(saved, decoded, 24) + 3.0);
  EXPECT_GT(asked, PsnrAgainst(saved, decoded, 26) + 3.0);

  // Space plays on from the held picture.
  const int drawn = Video()->PictureCount();
  QTest::keyClick(m_frame.get(), Qt::Key_Space);
  EXPECT_TRUE(WaitUntil([&] { return Video()->PictureCount() > drawn + 10; }, 30000));
  EXPECT_EQ(m_frame->State().m_iHeldFrame.load(), -1);
}

// Dragging the trackbar's thumb, as the mouse does it: while the thumb is held, each move
// shows the key picture at or before the thumb's picture at once; where the drag stops, the
// exact picture is shown and held, and the status bar names it. A drag that began while
// playing plays on from where it stopped.
TEST_F(SteppingTest, DraggingTheTrackbarShowsKeyPicturesThenTheExactPictureWhereItStops) {
  ASSERT_TRUE(m_frame->OpenMediaPath(UTF8ToWide(m_mediaPath)));
  ASSERT_TRUE(WaitUntil([&] { return Video()->PictureCount() > 3; }));
  Pause();
  PrepareViewFrames();
  QSlider* trackbar = m_frame->MediaView()->Trackbar();
  auto shows = [&](int held) {
    const int drawn = Video()->PictureCount();
    return [this, held, drawn] {
      return m_frame->State().m_iHeldFrame.load() == held && Video()->PictureCount() > drawn;
    };
  };

  trackbar->setSliderDown(true);  // pressed on the thumb
  for (const auto& [picture, key] : {std::pair{40, 25}, std::pair{66, 50}, std::pair{12, 0}}) {
    SCOPED_TRACE("thumb at picture " + std::to_string(picture));
    const auto drawnKey = shows(key);
    trackbar->setSliderPosition(PictureTrackbarPosition(picture, kFrames));
    ASSERT_TRUE(WaitUntil(drawnKey)) << "held " << m_frame->State().m_iHeldFrame.load();
    QTest::qWait(100);  // the view repaints from the picture drawn
    ExpectOnScreen(key);
    EXPECT_TRUE(trackbar->isSliderDown());
  }
  const auto drawnExact = shows(12);
  trackbar->setSliderDown(false);  // released where the thumb is
  ASSERT_TRUE(WaitUntil(drawnExact)) << "held " << m_frame->State().m_iHeldFrame.load();
  QTest::qWait(100);
  m_frame->RefreshPosition();
  ExpectOnScreen(12);
  ExpectClockOf(12);
  EXPECT_EQ(State(), PlaybackState::Paused) << "a drag while paused stays paused";

  // While playing: the drag pauses for its pictures, and playing goes on from where it stops.
  ASSERT_TRUE(m_frame->OnCommand(ID_PLAYBACK_PLAY));
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Playing; }));
  trackbar->setSliderDown(true);
  const auto drawnKey = shows(25);
  trackbar->setSliderPosition(PictureTrackbarPosition(30, kFrames));
  ASSERT_TRUE(WaitUntil(drawnKey)) << "held " << m_frame->State().m_iHeldFrame.load();
  EXPECT_EQ(State(), PlaybackState::Paused) << "paused for the drag";
  const int drawn = Video()->PictureCount();
  trackbar->setSliderDown(false);
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Playing && Video()->PictureCount() > drawn + 5; }, 30000));
  m_frame->RefreshPosition();
  EXPECT_GE(Status().frame, 31 + 5) << "played on from picture 30: " << m_frame->PictureStatus()->text().toStdString();
}

// A mixed recording: its index interleaves sound records, which steps pass over; each step
// still shows the next or previous picture of the stream.
TEST_F(SteppingTest, StepsThroughAMixedRecordingPassOverItsSound) {
  m_mediaPath = m_media.File("10_00_00_1003_1.flv");
  ASSERT_TRUE(m_frame->OpenMediaPath(UTF8ToWide(m_mediaPath)));
  ASSERT_TRUE(WaitUntil([&] { return Video()->PictureCount() > 3; }));
  // Paused before ffmpeg makes the reference pictures: on a busy machine that can take
  // longer than the recording plays, and a step from its last picture has nowhere to go.
  Pause();
  PrepareViewFrames();

  Step(Qt::Key_Period);
  const int first = PictureOnScreen();
  ASSERT_GE(first, 1);
  ASSERT_LT(first + 1, kFrames);
  const int firstRecord = m_frame->State().m_iHeldFrame.load();
  // The clock counts from the first record's time stamp, which in this file is a sound tag's
  // a few milliseconds in: picture k is shown at k x 40 ms less that.
  const int64_t firstClock = Status().ms;
  EXPECT_LE(firstClock, 40 * first);
  EXPECT_GE(firstClock, 40 * first - 40);
  Step(Qt::Key_Period);
  EXPECT_EQ(PictureOnScreen(), first + 1);
  EXPECT_EQ(Status().ms, firstClock + 40);
  EXPECT_GT(m_frame->State().m_iHeldFrame.load(), firstRecord);
  Step(Qt::Key_Comma, firstRecord);
  EXPECT_EQ(PictureOnScreen(), first);
  Step(Qt::Key_Comma);
  EXPECT_EQ(PictureOnScreen(), first - 1);
  EXPECT_LT(m_frame->State().m_iHeldFrame.load(), firstRecord);
}

// A stream laid out as capture devices write it (four slices per picture, each unit behind a
// four-byte start code, SPS, PPS and SEI before every key picture): the index has several
// records per picture, and people still see pictures. While playing and after a pause, the
// clock, the picture number and the trackbar name the picture on screen; at the end the
// trackbar is at its right end and the status bar names the last picture, which is on screen.
TEST_F(SteppingTest, OnACameraStreamClockPictureAndTrackbarNameThePictureOnScreen) {
  for (const char* ext : {".h264", ".mfd"})
    fs::copy_file(kFixtures + "/camera/slices4" + ext, m_media.File(std::string("slices4") + ext));
  m_mediaPath = m_media.File("slices4.h264");
  auto status = [&] { return ParseStatus(m_frame->PictureStatus()->text(), 11); };
  auto trackbar = [&] { return m_frame->MediaView()->Trackbar()->value(); };
  ASSERT_TRUE(m_frame->OpenMediaPath(UTF8ToWide(m_mediaPath)));
  ASSERT_TRUE(WaitUntil([&] { return Video()->PictureCount() > 10; }, 30000));
  ASSERT_GT(m_frame->State().m_iFrameCount.load(), 2 * kFrames) << "several records per picture";

  // While playing: the picture on screen lies between the pictures named just before and
  // just after the screenshot (the names are at most one picture off).
  m_viewSize = Video()->size();
  PrepareViewFrames();
  m_frame->RefreshPosition();
  const SStatus before = status();
  const int shown = PictureOnScreen();
  m_frame->RefreshPosition();
  const SStatus after = status();
  if (State() == PlaybackState::Playing && shown >= 0) {
    EXPECT_GE(shown, before.frame - 2) << "named " << before.frame << " before, " << after.frame << " after";
    EXPECT_LE(shown, after.frame) << "named " << before.frame << " before, " << after.frame << " after";
  }

  // Replayed from the start and paused a while in: all three name the picture on screen.
  // The status is refreshed at every look (not only by the window's timer), so that a busy
  // machine does not skip over the first pictures unseen.
  m_frame->OnTrackbarScroll(TB_THUMBPOSITION, 0);
  ASSERT_TRUE(WaitUntil([&] {
    m_frame->RefreshPosition();
    return status().frame >= 1 && status().frame < 20;
  }, 30000)) << "the seek to the start is made: " << m_frame->PictureStatus()->text().toStdString();
  ASSERT_TRUE(WaitUntil([&] {
    m_frame->RefreshPosition();
    return State() == PlaybackState::Playing && status().frame >= 20;
  }, 30000)) << m_frame->PictureStatus()->text().toStdString();
  Pause();
  QTest::qWait(300);  // the view repaints, the status timer runs
  m_frame->RefreshPosition();
  const SStatus paused = status();
  ASSERT_GE(paused.frame, 20) << m_frame->PictureStatus()->text().toStdString();
  EXPECT_EQ(paused.count, kFrames);
  EXPECT_EQ(paused.ms, 40 * (paused.frame - 1)) << "the clock of the picture named";
  EXPECT_EQ(trackbar(), PictureTrackbarPosition(paused.frame - 1, kFrames));
  EXPECT_EQ(PictureOnScreen(), paused.frame - 1) << m_frame->PictureStatus()->text().toStdString();

  // Played to the end: the last picture, named as such, with the trackbar at its right end.
  ASSERT_TRUE(m_frame->OnCommand(ID_PLAYBACK_PLAY));
  EXPECT_TRUE(WaitUntil([&] { return status().frame == kFrames && trackbar() == kTrackbarRange; }, 30000))
      << m_frame->PictureStatus()->text().toStdString() << ", trackbar " << trackbar();
  EXPECT_EQ(status().ms, 40 * (kFrames - 1));
  QTest::qWait(300);
  EXPECT_EQ(PictureOnScreen(), kFrames - 1);
}

// Zoomed 4x about a point of a held picture, the screen shows that region of the picture as
// ffmpeg decodes it, each decoded pixel a block, and not an enlargement of the picture the
// player scaled to the window; Save Snapshot writes that region at its decoded pixels.
// Picture adjustments show in the snapshot and its text chunks say so; Reset (and neutral
// settings) give back the player's own snapshot unchanged.
TEST_F(SteppingTest, ZoomShowsTheDecodedPixelsAndSnapshotsTheRegionAndAdjustmentsSaySo) {
  m_frame->resize(560, 470);  // the window's picture smaller than the decoded one
  ASSERT_TRUE(m_frame->OpenMediaPath(UTF8ToWide(m_mediaPath)));
  ASSERT_TRUE(WaitUntil([&] { return Video()->PictureCount() > 3; }));
  Pause();
  const int held = Step(Qt::Key_Period);
  ASSERT_GE(held, 0);
  const QSize view = Video()->size();
  ASSERT_TRUE(WaitUntil([&] { return Video()->LastPicture().size() == view; })) << "drawn for the view's size";
  ASSERT_LT(view.width(), 704);
  ASSERT_LT(view.height(), 576);

  const std::string frames = FfmpegFrames(m_mediaPath, 704, 576, m_media.File("decoded.rgb"));
  const QImage reference = FrameImage(frames, 704, 576, held);
  ASSERT_FALSE(reference.isNull());
  EXPECT_GE(Psnr(Video()->DecodedPicture(), reference), 40.0) << "the view has the decoded picture";
  const std::string plainPath = m_media.File("plain.png");
  {
    CFileDialogAnswer answer(QString::fromStdString(plainPath));
    ASSERT_TRUE(m_frame->OnCommand(ID_FILE_SAVE_SNAPSHOT));
  }
  const QImage plain = QImage(QString::fromStdString(plainPath)).convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(plain.size(), QSize(704, 576)) << "unzoomed and unadjusted: the player's snapshot";
  const QImage unzoomed = Video()->grab().toImage();

  // Eight wheel notches about P, in the noisy squares of the test pattern: the region of
  // 176 x 144 decoded pixels that keeps P's picture point under P starts at P x (704 - 176) /
  // view width (and likewise down).
  const QPoint p(view.width() * 3 / 4, view.height() * 3 / 4);
  for (int notch = 0; notch < 8; ++notch) {
    QWheelEvent wheel(QPointF(p), QPointF(Video()->mapToGlobal(p)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Video(), &wheel);
  }
  ASSERT_DOUBLE_EQ(Video()->ZoomFactor(), 4.0);
  const double ox = p.x() * 528.0 / view.width(), oy = p.y() * 432.0 / view.height();
  // Each decoded pixel whose block lies wholly in the view, read at its block's centre.
  const int i0 = static_cast<int>(std::ceil(ox)), j0 = static_cast<int>(std::ceil(oy));
  const QRect whole(i0, j0, static_cast<int>(std::floor(ox + 176)) - i0, static_cast<int>(std::floor(oy + 144)) - j0);
  auto blockCentres = [&](const QImage& image) {
    QImage samples(whole.size(), QImage::Format_RGB888);
    for (int j = 0; j < whole.height(); ++j)
      for (int i = 0; i < whole.width(); ++i)
        samples.setPixelColor(i, j, image.pixelColor(static_cast<int>((whole.x() + i + 0.5 - ox) * view.width() / 176),
                                                     static_cast<int>((whole.y() + j + 0.5 - oy) * view.height() / 144)));
    return samples;
  };
  const QImage expected = reference.copy(whole);
  // An enlargement of that region of the picture already scaled to the window, for contrast.
  const QImage enlarged = unzoomed.copy(QRectF(ox * view.width() / 704, oy * view.height() / 576, view.width() / 4.0,
                                               view.height() / 4.0).toRect())
                              .scaled(view, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The screen itself, once the zoomed picture has reached it.
  const QPoint corner = Video()->mapToGlobal(QPoint(0, 0));
  auto screen = [&] { return Video()->screen()->grabWindow(0, corner.x(), corner.y(), view.width(), view.height()).toImage(); };
  double zoomed = 0;
  EXPECT_TRUE(WaitUntil([&] { return (zoomed = Psnr(blockCentres(screen()), expected)) >= 40.0; }));
  const double scaledUp = Psnr(blockCentres(enlarged), expected);
  std::printf("zoom 4x: the screen's blocks against ffmpeg's decoded pixels %.1f dB, an enlarged window picture %.1f dB\n",
              zoomed, scaledUp);
  EXPECT_GE(zoomed, 40.0);
  EXPECT_GT(zoomed, scaledUp + 6.0);

  // The snapshot: the decoded pixels the view touches, equal to the player's own snapshot there.
  const SPixelRegion region = Video()->ShownRegion();
  const int left = static_cast<int>(std::floor(ox)), top = static_cast<int>(std::floor(oy));
  EXPECT_EQ(region, (SPixelRegion{left, top, static_cast<int>(std::ceil(ox + 176)) - left,
                                  static_cast<int>(std::ceil(oy + 144)) - top}));
  const std::string zoomedPath = m_media.File("zoomed.png");
  {
    CFileDialogAnswer answer(QString::fromStdString(zoomedPath));
    ASSERT_TRUE(m_frame->OnCommand(ID_FILE_SAVE_SNAPSHOT));
  }
  EXPECT_TRUE(m_boxes.Boxes().empty());
  const QImage zoomedShot(QString::fromStdString(zoomedPath));
  const QRect rect(region.iLeft, region.iTop, region.iWidth, region.iHeight);
  ASSERT_EQ(zoomedShot.size(), rect.size());
  EXPECT_EQ(zoomedShot.convertToFormat(QImage::Format_RGB888), plain.copy(rect));
  EXPECT_GE(Psnr(zoomedShot, reference.copy(rect)), 40.0);
  EXPECT_EQ(zoomedShot.text(QStringLiteral("Source region")),
            QStringLiteral("%1,%2 %3x%4 of 704x576").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()));

  // Ctrl+0: the whole picture again.
  QTest::keyClick(m_frame.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_FALSE(Video()->IsZoomed());

  // Brightness +20 in the adjustments window: the whole snapshot is the player's, adjusted,
  // and says so.
  ASSERT_TRUE(m_frame->OnCommand(ID_EFFECTS_PICTURE_ADJUSTMENTS));
  auto* dialog = m_frame->findChild<CPictureAdjustDialog*>();
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QSlider*>(QStringLiteral("Brightness"))->setValue(20);
  EXPECT_EQ(Video()->Adjustments().iBrightness, 20);
  auto snapshot = [&](const char* name) {
    CFileDialogAnswer answer(QString::fromStdString(m_media.File(name)));
    EXPECT_TRUE(m_frame->OnCommand(ID_FILE_SAVE_SNAPSHOT));
    return QImage(QString::fromStdString(m_media.File(name)));
  };
  const QImage adjusted = snapshot("adjusted.png");
  EXPECT_EQ(adjusted.text(QStringLiteral("Picture adjustments")),
            QStringLiteral("Brightness +20 %, Contrast 0, Gamma 1.00, Saturation 100 %"));
  QImage plainAdjusted = plain.copy();
  const CPictureAdjuster adjuster(Video()->Adjustments());
  for (int y = 0; y < plainAdjusted.height(); ++y) adjuster.AdjustRgb(plainAdjusted.scanLine(y), 704);
  EXPECT_EQ(adjusted.convertToFormat(QImage::Format_RGB888), plainAdjusted);

  // Reset: neutral again, the player's snapshot as it was, with nothing said.
  ASSERT_TRUE(m_frame->OnCommand(ID_EFFECTS_RESET_ADJUSTMENTS));
  EXPECT_EQ(dialog->findChild<QSlider*>(QStringLiteral("Brightness"))->value(), 0);
  const QImage neutral = snapshot("neutral.png");
  EXPECT_TRUE(neutral.text(QStringLiteral("Picture adjustments")).isEmpty());
  EXPECT_EQ(neutral.convertToFormat(QImage::Format_RGB888), plain);
  EXPECT_TRUE(m_boxes.Boxes().empty());
}
