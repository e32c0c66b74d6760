// The branding document "Custom.xml" beside the program: window title, About texts, web
// site and support address, and the file names of the logo images.
//
//   <kov:Branding xmlns:kov="...">
//     <kov:CustomTexts>
//       <kov:ApplicationName>...</kov:ApplicationName>  <kov:Version>...</kov:Version> ...
//     </kov:CustomTexts>
//   </kov:Branding>
//
// This part knows only the document; the window side loads the images it names
// (brandingimages.h). A document that does not load leaves everything empty.
#pragma once

#include "foundation/xml.h"

#include <optional>
#include <string>

inline constexpr char16_t kCustomTextsFileName[] = u"Custom.xml";
inline constexpr char16_t kCustomTextsElement[] = u"kov:CustomTexts";
inline constexpr char16_t kApplicationNameElement[] = u"kov:ApplicationName";
inline constexpr char16_t kVersionElement[] = u"kov:Version";
inline constexpr char16_t kCompanyElement[] = u"kov:Company";
inline constexpr char16_t kWebsiteURLElement[] = u"kov:WebsiteURL";
inline constexpr char16_t kSupportEmailAddressElement[] = u"kov:SupportEmailAddress";
inline constexpr char16_t kLogoImageElement[] = u"kov:LogoImage";
inline constexpr char16_t kLogoIconElement[] = u"kov:LogoIcon";
inline constexpr char16_t kViewerImageElement[] = u"kov:ViewerImage";

class CustomTexts {
 public:
  // Loads "<wsProgramFolder>/Custom.xml". Without such a file nothing is loaded. Returns
  // the loaded flag: the document has a root element.
  bool Load(const std::u16string& wsProgramFolder);

  bool IsLoaded() const { return m_bLoaded; }
  const std::u16string& ProgramFolder() const { return m_wsProgramFolder; }

  // The text of a child of "kov:CustomTexts"; nothing when the element is absent (an empty
  // element gives an empty text).
  std::optional<std::u16string> Text(std::u16string_view wsElement) const;
  bool Has(std::u16string_view wsElement) const { return Text(wsElement).has_value(); }

  // The full path of an image named by a child element, relative to the program folder;
  // nothing when the element is absent or empty.
  std::optional<std::u16string> ImagePath(std::u16string_view wsElement) const;

  // What the branding does to the main window at creation.
  bool UpgradeEnabled() const { return !m_bLoaded; }
  bool WebsiteEnabled() const { return !m_bLoaded || Has(kWebsiteURLElement); }
  bool EmailSupportEnabled() const { return !m_bLoaded || Has(kSupportEmailAddressElement); }

 private:
  bool m_bLoaded = false;
  std::u16string m_wsProgramFolder;
  CXMLDocument m_document;
  CXMLElement m_texts;  // "kov:CustomTexts" under the root; null when absent
};
