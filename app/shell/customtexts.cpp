/*
 * Reads the branding document from the program folder and answers text and image-path queries from
 * its "kov:CustomTexts" element.
 */
#include "app/shell/customtexts.h"

#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

bool CustomTexts::Load(const std::u16string& wsProgramFolder) {
  m_wsProgramFolder = wsProgramFolder;
  // The stored folder ends in a separator, so the document path and every image path are plain
  // concatenations.
  AppendPathSeparator(m_wsProgramFolder);
  const std::u16string wsPath = m_wsProgramFolder + kCustomTextsFileName;
  if (!FileExists(wsPath)) return false;
  m_document.LoadFromFile(wsPath);
  CXMLElement root = m_document.GetRootElement();
  m_bLoaded = static_cast<bool>(root);
  m_texts = root.FindChild(kCustomTextsElement);
  return m_bLoaded;
}

std::optional<std::u16string> CustomTexts::Text(std::u16string_view wsElement) const {
  std::u16string wsText;
  if (!m_texts.FindChild(wsElement).GetText(wsText)) return std::nullopt;
  return wsText;
}

std::optional<std::u16string> CustomTexts::ImagePath(std::u16string_view wsElement) const {
  std::optional<std::u16string> wsName = Text(wsElement);
  // An empty element, such as <kov:LogoImage/>, names no file.
  if (!wsName || wsName->empty()) return std::nullopt;
  return m_wsProgramFolder + *wsName;
}
