/*
 * Keeps settings in range, formats them for snapshot names and builds the adjuster: the
 * constructor computes the per-channel table once, then AdjustRgb runs each pixel through it and,
 * unless saturation is neutral, mixes each channel with the pixel's luma.
 */
#include "app/shell/pictureadjust.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Each field is clamped on its own: gamma 10 becomes 20, saturation 250 becomes 200.
SPictureAdjustments ClampAdjustments(const SPictureAdjustments& a) {
  using S = SPictureAdjustments;
  SPictureAdjustments out;
  out.iBrightness = std::clamp(a.iBrightness, S::kMinBrightness, S::kMaxBrightness);
  out.iContrast = std::clamp(a.iContrast, S::kMinContrast, S::kMaxContrast);
  out.iGamma = std::clamp(a.iGamma, S::kMinGamma, S::kMaxGamma);
  out.iSaturation = std::clamp(a.iSaturation, S::kMinSaturation, S::kMaxSaturation);
  return out;
}

namespace {

// "+20", "-10", and "0" for an untouched setting.
std::string Signed(int32_t iValue) { return (iValue > 0 ? "+" : "") + std::to_string(iValue); }

}  // namespace

std::string AdjustmentsText(const SPictureAdjustments& a) {
  char szGamma[16];
  // Gamma is kept x100, so 150 prints "1.50" and 25 prints "0.25".
  std::snprintf(szGamma, sizeof szGamma, "%d.%02d", a.iGamma / 100, a.iGamma % 100);
  return "Brightness " + Signed(a.iBrightness) + " %, Contrast " + Signed(a.iContrast) + ", Gamma " + szGamma +
         ", Saturation " + std::to_string(a.iSaturation) + " %";
}

CPictureAdjuster::CPictureAdjuster(const SPictureAdjustments& given) {
  // Clamping first keeps iGamma at 20 or more, so the exponent below is at most 5 and never
  // divides by zero.
  const SPictureAdjustments a = ClampAdjustments(given);
  const double dOffset = a.iBrightness / 100.0;
  const double dSlope = std::exp2(a.iContrast / 50.0);
  const double dExponent = 100.0 / a.iGamma;
  for (int i = 0; i < 256; ++i) {
    double v = i / 255.0 + dOffset;
    // Contrast 50 gives slope 2: input 191 (about 0.749) becomes (0.749 - 0.5) x 2 + 0.5, about
    // 0.998.
    v = std::clamp((v - 0.5) * dSlope + 0.5, 0.0, 1.0);
    v = std::pow(v, dExponent);
    m_table[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  }
  // Saturation 120 becomes 307 (120 x 256 / 100 = 307.2, rounded).
  m_iSaturation256 = static_cast<int32_t>(std::lround(a.iSaturation * 256.0 / 100.0));
  m_bSaturationNeutral = a.iSaturation == SPictureAdjustments::kNeutralSaturation;
  m_bNeutral = a.IsNeutral();
}

void CPictureAdjuster::AdjustRgb(uint8_t* pPixels, size_t uiPixels) const {
  if (m_bNeutral) return;
  for (size_t i = 0; i < uiPixels; ++i) {
    uint8_t* p = pPixels + 3 * i;
    // The table goes first, so saturation mixes the already adjusted channels.
    int32_t rgb[3] = {m_table[p[0]], m_table[p[1]], m_table[p[2]]};
    if (!m_bSaturationNeutral) {
      // BT.601 luma in 1/65536: 0.299, 0.587, 0.114.
      const int32_t iLuma = (19595 * rgb[0] + 38470 * rgb[1] + 7471 * rgb[2] + 32768) >> 16;
      // The +128 rounds the shift: a channel 40 above luma at 307 gives (12280 + 128) >> 8 = 48.
      for (int32_t& c : rgb) c = iLuma + (((c - iLuma) * m_iSaturation256 + 128) >> 8);
    }
    // Saturation above 100 can push channels past 0..255, hence the final clamp.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::clamp(rgb[k], 0, 255));
  }
}
