// What the small dialogs decide, kept apart from the widgets so that it is tested without a
// window: the About text, the number fields, and the playback speed dialog's states.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quillonversion.h"

class CustomTexts;

// The version the About box names when no branding replaces it.
inline constexpr char kProductName[] = "Audio-Video Player";
inline constexpr const char* kProductVersion = kQuillonVersionText;
inline constexpr char kMakerLegalLine[] = "Copyright (c) KOV. All rights reserved.";
// The About text is cut to this many characters.
inline constexpr size_t kAboutTextMaxChars = 200;

// The About box text: from the branding's application name, version and company when it
// names an application, else the product name, version and the maker's legal line.
std::u16string AboutText(const CustomTexts& branding);

// Reads a whole field as a signed decimal integer (white space around it allowed). False
// for anything else: empty text, letters, a number with trailing letters, out of range.
bool ParseSignedInteger(std::u16string_view wsText, int32_t& iValue);
// The frame-rate field: its number, or 0 when the text is not a number.
int32_t ReadFrameRateField(std::u16string_view wsText);

// The playback speed dialog: three radio buttons and two lists of factors.
class CPlaybackSpeedModel {
 public:
  enum class EMode { Original, Faster, Slower };
  // The values both lists hold, in order: "x2".."x10" and "/2".."/10".
  static constexpr std::array<int32_t, 6> kFactors = {2, 3, 4, 6, 8, 10};
  // The item a list falls back to when its button is clicked without a selection ("x4", "/4").
  static constexpr int kDefaultItem = 2;

  CPlaybackSpeedModel(int32_t iNumerator, int32_t iDenominator);

  void ClickOriginal();
  void ClickFaster();
  void ClickSlower();
  // A list's selection changed to item `iItem` (index into kFactors).
  void SelectFaster(int iItem);
  void SelectSlower(int iItem);

  EMode Mode() const { return m_eMode; }
  int32_t Numerator() const { return m_iNumerator; }
  int32_t Denominator() const { return m_iDenominator; }
  bool FasterListEnabled() const { return m_eMode == EMode::Faster; }
  bool SlowerListEnabled() const { return m_eMode == EMode::Slower; }
  // Selected item of each list, -1 when none.
  int FasterItem() const { return m_iFasterItem; }
  int SlowerItem() const { return m_iSlowerItem; }

  static int ItemOfFactor(int32_t iFactor);
  static std::u16string FasterItemText(int iItem);  // "x%d"
  static std::u16string SlowerItemText(int iItem);  // "/%d"

 private:
  EMode m_eMode = EMode::Original;
  int32_t m_iNumerator = 1;
  int32_t m_iDenominator = 1;
  int m_iFasterItem = -1;
  int m_iSlowerItem = -1;
};
