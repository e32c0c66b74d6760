// The user's settings file: two player options (and the message log's parameters) in
// "QuillonSettings.xml" under the "KOV" folder of the user's configuration folder.
//
//   <kov:QuillonSettings xmlns:kov="..." kov:DisplayEventsLog="True"
//                        kov:OriginalAspectRatio="False">
//     <kov:LoggingParameters>...</kov:LoggingParameters>
//     <kov:RecentFiles><kov:RecentFile kov:Path="/media/10_00_00_7001_1.flv"/>...</kov:RecentFiles>
//   </kov:QuillonSettings>
//
// Missing, unreadable or unwritable files are not reported: the defaults stay.
#pragma once

#include <string>
#include <vector>

struct SLoggingParameters;
class CXMLDocument;

inline constexpr char16_t kSettingsRootElement[] = u"kov:QuillonSettings";
inline constexpr char16_t kDisplayEventsLogAttribute[] = u"kov:DisplayEventsLog";
inline constexpr char16_t kOriginalAspectRatioAttribute[] = u"kov:OriginalAspectRatio";
inline constexpr char16_t kRecentFilesElement[] = u"kov:RecentFiles";
inline constexpr char16_t kRecentFileElement[] = u"kov:RecentFile";
inline constexpr char16_t kRecentFilePathAttribute[] = u"kov:Path";
inline constexpr char16_t kSettingsFolderName[] = u"KOV";
inline constexpr char16_t kSettingsFileName[] = u"QuillonSettings.xml";

// The two user options, owned by the main window.
struct PlayerOptions {
  // Load and show the device's events when a recording is opened.
  bool DisplayEventsLog = true;
  // Ask the player to keep the picture's aspect ratio (player option flag 4).
  bool OriginalAspectRatio = false;
};

// File / Recent Files: the media paths last opened, newest first, at most ten.
using RecentFileList = std::vector<std::u16string>;
inline constexpr size_t kMaxRecentFiles = 10;
// Puts `wsPath` at the front (removing an earlier entry of the same path) and keeps the
// newest ten. An empty path changes nothing.
void AddRecentFile(RecentFileList& list, const std::u16string& wsPath);

// Where the settings live: "<folder>/KOV" and "<folder>/KOV/QuillonSettings.xml".
struct SSettingsPaths {
  std::u16string m_wsFolder;
  std::u16string m_wsFile;
};

// Determines the settings folder and file from the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config) or, when that cannot be found or made, the folder all
// users share (/var/tmp), creates the folder and fills `paths`. False when
// no folder could be found or made; then settings are neither read nor written.
bool InitSettingsFolder(SSettingsPaths& paths);
// The same from an explicit base folder (the one the two above choose).
bool InitSettingsFolderIn(const std::u16string& wsBaseFolder, SSettingsPaths& paths);

// Reads the file: each attribute present replaces its option (true when its value begins
// with T, t, Y or y); the logging parameters are read when `pLogging` is given, the recent
// files when `pRecent` is (empty paths are skipped, at most ten are kept). True only when
// both option attributes were present.
bool LoadSettings(const std::u16string& wsPath, PlayerOptions& options,
                  SLoggingParameters* pLogging, RecentFileList* pRecent = nullptr);
// The same from a parsed settings document.
bool ReadSettings(const CXMLDocument& document, PlayerOptions& options, SLoggingParameters* pLogging,
                  RecentFileList* pRecent = nullptr);
// Writes a new file with both options (and the logging parameters and recent files when
// given).
bool SaveSettings(const std::u16string& wsPath, const PlayerOptions& options,
                  SLoggingParameters* pLogging, const RecentFileList* pRecent = nullptr);
