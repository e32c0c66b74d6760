// Reading the download site's folder listings. The site is a plain web server; the pages
// are searched for link texts, never parsed as HTML:
//
//   root page            <a href="KOV_6_5_0_2/">   one link per version folder
//   version folder page  <a href="Quillon/">       one link per application (URL-escaped key)
//   application page     <a href="Setup_...">      the installer
//
// These functions take whatever bytes a server sent and never trust them: version folder
// names are rebuilt from the parsed numbers, and an installer name is only accepted when it
// is a plain file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kVersionLinkMarker = "<a href=\"KOV_";

// One version link of the root page.
struct SUpgradeVersionLink {
  uint32_t dwVersion = 0;  // a << 24 | b << 16 | c << 8 | d; 0 when the text holds no version
  std::string sText;       // the text after the marker up to the next '/' (as found)
};

// Every "<a href=\"KOV_" occurrence of the page, in page order.
std::vector<SUpgradeVersionLink> FindVersionLinks(std::string_view page);

// Parses "a_b_c_d" (decimal numbers 0..255 separated by '_'); 0 when there are fewer than four.
uint32_t ParseVersionText(std::string_view text);

// "KOV_a_b_c_d/" built from the version value only.
std::string VersionFolderName(uint32_t dwVersion);
// "a.b.c.d", the name of the local download folder of that version.
std::string VersionDottedText(uint32_t dwVersion);

// The application key as it appears in links: UTF-8, URL-escaped.
std::string EncodeApplicationKey(const std::u16string& wsKey);

// True when the page links to the application's folder ("<a href=\"" + encoded key + "/").
bool PageHasApplicationFolder(std::string_view page, std::string_view encodedKey);

// What the first installer link of a page gives.
enum class EInstallerLink {
  None,     // no link target begins with the prefix
  Unsafe,   // there is one, but its target is not a plain file name (or never ends)
  Found,
};

// Looks for "<a href=\"" + prefix; the name is the link target up to the next '"'.
EInstallerLink FindInstallerLink(std::string_view page, std::string_view prefix, std::string& name);

// A name that may be used as a file in the download folder and as the last part of a URL:
// not empty, at most 255 bytes, no '/', '\\', "..", and no control characters.
bool IsPlainFileName(std::string_view name);
