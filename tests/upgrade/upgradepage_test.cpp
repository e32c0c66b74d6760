// Reading the download site's pages: version links, application folders, installer names.
#include "app/upgrade/upgradepage.h"

#include <gtest/gtest.h>

namespace {

// Six hrefs start with the marker, one number per byte of the packed version (6_5_0_2 gives
// 0x06050002). The last link has no closing '/' before the page ends, yet it is still listed with
// its full text.
TEST(UpgradePage, VersionLinksAreReadInPageOrder) {
  const std::string page =
      "<html><a href=\"KOV_6_5_0_2/\">x</a> <a href=\"KOV_7_0_0_0/\">y</a>"
      "<a href=\"KOV_6_5/\">short</a><a href=\"KOV_1_2_3_300/\">big</a>"
      "<a href=\"KOV_0_0_0_0/\">zero</a><a href=\"KOV_9_9_9_9";  // no '/' before the end
  const std::vector<SUpgradeVersionLink> links = FindVersionLinks(page);
  ASSERT_EQ(links.size(), 6u);
  EXPECT_EQ(links[0].dwVersion, 0x06050002u);
  EXPECT_EQ(links[0].sText, "6_5_0_2");
  EXPECT_EQ(links[1].dwVersion, 0x07000000u);
  EXPECT_EQ(links[2].dwVersion, 0u);  // fewer than four numbers
  EXPECT_EQ(links[3].dwVersion, 0u);  // 300 does not fit a byte
  EXPECT_EQ(links[4].dwVersion, 0u);
  EXPECT_EQ(links[5].dwVersion, 0x09090909u);
  EXPECT_EQ(links[5].sText, "9_9_9_9");
}

// The empty page, a lower-case marker and a single-quoted href all give nothing, so only a
// double-quoted href with the exact marker counts.
TEST(UpgradePage, PageWithoutMarkerHasNoVersionLinks) {
  EXPECT_TRUE(FindVersionLinks("").empty());
  EXPECT_TRUE(FindVersionLinks("<a href=\"kov_6_5_0_2/\">").empty());  // the marker is case-sensitive
  EXPECT_TRUE(FindVersionLinks("<a href='KOV_6_5_0_2/'>").empty());
}

// Each text is parsed and then written out again from the packed number alone, so leading zeros, a
// fifth number and trailing markup all vanish: "06_005_0_2" reads as 6, 5, 0, 2, packs to
// 0x06050002 and comes back as "KOV_6_5_0_2/".
TEST(UpgradePage, VersionFolderIsBuiltFromTheNumbersOnly) {
  const struct {
    const char* text;
    uint32_t version;
    const char* folder;
  } cases[] = {
      {"6_5_0_2", 0x06050002, "KOV_6_5_0_2/"},
      {"06_005_0_2", 0x06050002, "KOV_6_5_0_2/"},
      {"6_5_0_2_9", 0x06050002, "KOV_6_5_0_2/"},          // the output is full after four
      {"6_5_0_2\"><script>", 0x06050002, "KOV_6_5_0_2/"},  // stops at the first other character
      {"255_255_255_255", 0xFFFFFFFF, "KOV_255_255_255_255/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const uint32_t version = ParseVersionText(c.text);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(VersionFolderName(version), c.folder);
  }
  // The dotted form uses the same four bytes, high byte first.
  EXPECT_EQ(VersionDottedText(0x06050002), "6.5.0.2");
}

// A space in the key becomes %20, and the page must link the key followed by '/'.
TEST(UpgradePage, ApplicationFolderLinkUsesTheEscapedKey) {
  EXPECT_EQ(EncodeApplicationKey(u"Quillon"), "Quillon");
  EXPECT_EQ(EncodeApplicationKey(u"AV Player"), "AV%20Player");
  EXPECT_TRUE(PageHasApplicationFolder("<a href=\"Quillon/\">Quillon/</a>", "Quillon"));
  EXPECT_FALSE(PageHasApplicationFolder("<a href=\"Quillon\">", "Quillon"));  // not a folder
  EXPECT_FALSE(PageHasApplicationFolder("<a href=\"Other/\">", "Quillon"));
  EXPECT_TRUE(PageHasApplicationFolder("<a href=\"AV%20Player/\">", "AV%20Player"));
}

// Unsafe covers names with "..", '/', '\\', a control byte (newline or DEL), 256 bytes or more, or
// a quote that never closes. The prefix match is case-sensitive, so "setup_x.run" gives None.
TEST(UpgradePage, InstallerLinkMustNameAPlainFile) {
  const struct {
    std::string page;
    EInstallerLink result;
    const char* name;
  } cases[] = {
      {"<a href=\"Setup_Quillon_6.5.0.2.run\">x</a>", EInstallerLink::Found, "Setup_Quillon_6.5.0.2.run"},
      {"<a href=\"readme.txt\">", EInstallerLink::None, ""},
      {"<a href=\"setup_x.run\">", EInstallerLink::None, ""},
      {"<a href=\"Setup_../../../.bashrc\">", EInstallerLink::Unsafe, ""},
      {"<a href=\"Setup_/etc/passwd\">", EInstallerLink::Unsafe, ""},
      {"<a href=\"Setup_a\\b\">", EInstallerLink::Unsafe, ""},
      {std::string("<a href=\"Setup_a\nb\">"), EInstallerLink::Unsafe, ""},
      {std::string("<a href=\"Setup_a\x7f\">"), EInstallerLink::Unsafe, ""},
      {"<a href=\"Setup_" + std::string(250, 'x') + "\">", EInstallerLink::Unsafe, ""},  // 256 bytes
      {"<a href=\"Setup_" + std::string(249, 'x') + "\">", EInstallerLink::Found, nullptr},
      {"<a href=\"Setup_never_closed", EInstallerLink::Unsafe, ""},
      // Only the first installer link counts, as the site lists one.
      {"<a href=\"Setup_../x\"><a href=\"Setup_ok\">", EInstallerLink::Unsafe, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.substr(0, 60));
    // The name is preset so the test can see that it is only written on Found.
    std::string name = "unchanged";
    EXPECT_EQ(FindInstallerLink(c.page, "Setup_", name), c.result);
    if (c.result != EInstallerLink::Found) {
      EXPECT_EQ(name, "unchanged");
    } else if (c.name) {
      EXPECT_EQ(name, c.name);
    } else {
      // The longest accepted case is "Setup_" plus 249 characters, so 6 + 249 = 255 bytes. The
      // next case up, at 256, is Unsafe.
      EXPECT_EQ(name.size(), 255u);
    }
  }
}

}  // namespace
