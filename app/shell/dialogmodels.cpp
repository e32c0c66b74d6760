/*
 * Holds what the dialogs decide as plain functions and a small state class. These cover the About
 * text from the branding or built-in texts, strict integer parsing of number fields, and the speed
 * dialog's mode and list selections, which the dialog reads back after each click.
 */
#include "app/shell/dialogmodels.h"

#include "app/shell/customtexts.h"
#include "foundation/textutil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::u16string AboutText(const CustomTexts& branding) {
  std::u16string wsText;
  if (std::optional<std::u16string> wsName = branding.Text(kApplicationNameElement)) {
    wsText = *wsName + u"\n\nVersion: " + branding.Text(kVersionElement).value_or(u"") +
             u"\n\n" + branding.Text(kCompanyElement).value_or(u"");
  } else {
    wsText = UTF8ToWide(std::string(kProductName) + "\n\nVersion: " + kProductVersion + "\n\n" +
                        kMakerLegalLine);
  }
  // The cut counts UTF-16 units, so a 250-unit text keeps its first 200.
  if (wsText.size() > kAboutTextMaxChars) wsText.resize(kAboutTextMaxChars);
  return wsText;
}

bool ParseSignedInteger(std::u16string_view wsText, int32_t& iValue) {
  // Only ASCII can make a number; anything else fails the conversion below.
  std::string sText;
  for (char16_t c : wsText) {
    if (c > 0x7F) return false;
    sText += static_cast<char>(c);
  }
  const char* pszBegin = sText.c_str();
  while (*pszBegin == ' ' || *pszBegin == '\t') ++pszBegin;
  if (*pszBegin == '\0') return false;
  char* pszEnd = nullptr;
  // strtoll sets errno only on failure, so it is cleared first to tell a real ERANGE from a
  // leftover one.
  errno = 0;
  long long llValue = std::strtoll(pszBegin, &pszEnd, 10);
  // A value such as 3000000000 fits long long but not int32_t, so it is refused here.
  if (pszEnd == pszBegin || errno == ERANGE || llValue < INT32_MIN || llValue > INT32_MAX)
    return false;
  while (*pszEnd == ' ' || *pszEnd == '\t') ++pszEnd;
  // Text after the number and its trailing blanks, as in "12ab", makes the whole field invalid.
  if (*pszEnd != '\0') return false;
  iValue = static_cast<int32_t>(llValue);
  return true;
}

int32_t ReadFrameRateField(std::u16string_view wsText) {
  int32_t iValue = 0;
  return ParseSignedInteger(wsText, iValue) ? iValue : 0;
}

// ---------------------------------------------------------------------------------------

int CPlaybackSpeedModel::ItemOfFactor(int32_t iFactor) {
  // This is a linear search; a factor outside the list, such as 5, gives -1 (no selection).
  for (size_t i = 0; i < kFactors.size(); ++i)
    if (kFactors[i] == iFactor) return static_cast<int>(i);
  return -1;
}

std::u16string CPlaybackSpeedModel::FasterItemText(int iItem) {
  return u"x" + FormatInt(kFactors.at(iItem));
}

std::u16string CPlaybackSpeedModel::SlowerItemText(int iItem) {
  return u"/" + FormatInt(kFactors.at(iItem));
}

// Example: (4, 1) is Faster with item 2; (5, 1) is also Faster, keeping numerator 5 with no list
// item selected.
CPlaybackSpeedModel::CPlaybackSpeedModel(int32_t iNumerator, int32_t iDenominator) {
  if (iNumerator == 1 && iDenominator == 1) {
    m_eMode = EMode::Original;
  } else if (iDenominator == 1 && iNumerator > 1) {
    m_eMode = EMode::Faster;
    m_iNumerator = iNumerator;
    m_iFasterItem = ItemOfFactor(iNumerator);
  } else if (iNumerator == 1 && iDenominator > 1) {
    m_eMode = EMode::Slower;
    m_iDenominator = iDenominator;
    m_iSlowerItem = ItemOfFactor(iDenominator);
  }
  // Any other pair is not a speed the dialog can make: it starts at the original speed.
}

void CPlaybackSpeedModel::ClickOriginal() {
  m_eMode = EMode::Original;
  m_iNumerator = m_iDenominator = 1;
}

void CPlaybackSpeedModel::ClickFaster() {
  m_eMode = EMode::Faster;
  m_iDenominator = 1;
  // Without a selection the list falls back to item 2, so the numerator becomes 4.
  if (m_iFasterItem < 0) m_iFasterItem = kDefaultItem;
  m_iNumerator = kFactors[m_iFasterItem];
}

void CPlaybackSpeedModel::ClickSlower() {
  m_eMode = EMode::Slower;
  m_iNumerator = 1;
  if (m_iSlowerItem < 0) m_iSlowerItem = kDefaultItem;
  m_iDenominator = kFactors[m_iSlowerItem];
}

void CPlaybackSpeedModel::SelectFaster(int iItem) {
  // Out-of-range items, including the -1 a combo box reports when it is cleared, leave the model
  // unchanged.
  if (iItem < 0 || iItem >= static_cast<int>(kFactors.size())) return;
  m_iFasterItem = iItem;
  m_iNumerator = kFactors[iItem];
}

void CPlaybackSpeedModel::SelectSlower(int iItem) {
  if (iItem < 0 || iItem >= static_cast<int>(kFactors.size())) return;
  m_iSlowerItem = iItem;
  m_iDenominator = kFactors[iItem];
}
