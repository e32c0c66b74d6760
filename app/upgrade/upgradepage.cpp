/*
 * Reads the listing pages with plain substring searches. Version link texts become numbers, and
 * folder names are rebuilt from those numbers rather than copied from server text. The application
 * key is encoded the way links are written and then searched for. An installer link's target is
 * kept only after it passes the plain-name test.
 */
#include "app/upgrade/upgradepage.h"

#include "foundation/textutil.h"

#include <cstdio>

std::vector<SUpgradeVersionLink> FindVersionLinks(std::string_view page) {
  std::vector<SUpgradeVersionLink> links;
  size_t at = page.find(kVersionLinkMarker);
  while (at != std::string_view::npos) {
    const size_t textStart = at + kVersionLinkMarker.size();
    // For "<a href=\"KOV_6_5_0_2/\">" the text is "6_5_0_2"; a marker with no later '/' takes the
    // rest of the page.
    size_t textEnd = page.find('/', textStart);
    if (textEnd == std::string_view::npos) textEnd = page.size();
    SUpgradeVersionLink link;
    link.sText.assign(page.substr(textStart, textEnd - textStart));
    // Texts that do not parse stay in the list with version 0; they are not dropped here.
    link.dwVersion = ParseVersionText(link.sText);
    links.push_back(std::move(link));
    at = page.find(kVersionLinkMarker, textStart);
  }
  return links;
}

uint32_t ParseVersionText(std::string_view text) {
  uint8_t parts[4] = {};
  const int count = ParseDottedBytes(text.data(), int(text.size()), '_', parts, 4);
  if (count < 4) return 0;
  // Parts 6, 5, 0, 2 give 0x06050002, so comparing values as numbers orders versions part by part.
  return uint32_t(parts[0]) << 24 | uint32_t(parts[1]) << 16 | uint32_t(parts[2]) << 8 | parts[3];
}

std::string VersionFolderName(uint32_t dwVersion) {
  char name[32];
  // The longest result, "KOV_255_255_255_255/", is 20 characters and fits the buffer.
  std::snprintf(name, sizeof name, "KOV_%u_%u_%u_%u/", dwVersion >> 24, (dwVersion >> 16) & 0xFF,
                (dwVersion >> 8) & 0xFF, dwVersion & 0xFF);
  return name;
}

std::string VersionDottedText(uint32_t dwVersion) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", dwVersion >> 24, (dwVersion >> 16) & 0xFF,
                (dwVersion >> 8) & 0xFF, dwVersion & 0xFF);
  return text;
}

std::string EncodeApplicationKey(const std::u16string& wsKey) {
  std::string key = WideToUTF8(std::u16string_view(wsKey));
  URLEscape(key);
  return key;
}

bool PageHasApplicationFolder(std::string_view page, std::string_view encodedKey) {
  std::string link = "<a href=\"";
  link.append(encodedKey);
  link.push_back('/');
  // The trailing '/' stops key "Quillon" from matching a link to "QuillonPro/".
  return page.find(link) != std::string_view::npos;
}

EInstallerLink FindInstallerLink(std::string_view page, std::string_view prefix, std::string& name) {
  std::string marker = "<a href=\"";
  marker.append(prefix);
  const size_t at = page.find(marker);
  if (at == std::string_view::npos) return EInstallerLink::None;
  // The name starts at the prefix itself, so prefix "Setup_" and target "Setup_6.exe" give
  // "Setup_6.exe".
  const size_t nameStart = at + marker.size() - prefix.size();
  const size_t nameEnd = page.find('"', nameStart);
  if (nameEnd == std::string_view::npos) return EInstallerLink::Unsafe;
  const std::string_view candidate = page.substr(nameStart, nameEnd - nameStart);
  if (!IsPlainFileName(candidate)) return EInstallerLink::Unsafe;
  name.assign(candidate);
  return EInstallerLink::Found;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  // Any "..", including inside "a..b", is refused.
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes 0x80 and above, such as UTF-8 letters, pass.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}
