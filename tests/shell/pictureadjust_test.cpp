// The picture adjustments' pixel arithmetic: neutral settings change nothing, each setting
// gives the values worked out by hand, settings are kept in range and named in snapshots.
#include "app/shell/pictureadjust.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

SPictureAdjustments Make(int32_t b, int32_t c, int32_t g, int32_t s) {
  SPictureAdjustments a;
  a.iBrightness = b;
  a.iContrast = c;
  a.iGamma = g;
  a.iSaturation = s;
  return a;
}

}  // namespace

TEST(PictureAdjustments, NeutralSettingsLeaveEveryByteAlone) {
  const CPictureAdjuster adjuster{SPictureAdjustments()};
  EXPECT_TRUE(adjuster.IsNeutral());
  for (int v = 0; v < 256; ++v) EXPECT_EQ(adjuster.Channel(static_cast<uint8_t>(v)), v);
  std::mt19937 random(7);
  std::vector<uint8_t> pixels(3 * 4096);
  for (uint8_t& b : pixels) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> before = pixels;
  adjuster.AdjustRgb(pixels.data(), 4096);
  EXPECT_EQ(pixels, before);
  // Settings that only look different from neutral are not: saturation 100, gamma 1.00.
  EXPECT_TRUE(Make(0, 0, 100, 100).IsNeutral());
  EXPECT_FALSE(Make(0, 0, 101, 100).IsNeutral());
}

TEST(PictureAdjustments, EachSettingGivesTheValuesWorkedOutByHand) {
  struct Case {
    const char* what;
    SPictureAdjustments adjustments;
    std::array<uint8_t, 3> in, out;
  } cases[] = {
      // 100/255 + 0.2 = 0.59216 -> 151.0
      {"brightness +20", Make(20, 0, 100, 100), {100, 100, 100}, {151, 151, 151}},
      {"brightness -100 is black", Make(-100, 0, 100, 100), {200, 255, 30}, {0, 0, 0}},
      // slope 2^-1: v/2 + 63.75
      {"contrast -50 halves the slope", Make(0, -50, 100, 100), {100, 255, 0}, {114, 191, 64}},
      // (v - 127.5) x 1.41421 + 127.5
      {"contrast +25: slope 2^0.5 about mid-grey", Make(0, 25, 100, 100), {200, 100, 255}, {230, 89, 255}},
      // 255 x sqrt(64/255) = 127.75; 255 x (128/255)^2 = 64.25
      {"gamma 2.00 lightens", Make(0, 0, 200, 100), {64, 0, 255}, {128, 0, 255}},
      {"gamma 0.50 darkens", Make(0, 0, 50, 100), {128, 0, 255}, {64, 0, 255}},
      // BT.601 luma of pure red: 0.299 x 255 = 76.2
      {"saturation 0 is grey", Make(0, 0, 100, 0), {255, 0, 0}, {76, 76, 76}},
      // luma 140.75 -> 141; each channel twice as far from it, kept within 0..255
      {"saturation 200", Make(0, 0, 100, 200), {100, 150, 200}, {59, 159, 255}},
      // brightness first (100 -> 151), then saturation 0 on a grey pixel changes nothing
      {"brightness then saturation", Make(20, 0, 100, 0), {100, 100, 100}, {151, 151, 151}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, 3> pixel = c.in;
    CPictureAdjuster(c.adjustments).AdjustRgb(pixel.data(), 1);
    EXPECT_EQ(pixel, c.out);
  }
}

TEST(PictureAdjustments, SettingsAreKeptInRangeAndNamedForSnapshots) {
  const SPictureAdjustments clamped = ClampAdjustments(Make(-500, 900, 1, 1000));
  EXPECT_EQ(clamped, Make(-100, 100, 20, 200));
  EXPECT_EQ(AdjustmentsText(Make(20, -10, 150, 120)), "Brightness +20 %, Contrast -10, Gamma 1.50, Saturation 120 %");
  EXPECT_EQ(AdjustmentsText(SPictureAdjustments()), "Brightness 0 %, Contrast 0, Gamma 1.00, Saturation 100 %");
  EXPECT_EQ(AdjustmentsText(Make(0, 0, 25, 0)), "Brightness 0 %, Contrast 0, Gamma 0.25, Saturation 0 %");
}
