// The video window the plug-in draws into: pictures arrive bottom-up in BGR and are shown
// top-down; damaged headers are refused; the background is blue.
#include "app/shell/videoview.h"

#include <QImage>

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
