// The video window the plug-in draws into: pictures arrive bottom-up in BGR and are shown
// top-down; damaged headers are refused; the background is blue. Zooming into the decoded
// picture, panning, adjustments and the view's snapshot.
#include "app/shell/adjustdialog.h"
#include "app/shell/videoview.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

SBitmapInfoHeader Header(int32_t width, int32_t height) {
  SBitmapInfoHeader header{};
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biSizeImage = static_cast<uint32_t>(BitmapRowStride24(width) * (height < 0 ? -height : height));
  return header;
}

}  // namespace

TEST(VideoWindow, BottomUpBGRRowsAreShownTopDown) {
  CQuillonView view;
  view.resize(64, 48);
  // 3 x 2 picture, rows padded to 12 bytes; the first row in memory is the bottom one.
  SBitmapInfoHeader header = Header(3, 2);
  std::vector<uint8_t> bits(static_cast<size_t>(header.biSizeImage), 0);
  bits[0] = 255;           // bottom-left pixel: blue
  bits[12 + 2] = 255;      // top-left pixel: red
  bits[12 + 3 + 1] = 255;  // top-middle: green
  ASSERT_TRUE(view.DrawPicture(&header, bits.data()));
  QImage picture = view.LastPicture();
  ASSERT_EQ(picture.size(), QSize(3, 2));
  EXPECT_EQ(picture.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(picture.pixelColor(1, 0), QColor(0, 255, 0));
  EXPECT_EQ(picture.pixelColor(0, 1), QColor(0, 0, 255));
  EXPECT_EQ(view.PictureCount(), 1);

  // Painted 1:1 from the top left over the blue background.
  QImage painted = view.grab().toImage();
  EXPECT_EQ(painted.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(painted.pixelColor(40, 30), QColor(0, 0, 255));
}

TEST(VideoWindow, DamagedHeadersAreRefused) {
  CQuillonView view;
  std::vector<uint8_t> bits(4096, 0);
  struct Case {
    const char* what;
    SBitmapInfoHeader header;
  } cases[] = {
      {"32 bits", [] { auto h = Header(4, 4); h.biBitCount = 32; return h; }()},
      {"zero width", Header(0, 4)},
      {"zero height", Header(4, 0)},
      {"huge", Header(100000, 4)},
      {"image smaller than its rows", [] { auto h = Header(16, 16); h.biSizeImage = 10; return h; }()},
  };
  for (const Case& c : cases) EXPECT_FALSE(view.DrawPicture(&c.header, bits.data())) << c.what;
  EXPECT_FALSE(view.DrawPicture(nullptr, bits.data()));
  SBitmapInfoHeader good = Header(4, 4);
  EXPECT_FALSE(view.DrawPicture(&good, nullptr));
  EXPECT_EQ(view.PictureCount(), 0);
}

TEST(VideoWindow, ClientSizeAndDrawingFromAnotherThread) {
  CQuillonView view;
  view.resize(320, 240);
  view.show();
  int32_t width = 0, height = 0;
  EXPECT_TRUE(view.GetClientSize(&width, &height));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  SBitmapInfoHeader header = Header(320, 240);
  std::vector<uint8_t> bits(static_cast<size_t>(header.biSizeImage), 128);
  std::thread player([&] {
    for (int i = 0; i < 20; ++i) view.DrawPicture(&header, bits.data());
  });
  player.join();
  EXPECT_EQ(view.PictureCount(), 20);
  EXPECT_EQ(view.LastPicture().pixelColor(10, 10), QColor(128, 128, 128));
}

// Zoom, pan and adjustments in the view, with pictures made here: the window's picture is
// plain grey, the decoded picture 16 x 12 has a colour of its own in every pixel, so each
// painted pixel tells which decoded pixel it shows.
class VideoWindowZoom : public ::testing::Test {
 protected:
  static QColor DecodedColour(int x, int y) { return QColor(16 * x, 20 * y, 255 - 10 * x); }

  void SetUp() override {
    m_view.resize(64, 48);
    SBitmapInfoHeader header = Header(64, 48);
    std::vector<uint8_t> grey(static_cast<size_t>(header.biSizeImage), 90);
    ASSERT_TRUE(m_view.DrawPicture(&header, grey.data()));
  }
  // Hands the view the decoded picture (top-down BGR rows), placed in `box` of the window.
  void GiveDecoded(SPictureRect box) {
    SBitmapInfoHeader header = Header(16, -12);
    std::vector<uint8_t> bits(static_cast<size_t>(header.biSizeImage), 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) {
        uint8_t* p = bits.data() + y * BitmapRowStride24(16) + 3 * x;
        const QColor c = DecodedColour(x, y);
        p[0] = static_cast<uint8_t>(c.blue());
        p[1] = static_cast<uint8_t>(c.green());
        p[2] = static_cast<uint8_t>(c.red());
      }
    ASSERT_TRUE(m_view.DrawDecodedPicture(&header, bits.data(), &box));
  }
  void Wheel(QPointF at, int notches) {
    QWheelEvent event(at, m_view.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&m_view, &event);
  }
  void Mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, at, m_view.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&m_view, &event);
  }
  // The painted view shows decoded pixel (x0 + i, y0 + j) in the block of `block` view
  // pixels at (left + i x block, top + j x block); checked at each block's centre.
  void ExpectBlocks(int x0, int y0, int left, int top, int block, int columns, int rows) {
    const QImage painted = m_view.grab().toImage();
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < columns; ++i)
        ASSERT_EQ(painted.pixelColor(left + i * block + block / 2, top + j * block + block / 2),
                  DecodedColour(x0 + i, y0 + j))
            << "block " << i << ", " << j;
  }

  CQuillonView m_view;
};

TEST_F(VideoWindowZoom, WheelZoomsIntoTheDecodedPixelsAboutThePointer) {
  EXPECT_FALSE(m_view.ZoomAbout(QPointF(10, 10), 8)) << "no decoded picture: nothing to zoom into";
  GiveDecoded({0, 0, 64, 48});
  EXPECT_EQ(m_view.grab().toImage().pixelColor(20, 20), QColor(90, 90, 90)) << "unzoomed: the window's picture";
  // Eight notches about the centre: 4x, decoded pixels 6..9 x 4.5..7.5, each 16 view pixels.
  Wheel(QPointF(32, 24), 8);
  ASSERT_TRUE(m_view.IsZoomed());
  EXPECT_DOUBLE_EQ(m_view.ZoomFactor(), 4.0);
  EXPECT_EQ(m_view.ShownRegion(), (SPixelRegion{6, 4, 4, 4}));
  ExpectBlocks(6, 5, 0, 8, 16, 4, 2);  // rows 4 and 7 show only half a block

  // Dragging 16 view pixels to the left shows one decoded pixel further right.
  Mouse(QEvent::MouseButtonPress, QPointF(40, 20), Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, QPointF(24, 20), Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, QPointF(24, 20), Qt::LeftButton, Qt::NoButton);
  ExpectBlocks(7, 5, 0, 8, 16, 4, 2);
  // Dragged far down and right: the region stops at the picture's top-left corner.
  Mouse(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, QPointF(500, 500), Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, QPointF(500, 500), Qt::LeftButton, Qt::NoButton);
  ExpectBlocks(0, 0, 0, 0, 16, 4, 3);

  // A double-click shows the whole picture again.
  Mouse(QEvent::MouseButtonDblClick, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(m_view.IsZoomed());
  EXPECT_EQ(m_view.grab().toImage().pixelColor(20, 20), QColor(90, 90, 90));
}

TEST_F(VideoWindowZoom, AZoomedPictureFillsItsBoxAndLeavesTheBarsBeside) {
  // Black bars of 8 columns each side: the box is 48 x 48 (decoded 16 x 12 shown 3:4 high).
  GiveDecoded({8, 0, 48, 48});
  ASSERT_TRUE(m_view.ZoomAbout(QPointF(8, 0), 8));  // the box's top-left corner: region 0..4 x 0..3
  ExpectBlocks(0, 0, 8, 0, 12, 4, 1);
  const QImage painted = m_view.grab().toImage();
  EXPECT_EQ(painted.pixelColor(3, 30), QColor(90, 90, 90)) << "left of the box";
  EXPECT_EQ(painted.pixelColor(60, 30), QColor(90, 90, 90)) << "right of the box";
  EXPECT_EQ(painted.pixelColor(20, 40), DecodedColour(1, 2)) << "blocks 12 wide and 16 high";
}

TEST_F(VideoWindowZoom, AdjustmentsChangeWhatIsShownAndNeutralOnesNothing) {
  GiveDecoded({0, 0, 64, 48});
  const QImage plain = m_view.grab().toImage();
  SPictureAdjustments brighter;
  brighter.iBrightness = 20;  // 90 -> 90/255 + 0.2 -> 141
  m_view.SetAdjustments(brighter);
  EXPECT_EQ(m_view.grab().toImage().pixelColor(20, 20), QColor(141, 141, 141));
  ASSERT_TRUE(m_view.ZoomAbout(QPointF(0, 0), 8));
  const CPictureAdjuster adjuster(brighter);
  const QColor decoded = DecodedColour(1, 1);
  EXPECT_EQ(m_view.grab().toImage().pixelColor(24, 24),
            QColor(adjuster.Channel(decoded.red()), adjuster.Channel(decoded.green()), adjuster.Channel(decoded.blue())))
      << "the zoomed pixels are adjusted too";
  m_view.ResetZoom();
  m_view.SetAdjustments(SPictureAdjustments());
  EXPECT_EQ(m_view.grab().toImage(), plain);
}

TEST_F(VideoWindowZoom, TheViewsSnapshotIsTheDecodedRegionAndSaysWhatWasDone) {
  EXPECT_FALSE(m_view.SnapshotIsTheView()) << "no decoded picture";
  GiveDecoded({0, 0, 64, 48});
  EXPECT_FALSE(m_view.SnapshotIsTheView()) << "the whole picture, unadjusted: the player's snapshot";

  ASSERT_TRUE(m_view.ZoomAbout(QPointF(64, 48), 8));  // region 12..16 x 9..12
  ASSERT_TRUE(m_view.SnapshotIsTheView());
  QImage shot = m_view.SnapshotImage();
  ASSERT_EQ(shot.size(), QSize(4, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(shot.pixelColor(x, y), DecodedColour(12 + x, 9 + y));
  EXPECT_EQ(shot.text(QStringLiteral("Source region")), QStringLiteral("12,9 4x3 of 16x12"));
  EXPECT_TRUE(shot.text(QStringLiteral("Picture adjustments")).isEmpty());

  m_view.ResetZoom();
  SPictureAdjustments grey;
  grey.iSaturation = 0;
  m_view.SetAdjustments(grey);
  ASSERT_TRUE(m_view.SnapshotIsTheView());
  shot = m_view.SnapshotImage();
  ASSERT_EQ(shot.size(), QSize(16, 12));
  EXPECT_EQ(shot.text(QStringLiteral("Picture adjustments")),
            QStringLiteral("Brightness 0 %, Contrast 0, Gamma 1.00, Saturation 0 %"));
  EXPECT_TRUE(shot.text(QStringLiteral("Source region")).isEmpty());
  const QColor c = shot.pixelColor(5, 5);
  EXPECT_TRUE(c.red() == c.green() && c.green() == c.blue()) << "saturation 0 is grey";
}

// The adjustments window: each slider gives its setting at once, gamma on its logarithmic
// scale (1.00 in the middle), Reset gives neutral settings.
TEST(PictureAdjustDialog, SlidersGiveTheirSettingsAndResetGivesNeutral) {
  CPictureAdjustDialog dialog;
  std::vector<SPictureAdjustments> told;
  QObject::connect(&dialog, &CPictureAdjustDialog::AdjustmentsChanged,
                   [&](const SPictureAdjustments& a) { told.push_back(a); });
  auto slider = [&](const char* name) { return dialog.findChild<QSlider*>(QString::fromLatin1(name)); };
  EXPECT_EQ(slider("Gamma")->value(), 0) << "neutral gamma in the middle";
  slider("Brightness")->setValue(-30);
  slider("Contrast")->setValue(40);
  slider("Saturation")->setValue(150);
  slider("Gamma")->setValue(slider("Gamma")->maximum());
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told.back().iBrightness, -30);
  EXPECT_EQ(told.back().iContrast, 40);
  EXPECT_EQ(told.back().iSaturation, 150);
  EXPECT_EQ(told.back().iGamma, SPictureAdjustments::kMaxGamma);
  slider("Gamma")->setValue(slider("Gamma")->minimum());
  EXPECT_EQ(told.back().iGamma, SPictureAdjustments::kMinGamma);

  SPictureAdjustments shown;
  shown.iGamma = 200;
  dialog.ShowAdjustments(shown);
  EXPECT_EQ(told.size(), 5u) << "showing settings tells no one";
  EXPECT_EQ(dialog.Adjustments().iGamma, 200);
  dialog.findChild<QPushButton*>(QStringLiteral("Reset"))->click();
  ASSERT_EQ(told.size(), 6u);
  EXPECT_TRUE(told.back().IsNeutral());
}
