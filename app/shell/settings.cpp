/*
 * Finds the settings folder and reads and writes the settings file. InitSettingsFolder tries the
 * user's configuration folder, then the shared data folder, through InitSettingsFolderIn, which
 * fills the paths only once the KOV folder exists. LoadSettings parses the file and hands the
 * document to ReadSettings, which reads back the attributes and elements SaveSettings writes.
 * AddRecentFile keeps the recent list newest first and free of duplicates.
 */
#include "app/shell/settings.h"

#include "app/shell/logrecorder.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"
#include "foundation/xml.h"
#include "platform/paths.h"

#include <algorithm>

bool InitSettingsFolderIn(const std::u16string& wsBaseFolder, SSettingsPaths& paths) {
  // An empty base folder fails, letting InitSettingsFolder fall through to the shared folder.
  if (wsBaseFolder.empty()) return false;
  std::u16string wsFolder = wsBaseFolder;
  AppendPathSeparator(wsFolder);
  wsFolder += kSettingsFolderName;
  // On failure `paths` is left as it was.
  if (!CreateDirectoryPath(wsFolder)) return false;
  paths.m_wsFolder = wsFolder;
  paths.m_wsFile = wsFolder + u"/" + kSettingsFileName;
  return true;
}

bool InitSettingsFolder(SSettingsPaths& paths) {
  CExVarsFrame frame("MF::IKOVDF");
  if (InitSettingsFolderIn(UTF8ToWide(UserConfigFolder()), paths)) return true;
  return InitSettingsFolderIn(UTF8ToWide(AllUsersDataFolder()), paths);
}

void AddRecentFile(RecentFileList& list, const std::u16string& wsPath) {
  if (wsPath.empty()) return;
  // Adding B to {A, B, C} gives {B, A, C}; an eleventh path drops the oldest one.
  list.erase(std::remove(list.begin(), list.end(), wsPath), list.end());
  list.insert(list.begin(), wsPath);
  if (list.size() > kMaxRecentFiles) list.resize(kMaxRecentFiles);
}

bool LoadSettings(const std::u16string& wsPath, PlayerOptions& options,
                  SLoggingParameters* pLogging, RecentFileList* pRecent) {
  CXMLDocument document;
  // Checking existence first lets a first start, with no file yet, return false without trying to
  // parse.
  if (!FileExists(wsPath) || !document.LoadFromFile(wsPath)) return false;
  return ReadSettings(document, options, pLogging, pRecent);
}

namespace {

void ReadRecentFiles(CXMLElement root, RecentFileList& recent) {
  // Cleared even when the document has no list, so entries from before do not survive a read.
  recent.clear();
  CXMLElement list = root.FindChild(kRecentFilesElement);
  if (!list) return;
  // Stops after ten paths; any further items are not read.
  for (CXMLElement item = list.FirstChild(); item && recent.size() < kMaxRecentFiles; item = item.NextSibling()) {
    std::u16string wsPath;
    // Children of another name or without a path attribute are skipped.
    if (item.Name() != kRecentFileElement || !item.GetAttribute(kRecentFilePathAttribute, wsPath)) continue;
    // A hand-edited file may name a path twice: the first (newest) place counts.
    if (wsPath.empty() || std::find(recent.begin(), recent.end(), wsPath) != recent.end()) continue;
    recent.push_back(wsPath);
  }
}

}  // namespace

bool ReadSettings(const CXMLDocument& document, PlayerOptions& options, SLoggingParameters* pLogging,
                  RecentFileList* pRecent) {
  CXMLElement root = document.GetRootElement();
  if (!root) return false;
  // Both attributes are read into separate flags before they are combined, so a missing first one
  // does not keep the second from being read.
  bool bDisplay = root.GetAttribute(kDisplayEventsLogAttribute, options.DisplayEventsLog);
  bool bAspect = root.GetAttribute(kOriginalAspectRatioAttribute, options.OriginalAspectRatio);
  if (pLogging) {
    CXMLElement logging = root.FindChild(kLoggingParametersElement);
    // Without a logging element the given parameters stay as they were.
    if (logging) pLogging->ReadXML(logging);
  }
  if (pRecent) ReadRecentFiles(root, *pRecent);
  return bDisplay && bAspect;
}

bool SaveSettings(const std::u16string& wsPath, const PlayerOptions& options,
                  SLoggingParameters* pLogging, const RecentFileList* pRecent) {
  CXMLDocument document;
  CXMLElement root = document.CreateRootElement(kSettingsRootElement, KOV_XML_NAMESPACE);
  root.SetAttribute(kDisplayEventsLogAttribute, KOV_XML_NAMESPACE, options.DisplayEventsLog);
  root.SetAttribute(kOriginalAspectRatioAttribute, KOV_XML_NAMESPACE, options.OriginalAspectRatio);
  if (pLogging) pLogging->WriteXML(root);
  // An empty list writes no RecentFiles element; reading that file back yields an empty list,
  // because ReadRecentFiles clears first.
  if (pRecent && !pRecent->empty()) {
    CXMLElement list = root.AddChildElement(kRecentFilesElement, KOV_XML_NAMESPACE);
    for (const std::u16string& wsRecent : *pRecent)
      list.AddChildElement(kRecentFileElement, KOV_XML_NAMESPACE)
          .SetAttribute(kRecentFilePathAttribute, KOV_XML_NAMESPACE, std::u16string_view(wsRecent));
  }
  return document.SaveToFile(wsPath);
}
