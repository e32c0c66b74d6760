// Picture adjustments of the video window: brightness, contrast, gamma and saturation,
// applied to what is shown (and to snapshots of it), never to recordings or exports.
//
// On each channel value v in 0..1, in this order:
//   brightness b (-100..100 %):  v + b/100
//   contrast c (-100..100):      (v - 0.5) x 2^(c/50) + 0.5   (c = 50 doubles the slope)
//   kept within 0..1
//   gamma g (20..500, x100):     v^(100/g)                     (g > 100 lightens mid-tones)
// then saturation s (0..200 %) on each pixel: with the BT.601 luma L of the pixel, every
// channel becomes L + s/100 x (channel - L), kept within 0..255. The per-channel steps are
// one table of 256 values, so a picture costs a look-up per byte and a few multiplications
// per pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct SPictureAdjustments {
  static constexpr int32_t kMinBrightness = -100, kMaxBrightness = 100;
  static constexpr int32_t kMinContrast = -100, kMaxContrast = 100;
  static constexpr int32_t kMinGamma = 20, kMaxGamma = 500, kNeutralGamma = 100;
  static constexpr int32_t kMinSaturation = 0, kMaxSaturation = 200, kNeutralSaturation = 100;

  int32_t iBrightness = 0;
  int32_t iContrast = 0;
  int32_t iGamma = kNeutralGamma;
  int32_t iSaturation = kNeutralSaturation;

  bool IsNeutral() const { return *this == SPictureAdjustments(); }
  bool operator==(const SPictureAdjustments&) const = default;
};

// The settings kept within their ranges.
SPictureAdjustments ClampAdjustments(const SPictureAdjustments& adjustments);

// "Brightness +20 %, Contrast -10, Gamma 1.50, Saturation 120 %": how snapshots name them.
std::string AdjustmentsText(const SPictureAdjustments& adjustments);

class CPictureAdjuster {
 public:
  explicit CPictureAdjuster(const SPictureAdjustments& adjustments);

  bool IsNeutral() const { return m_bNeutral; }
  // Adjusts iPixels pixels of three bytes each, in the order red, green, blue.
  void AdjustRgb(uint8_t* pPixels, size_t uiPixels) const;
  // The per-channel table (brightness, contrast, gamma).
  uint8_t Channel(uint8_t uchValue) const { return m_table[uchValue]; }

 private:
  std::array<uint8_t, 256> m_table{};
  int32_t m_iSaturation256;  // saturation in 1/256
  bool m_bSaturationNeutral;
  bool m_bNeutral;
};
