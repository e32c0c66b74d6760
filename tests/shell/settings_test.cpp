// The settings file and the branding document.
#include "app/shell/customtexts.h"
#include "app/shell/logrecorder.h"
#include "app/shell/settings.h"

#include "common/tempfolder.h"

#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The namespace in UTF-8, spliced into every document these tests write so that the kov: prefix
// resolves.
const std::string kNs = WideToUTF8(KOV_XML_NAMESPACE);

// Builds a self-closing settings root with the given attributes appended after the namespace
// declaration, e.g. "kov:OriginalAspectRatio=\"yes\"" gives <kov:QuillonSettings xmlns:kov="…"
// kov:OriginalAspectRatio="yes"/>.
std::string SettingsWithAttributes(const std::string& attributes) {
  return "<kov:QuillonSettings xmlns:kov=\"" + kNs + "\" " + attributes + "/>";
}

}  // namespace

// Covers all four combinations of the two booleans, and carries the logging parameters from one
// recorder through the file into a fresh one.
TEST(Settings, RoundTripThroughTheFile) {
  CTempFolder folder;
  const std::u16string path = folder.WideFile("QuillonSettings.xml");
  CStickyRef<CLogRecorder> logging = CLogRecorder::Create();
  logging->m_eMinimalSeverity = lsError;
  logging->m_iMaxMessages = 77;
  for (bool display : {false, true}) {
    for (bool aspect : {false, true}) {
      ASSERT_TRUE(SaveSettings(path, PlayerOptions{display, aspect}, logging.Get()));
      // Starts from the opposite values, so a load that left the fields untouched would fail both
      // comparisons.
      PlayerOptions read{!display, !aspect};
      CStickyRef<CLogRecorder> readLogging = CLogRecorder::Create();
      EXPECT_TRUE(LoadSettings(path, read, readLogging.Get()));
      EXPECT_EQ(read.DisplayEventsLog, display);
      EXPECT_EQ(read.OriginalAspectRatio, aspect);
      EXPECT_EQ(readLogging->GetLevel(), lsError);
      EXPECT_EQ(readLogging->m_iMaxMessages.load(), 77);
    }
  }
}

// Pins the exact bytes: a UTF-8 byte order mark, no XML declaration, booleans spelled True and
// False, and the namespace declaration last; a null logger is accepted when saving.
TEST(Settings, FileIsUTF8WithAMarkAndNoDeclaration) {
  CTempFolder folder;
  const std::u16string path = folder.WideFile("s.xml");
  ASSERT_TRUE(SaveSettings(path, PlayerOptions{true, false}, nullptr));
  EXPECT_EQ(ReadWholeFile(folder.File("s.xml")),
            "\xEF\xBB\xBF<kov:QuillonSettings kov:DisplayEventsLog=\"True\" "
            "kov:OriginalAspectRatio=\"False\" xmlns:kov=\"" + kNs + "\"/>");
}

// Only a leading T, t, Y or y reads as true, so "yes please" is true while "1", "on" and the empty
// string are false.
TEST(Settings, BooleanValuesAreReadByTheirFirstLetter) {
  struct Case {
    const char* value;
    bool result;
  } cases[] = {{"True", true}, {"t", true}, {"Yes", true}, {"y", true}, {"yes please", true},
               {"False", false}, {"1", false}, {"on", false}, {"", false}, {"no", false}};
  CTempFolder folder;
  for (const Case& c : cases) {
    WriteWholeFile(folder.File("s.xml"),
                   SettingsWithAttributes("kov:DisplayEventsLog=\"" + std::string(c.value) +
                                          "\" kov:OriginalAspectRatio=\"" + c.value + "\""));
    // Preset to the opposite of the expected value, so each case proves the load wrote the field.
    PlayerOptions options{!c.result, !c.result};
    EXPECT_TRUE(LoadSettings(folder.WideFile("s.xml"), options, nullptr)) << c.value;
    EXPECT_EQ(options.DisplayEventsLog, c.result) << c.value;
    EXPECT_EQ(options.OriginalAspectRatio, c.result) << c.value;
  }
}

// With DisplayEventsLog absent the load reports failure, yet OriginalAspectRatio is still read
// ("yes" turns the default false into true), and DisplayEventsLog keeps its default of true.
TEST(Settings, AMissingAttributeLeavesItsOptionAndFailsTheLoad) {
  CTempFolder folder;
  WriteWholeFile(folder.File("s.xml"), SettingsWithAttributes("kov:OriginalAspectRatio=\"yes\""));
  PlayerOptions options;
  EXPECT_FALSE(LoadSettings(folder.WideFile("s.xml"), options, nullptr));
  EXPECT_TRUE(options.DisplayEventsLog);
  EXPECT_TRUE(options.OriginalAspectRatio);
}

// Each case fails a different way (no file, an unclosed tag, a single byte, zero bytes), and each
// must leave the defaults checked below, DisplayEventsLog true and OriginalAspectRatio false.
TEST(Settings, UnreadableFilesKeepTheDefaults) {
  CTempFolder folder;
  struct Case {
    const char* name;
    const char* content;  // null: no file at all
  } cases[] = {{"missing.xml", nullptr},
               {"broken.xml", "<kov:QuillonSettings kov:DisplayEventsLog=\"False\""},
               {"onebyte.xml", "<"},
               {"empty.xml", ""}};
  for (const Case& c : cases) {
    if (c.content) WriteWholeFile(folder.File(c.name), c.content);
    PlayerOptions options;
    EXPECT_FALSE(LoadSettings(folder.WideFile(c.name), options, nullptr)) << c.name;
    EXPECT_TRUE(options.DisplayEventsLog) << c.name;
    EXPECT_FALSE(options.OriginalAspectRatio) << c.name;
  }
}

// An unrecognised severity name keeps the recorder's current severity while the message limit from
// the same block is still applied, and the load as a whole succeeds.
TEST(Settings, UnknownSeverityNameInTheFileKeepsTheSeverity) {
  CTempFolder folder;
  WriteWholeFile(folder.File("s.xml"),
                 "<kov:QuillonSettings xmlns:kov=\"" + kNs + "\" kov:DisplayEventsLog=\"True\" "
                 "kov:OriginalAspectRatio=\"True\"><kov:LoggingParameters>"
                 "<kov:LogSeverity>Verbose</kov:LogSeverity>"
                 "<kov:MaxNumberOfLogMessages>12</kov:MaxNumberOfLogMessages>"
                 "</kov:LoggingParameters></kov:QuillonSettings>");
  CStickyRef<CLogRecorder> logging = CLogRecorder::Create();
  logging->m_eMinimalSeverity = lsStatus;
  PlayerOptions options;
  EXPECT_TRUE(LoadSettings(folder.WideFile("s.xml"), options, logging.Get()));
  EXPECT_EQ(logging->GetLevel(), lsStatus);
  EXPECT_EQ(logging->m_iMaxMessages.load(), 12);
}

// Points XDG_CONFIG_HOME at a nested path inside the temporary folder and expects the KOV folder
// and the settings file path to be derived from it, with the folder existing afterwards.
TEST(Settings, FolderIsMadeUnderTheConfigurationFolder) {
  CTempFolder folder;
  const std::string config = folder.File("config/deeper");
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  std::string saved = previous ? previous : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  SSettingsPaths paths;
  EXPECT_TRUE(InitSettingsFolder(paths));
  // Restored straight after the call, before any check, so the rest of the process sees the
  // variable as it was found.
  if (previous) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(WideToUTF8(paths.m_wsFolder), config + "/KOV");
  EXPECT_EQ(WideToUTF8(paths.m_wsFile), config + "/KOV/QuillonSettings.xml");
  EXPECT_TRUE(std::filesystem::is_directory(config + "/KOV"));
}

// A path that names a plain file and an empty path both fail, and no file path is recorded.
TEST(Settings, AFolderThatCannotBeMadeIsNoSettingsFolder) {
  CTempFolder folder;
  WriteWholeFile(folder.File("plainfile"), "x");
  SSettingsPaths paths;
  EXPECT_FALSE(InitSettingsFolderIn(UTF8ToWide(folder.File("plainfile")), paths));
  EXPECT_FALSE(InitSettingsFolderIn(u"", paths));
  EXPECT_TRUE(paths.m_wsFile.empty());
}

// ---------------------------------------------------------------------------------------
// Branding

namespace {

// Writes Custom.xml into the folder with the given elements inside CustomTexts; Load takes the
// folder, not the file.
void WriteBranding(const CTempFolder& folder, const std::string& texts) {
  WriteWholeFile(folder.File("Custom.xml"), "<kov:Branding xmlns:kov=\"" + kNs +
                                                "\"><kov:CustomTexts>" + texts +
                                                "</kov:CustomTexts></kov:Branding>");
}

}  // namespace

// Without Custom.xml the load fails, the three help commands stay enabled and no text is
// available.
TEST(Branding, WithoutAFileEveryHelpCommandIsEnabled) {
  CTempFolder folder;
  CustomTexts branding;
  EXPECT_FALSE(branding.Load(folder.Wide()));
  EXPECT_FALSE(branding.IsLoaded());
  EXPECT_TRUE(branding.UpgradeEnabled());
  EXPECT_TRUE(branding.WebsiteEnabled());
  EXPECT_TRUE(branding.EmailSupportEnabled());
  EXPECT_FALSE(branding.Text(kApplicationNameElement));
}

// Once a document loads, Upgrade is off; Website and Email follow only whether their element is
// present, not what it contains.
TEST(Branding, CommandsFollowTheElementsPresent) {
  struct Case {
    const char* texts;
    bool website, email;
  } cases[] = {
      {"", false, false},
      {"<kov:WebsiteURL>www.example.org</kov:WebsiteURL>", true, false},
      {"<kov:WebsiteURL></kov:WebsiteURL>", true, false},  // empty still enables it
      {"<kov:WebsiteURL/><kov:SupportEmailAddress>help@example.org</kov:SupportEmailAddress>",
       true, true},
  };
  for (const Case& c : cases) {
    CTempFolder folder;
    WriteBranding(folder, c.texts);
    CustomTexts branding;
    EXPECT_TRUE(branding.Load(folder.Wide())) << c.texts;
    EXPECT_FALSE(branding.UpgradeEnabled()) << c.texts;
    EXPECT_EQ(branding.WebsiteEnabled(), c.website) << c.texts;
    EXPECT_EQ(branding.EmailSupportEnabled(), c.email) << c.texts;
  }
}

// Unclosed and without a namespace declaration, the document does not load, so the no-file
// defaults (Upgrade enabled) remain.
TEST(Branding, ADocumentThatDoesNotParseIsNotLoaded) {
  CTempFolder folder;
  WriteWholeFile(folder.File("Custom.xml"), "<kov:Branding><kov:CustomTexts>");
  CustomTexts branding;
  EXPECT_FALSE(branding.Load(folder.Wide()));
  EXPECT_TRUE(branding.UpgradeEnabled());
}

// A valid root with no CustomTexts counts as loaded, so every command is off and no text is found.
TEST(Branding, ARootWithoutCustomTextsIsLoadedButNamesNothing) {
  CTempFolder folder;
  WriteWholeFile(folder.File("Custom.xml"), "<kov:Branding xmlns:kov=\"" + kNs + "\"/>");
  CustomTexts branding;
  EXPECT_TRUE(branding.Load(folder.Wide()));
  EXPECT_FALSE(branding.UpgradeEnabled());
  EXPECT_FALSE(branding.WebsiteEnabled());
  EXPECT_FALSE(branding.Text(kApplicationNameElement));
}

// Image paths are resolved against the folder given to Load, so logo.bmp becomes that folder's
// logo.bmp; an empty element and an absent one both give no path.
TEST(Branding, TextsAndImagePaths) {
  CTempFolder folder;
  WriteBranding(folder,
                "<kov:ApplicationName>Acme Viewer</kov:ApplicationName>"
                "<kov:LogoImage>logo.bmp</kov:LogoImage><kov:ViewerImage/>");
  CustomTexts branding;
  ASSERT_TRUE(branding.Load(folder.Wide()));
  // value_or turns a missing text into a visible mismatch instead of dereferencing an empty
  // optional.
  EXPECT_EQ(branding.Text(kApplicationNameElement).value_or(u"?"), u"Acme Viewer");
  EXPECT_EQ(WideToUTF8(branding.ImagePath(kLogoImageElement).value_or(u"?")),
            folder.File("logo.bmp"));
  EXPECT_FALSE(branding.ImagePath(kViewerImageElement)) << "empty element names no file";
  EXPECT_FALSE(branding.ImagePath(kLogoIconElement));
}
