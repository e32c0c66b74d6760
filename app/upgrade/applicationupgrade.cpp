/*
 * Finds, downloads and saves an installer newer than the running program, and reports each step to
 * the upgrade window. StartUpgrade runs on the window thread: it takes the busy flag, shows the
 * window and starts the worker. The worker walks the root page, then each newer version folder,
 * then that version's application folder, and downloads the best installer found into the user's
 * data folder. It never calls the window directly: it posts messages, and any text it sends is a
 * heap string that OnWindowMessage or FreeMessageParameters frees. The cancel flag is checked
 * between requests and in the progress callback, and clearing the busy flag is the worker's last
 * step.
 */
#include "app/upgrade/applicationupgrade.h"

#include "app/upgrade/desktop.h"
#include "app/upgrade/upgradepage.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"
#include "platform/messagequeue.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Pages of the site are small folder listings; anything larger is not one of them.
constexpr uint64_t kMaxPageBytes = 16ull << 20;
// The cap on the installer body is 2 GiB; pages have their own smaller cap.
constexpr uint64_t kMaxInstallerBytes = 2ull << 30;

std::u16string Wide(std::string_view sText) { return UTF8ToWide(sText); }

// A text longer than the 96-byte buffer is cut short by snprintf; for example "Download failed.
// Status=%d" with 404 gives "Download failed. Status=404".
std::u16string FormatStatusMessage(const char* pszFormat, long lStatus) {
  char text[96];
  std::snprintf(text, sizeof text, pszFormat, int(lStatus));
  return Wide(text);
}

}  // namespace

// A set, non-empty environment variable replaces the built-in root; either way SetDownloadRootURL
// adds the trailing slash.
CApplicationUpgrade::CApplicationUpgrade(std::u16string wsApplicationKey, uint32_t dwCurrentVersion,
                                         uint32_t dwCompletionMessage)
    : m_wsApplicationKey(std::move(wsApplicationKey)),
      m_dwCurrentVersion(dwCurrentVersion),
      m_dwCompletionMessage(dwCompletionMessage) {
  const char* fromEnvironment = std::getenv("QUILLON_UPGRADE_URL");
  SetDownloadRootURL(fromEnvironment && fromEnvironment[0] ? fromEnvironment : kDefaultDownloadRootURL);
}

// The cancel flag is raised before the unbounded wait, so the worker sees it at its next check or
// progress callback.
CApplicationUpgrade::~CApplicationUpgrade() {
  m_bCancelled = true;
  WaitForWorker(-1);
}

void CApplicationUpgrade::SetDownloadRootURL(std::string sURL) {
  if (sURL.empty() || sURL.back() != '/') sURL.push_back('/');
  m_sRootURL = std::move(sURL);
}

// With no thread ever created there is nothing to wait for, so this returns true.
bool CApplicationUpgrade::WaitForWorker(int32_t iTimeoutMS) {
  if (!m_thread.HasThread()) return true;
  return m_thread.Wait(iTimeoutMS);
}

bool CApplicationUpgrade::StartUpgrade() {
  CExVarsFrame frame("AU::Start");
  bool expected = false;
  // Taking the busy flag here (not on the worker) keeps two quick clicks from starting two
  // workers.
  if (!m_pWindow || !m_bBusy.compare_exchange_strong(expected, true)) return false;
  // Cleared so that a Cancel left over from the last run does not stop this one.
  m_bCancelled = false;
  // The previous worker has cleared the busy flag as its last step; collect it.
  WaitForWorker(-1);
  // On each failure the busy flag is released, so a later click can try again.
  if (!m_pWindow->CreateUpgradeWindow()) {
    m_bBusy = false;
    return false;
  }
  if (!m_thread.Create("Application Upgrade")) {
    m_bBusy = false;
    m_pWindow->CloseUpgradeWindow();
    return false;
  }
  return true;
}

// --------------------------------------------------------------------------------------
// Worker

uint32_t CApplicationUpgrade::UpgradeThreadMain(void*) {
  // Each request of the run uses one client, so the timeout and the progress callback apply to
  // every one; OnReadProgress answers false once the run is cancelled.
  CExVarsFrame frame("AU::TM");
  EXV_ATTACH_NAMED(frame, "m_iLastStatus", &m_iLastStatus, evtInt);
  m_bDownloading = false;
  m_iLastStatus = 0;

  CHttpClient client;
  client.SetTimeout(kHttpTimeoutMS);
  client.SetProgressCallback([this](uint64_t received, uint64_t total) { return OnReadProgress(received, total); });

  uint32_t dwVersion = 0;
  std::string sDownloadURL, sFileName;
  if (FindNewestInstaller(client, dwVersion, sDownloadURL, sFileName))
    DownloadAndSave(client, dwVersion, sDownloadURL, sFileName);

  // Every path reaches this line, and it comes after the worker's last post, so StartUpgrade's
  // wait collects a worker that has finished.
  m_bBusy = false;
  return 0;
}

// Every page is fetched under the page cap, and the status is kept even on failure for the failure
// messages.
bool CApplicationUpgrade::Navigate(CHttpClient& client, const std::string& sURL, SHttpResponse& response) {
  PostStatus("Navigating to ", sURL);
  client.SetMaxBodySize(kMaxPageBytes);
  const bool ok = client.Get(sURL, response);
  m_iLastStatus = int32_t(response.lStatus);
  return ok;
}

bool CApplicationUpgrade::FindNewestInstaller(CHttpClient& client, uint32_t& dwBestVersion,
                                              std::string& sDownloadURL, std::string& sFileName) {
  CExVarsFrame frame("AU::Find");
  dwBestVersion = 0;
  int iVersionLinks = 0;
  EXV_ATTACH(frame, dwBestVersion, evtHex);
  EXV_ATTACH(frame, iVersionLinks, evtInt);

  SHttpResponse root;
  if (!Navigate(client, m_sRootURL, root) || m_bCancelled) {
    PostToWindow(UM_NAVIGATION_FAILED, uintptr_t(root.lStatus));
    return false;
  }
  const std::vector<SUpgradeVersionLink> links = FindVersionLinks(root.sBody);
  // A root page without version links sends the user to the site in the desktop browser.
  if (links.empty()) {
    PostToWindow(UM_OPEN_DOWNLOAD_SITE);
    return false;
  }

  const std::string encodedKey = EncodeApplicationKey(m_wsApplicationKey);
  // Links are taken in any order, and only a version above both the running one and the best found
  // so far is fetched. For example, with current 0x0103 and links 0x0104, 0x0102 and 0x0105,
  // version 0x0102 is skipped; 0x0105 replaces 0x0104 only if it has an installer.
  for (const SUpgradeVersionLink& link : links) {
    // Counts every versioned link, newer or not, to tell "no upgrade" apart from a page that lists
    // no versions.
    if (link.dwVersion > 0) ++iVersionLinks;
    if (link.dwVersion <= m_dwCurrentVersion || link.dwVersion <= dwBestVersion) continue;
    // The folder name comes from the parsed numbers only, never from the page's text.
    const std::string versionURL = m_sRootURL + VersionFolderName(link.dwVersion);
    SHttpResponse versionPage;
    const bool versionOk = Navigate(client, versionURL, versionPage);
    if (m_bCancelled) break;
    if (!versionOk || !PageHasApplicationFolder(versionPage.sBody, encodedKey)) continue;

    // This URL ends in '/', so the installer name is appended as it stands.
    const std::string applicationURL = versionURL + encodedKey + "/";
    SHttpResponse applicationPage;
    const bool applicationOk = Navigate(client, applicationURL, applicationPage);
    if (m_bCancelled) break;
    if (!applicationOk) continue;
    std::string name;
    if (FindInstallerLink(applicationPage.sBody, kInstallerPrefix, name) != EInstallerLink::Found) continue;
    dwBestVersion = link.dwVersion;
    sDownloadURL = applicationURL + name;
    sFileName = name;
  }

  if (m_bCancelled) {
    // The window closes without a message once it sees the cancelled flag.
    PostToWindow(UM_NAVIGATION_FAILED, uintptr_t(m_iLastStatus));
    return false;
  }
  // If the site listed versions but none was newer with an installer, the user is told "no
  // upgrade"; otherwise the site is opened.
  if (dwBestVersion == 0) {
    PostToWindow(iVersionLinks > 0 ? UM_NO_UPGRADE_FOUND : UM_OPEN_DOWNLOAD_SITE);
    return false;
  }
  return true;
}

bool CApplicationUpgrade::DownloadAndSave(CHttpClient& client, uint32_t dwVersion, const std::string& sDownloadURL,
                                          const std::string& sFileName) {
  CExVarsFrame frame("AU::Down");
  EXV_ATTACH(frame, dwVersion, evtHex);

  // Falls back to the all-users folder when the user's data folder is unknown.
  std::string dataFolder = UserDataFolder();
  if (dataFolder.empty()) dataFolder = AllUsersDataFolder();
  std::u16string folder = Wide(dataFolder);
  folder += u"/KOV/Application_Upgrades/";
  folder += Wide(VersionDottedText(dwVersion));
  folder += u"/";
  folder += m_wsApplicationKey;
  folder += u"/";
  // Recorded before the folder is created, so GetDownloadFolder names it even when creation fails.
  m_wsDownloadFolder = folder;
  if (!CreateDirectoryPath(folder)) {
    PostText(UM_SHOW_TEXT, u"Failed to create directory " + folder);
    return false;
  }

  PostStatus("Downloading ", sDownloadURL);
  client.SetMaxBodySize(kMaxInstallerBytes);
  SHttpResponse download;
  // Resets the last posted count to a value no real count can equal, so the first callback, even
  // at 0 bytes, is posted.
  m_qwLastPostedProgress = UINT64_MAX;
  // True only around this Get, so the page navigations post no progress.
  m_bDownloading = true;
  const bool ok = client.Get(sDownloadURL, download);
  m_bDownloading = false;
  m_iLastStatus = int32_t(download.lStatus);
  if (!ok || m_bCancelled) {
    PostToWindow(UM_DOWNLOAD_FAILED, uintptr_t(download.lStatus));
    return false;
  }

  const std::u16string path = folder + Wide(sFileName);
  PostText(UM_STATUS_TEXT, u"Saving " + path);
  CFileAccess file;
  bool written = file.Open(path, efomCreateAlways);
  size_t offset = 0;
  while (written && offset < download.sBody.size()) {
    // Write takes a 32-bit count, so the body goes out in pieces of at most 1 GiB; 2.5 GiB is
    // written as 1, 1 and 0.5 GiB. The loop stops at the first short write, and an empty body
    // leaves an empty file with written still true.
    const uint32_t piece = uint32_t(std::min<size_t>(download.sBody.size() - offset, 1u << 30));
    written = file.Write(download.sBody.data() + offset, piece) == piece;
    offset += piece;
  }
  file.Close();
  if (!written) {
    PostText(UM_SHOW_TEXT, u"Failed to write to file " + path);
    return false;
  }
  // Set before UM_INSTALLER_SAVED is posted, so the window's handler and RunInstaller find it.
  m_wsInstallerPath = path;
  PostToWindow(UM_INSTALLER_SAVED);
  return true;
}

bool CApplicationUpgrade::OnReadProgress(uint64_t qwReceived, uint64_t qwTotal) {
  if (m_bCancelled) return false;
  // The client calls back often, also while nothing arrives; the window hears of changes.
  if (m_bDownloading && qwReceived != m_qwLastPostedProgress) {
    m_qwLastPostedProgress = qwReceived;
    PostToWindow(UM_PROGRESS, uintptr_t(qwReceived), intptr_t(qwTotal));
  }
  return true;
}

void CApplicationUpgrade::PostToWindow(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam) {
  m_pWindow->Post(uiMessage, wParam, lParam);
}

void CApplicationUpgrade::PostText(uint32_t uiMessage, const std::u16string& wsText) {
  // The new string belongs to the message from here on.
  PostToWindow(uiMessage, 0, reinterpret_cast<intptr_t>(new std::u16string(wsText)));
}

void CApplicationUpgrade::PostStatus(const std::string& sPrefix, const std::string& sSubject) {
  PostText(UM_STATUS_TEXT, Wide(sPrefix + sSubject));
}

// --------------------------------------------------------------------------------------
// Window side

bool CApplicationUpgrade::RunInstaller() {
  CExVarsFrame frame("AU::Run");
  if (m_wsInstallerPath.empty()) return false;
  return StartDownloadedProgram(m_wsInstallerPath);
}

void CApplicationUpgrade::FreeMessageParameters(uint32_t uiMessage, uintptr_t, intptr_t lParam) {
  // Only these two messages carry a pointer.
  if (uiMessage == UM_STATUS_TEXT || uiMessage == UM_SHOW_TEXT) delete reinterpret_cast<std::u16string*>(lParam);
}

void CApplicationUpgrade::OnWindowMessage(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam) {
  CExVarsFrame frame("AU::OWM");
  EXV_ATTACH_NAMED(frame, "uiMessage", &uiMessage, evtInt);
  switch (uiMessage) {
    case UM_NAVIGATION_FAILED:
      if (!m_bCancelled)
        m_pWindow->ShowMessageBox(kUpgradeCaption, FormatStatusMessage("Web navigation failed. Status=%d", long(wParam)));
      m_pWindow->CloseUpgradeWindow();
      break;
    case UM_NO_UPGRADE_FOUND:
      m_pWindow->ShowMessageBox(kUpgradeCaption, u"No upgrade found");
      m_pWindow->CloseUpgradeWindow();
      break;
    case UM_OPEN_DOWNLOAD_SITE:
      OpenWithDesktop(Wide(m_sRootURL));
      m_pWindow->CloseUpgradeWindow();
      break;
    case UM_STATUS_TEXT: {
      // The string is freed when this block ends, whatever the check finds.
      std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(lParam));
      if (text) m_pWindow->SetStatusText(*text);
      break;
    }
    case UM_PROGRESS:
      m_pWindow->SetProgress(uint64_t(wParam), uint64_t(lParam));
      break;
    case UM_INSTALLER_SAVED:
      // The owner gets this object's address with the completion message, so it can call
      // RunInstaller; with no owner nobody is told.
      if (m_dwCompletionMessage != WM_QUIT_MESSAGE) {
        if (m_pOwner) m_pOwner->Post(m_dwCompletionMessage, 0, reinterpret_cast<intptr_t>(this));
      } else {
        // Nobody else is told: start the installer here and end the window thread's loop.
        RunInstaller();
        PostQuitMessage(0);
      }
      m_pWindow->CloseUpgradeWindow();
      break;
    case UM_DOWNLOAD_FAILED:
      if (!m_bCancelled)
        m_pWindow->ShowMessageBox(kUpgradeCaption, FormatStatusMessage("Download failed. Status=%d", long(wParam)));
      m_pWindow->CloseUpgradeWindow();
      break;
    case UM_SHOW_TEXT: {
      std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(lParam));
      if (text) m_pWindow->ShowMessageBox(kUpgradeCaption, *text);
      // The worker has ended with this failure: nothing more will come.
      m_pWindow->CloseUpgradeWindow();
      break;
    }
    default:
      break;
  }
}
