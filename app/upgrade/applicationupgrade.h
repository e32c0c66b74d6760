// Help -> Upgrade: looks on the maker's download site for an installer newer than the
// running program, downloads it into the user's application-data folder while a small
// window shows progress, and once it is saved hands it to the main window, which starts it
// and closes the player.
//
// The work runs on the worker thread "Application Upgrade". The worker never touches the
// window: it posts the UM_* messages below to it, and the window hands each one back to
// OnWindowMessage on its own thread. The window itself (Qt) lives in gui/; here it is only
// the IUpgradeWindow interface, so the whole flow runs and is tested without a toolkit.
#pragma once

#include "windowmessages.h"
#include "app/upgrade/httpclient.h"
#include "foundation/threads.h"
#include "platform/messagequeue.h"

#include <atomic>
#include <cstdint>
#include <string>

// The completion message by default is the quit message.
inline constexpr uint32_t WM_QUIT_MESSAGE = WM_QUIT;

// Messages the worker posts to the upgrade window.
enum : uint32_t {
  UM_NAVIGATION_FAILED = 1025,  // wParam = HTTP status
  UM_NO_UPGRADE_FOUND = 1026,
  UM_OPEN_DOWNLOAD_SITE = 1027,
  UM_STATUS_TEXT = 1028,        // lParam = new std::u16string, freed by the window
  UM_PROGRESS = 1029,           // wParam = bytes received, lParam = total length (0: unknown)
  UM_INSTALLER_SAVED = 1030,
  UM_DOWNLOAD_FAILED = 1031,    // wParam = HTTP status
  UM_SHOW_TEXT = 1032,          // lParam = new std::u16string, freed by the window
};

inline constexpr const char16_t* kUpgradeCaption = u"Software Upgrade";
inline constexpr const char16_t* kUpgradeWindowTitle = u"Application Upgrade";
inline constexpr const char16_t* kUpgradeStartingText = u"Starting Upgrade";

// Used when neither SetDownloadRootURL nor $QUILLON_UPGRADE_URL names another one.
inline constexpr const char* kDefaultDownloadRootURL = "https://www.kov.example/zizi/";

// The upgrade window as the upgrade logic sees it. Post (from IWindowMessageSink) may be
// called from any thread; the window delivers each message later, in order, on its own
// thread, to CApplicationUpgrade::OnWindowMessage. All other calls come on that thread.
class IUpgradeWindow : public IWindowMessageSink {
 public:
  // Creates and shows the window: title kUpgradeWindowTitle, 400 x 150, the static text
  // kUpgradeStartingText, an empty progress bar and a "Cancel" button that calls
  // CApplicationUpgrade::Cancel. False when it cannot be made.
  virtual bool CreateUpgradeWindow() = 0;
  virtual void SetStatusText(const std::u16string& wsText) = 0;
  // Range 0..qwTotal, position qwReceived.
  virtual void SetProgress(uint64_t qwReceived, uint64_t qwTotal) = 0;
  // A modal message box with an OK button.
  virtual void ShowMessageBox(const std::u16string& wsCaption, const std::u16string& wsText) = 0;
  virtual void CloseUpgradeWindow() = 0;

 protected:
  ~IUpgradeWindow() = default;
};

class CApplicationUpgrade {
 public:
  static constexpr int kHttpTimeoutMS = 10000;
  static constexpr const char* kInstallerPrefix = "Setup_";

  // The player passes u"Quillon", kQuillonPackedVersion (quillonversion.h) and FM_RUN_UPGRADE.
  CApplicationUpgrade(std::u16string wsApplicationKey, uint32_t dwCurrentVersion,
                      uint32_t dwCompletionMessage = WM_QUIT_MESSAGE);
  // Cancels a running worker and waits for it.
  ~CApplicationUpgrade();
  CApplicationUpgrade(const CApplicationUpgrade&) = delete;
  CApplicationUpgrade& operator=(const CApplicationUpgrade&) = delete;

  // The main window: it receives the completion message. With the default completion
  // message the upgrade starts the installer itself and posts the quit message to the
  // window thread's queue.
  void SetOwner(IWindowMessageSink* pOwner) { m_pOwner = pOwner; }
  void SetWindow(IUpgradeWindow* pWindow) { m_pWindow = pWindow; }
  // The download root; a missing trailing '/' is added. Call while no upgrade runs.
  void SetDownloadRootURL(std::string sURL);
  const std::string& GetDownloadRootURL() const { return m_sRootURL; }

  // Help -> Upgrade. Returns false at once while an upgrade runs (or without a window);
  // otherwise shows the window and starts the worker.
  bool StartUpgrade();
  // The Cancel button: the transfer in progress is aborted and its failure not reported.
  void Cancel() { m_bCancelled = true; }
  bool IsBusy() const { return m_bBusy; }
  bool IsCancelled() const { return m_bCancelled; }
  // Waits up to iTimeoutMS (-1: no limit) for the worker to end.
  bool WaitForWorker(int32_t iTimeoutMS = -1);

  // The saved installer (valid once UM_INSTALLER_SAVED was posted).
  const std::u16string& GetInstallerPath() const { return m_wsInstallerPath; }
  const std::u16string& GetDownloadFolder() const { return m_wsDownloadFolder; }
  // Makes the saved installer executable and starts it; the owner calls it on the
  // completion message before it closes the player.
  bool RunInstaller();

  // The window's side of the message table; called on the window thread.
  void OnWindowMessage(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam);
  // Frees what a message carries when the window goes away before handling it.
  static void FreeMessageParameters(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam);

 private:
  uint32_t UpgradeThreadMain(void* pArgument);
  // The walk over the site (steps 1-5): true with the version and the download URL chosen.
  bool FindNewestInstaller(CHttpClient& client, uint32_t& dwVersion, std::string& sDownloadURL,
                           std::string& sFileName);
  bool Navigate(CHttpClient& client, const std::string& sURL, SHttpResponse& response);
  bool DownloadAndSave(CHttpClient& client, uint32_t dwVersion, const std::string& sDownloadURL,
                       const std::string& sFileName);
  bool OnReadProgress(uint64_t qwReceived, uint64_t qwTotal);

  void PostToWindow(uint32_t uiMessage, uintptr_t wParam = 0, intptr_t lParam = 0);
  void PostText(uint32_t uiMessage, const std::u16string& wsText);
  void PostStatus(const std::string& sPrefix, const std::string& sSubject);

  IWindowMessageSink* m_pOwner = nullptr;
  IUpgradeWindow* m_pWindow = nullptr;
  const std::u16string m_wsApplicationKey;
  const uint32_t m_dwCurrentVersion;
  const uint32_t m_dwCompletionMessage;
  std::string m_sRootURL;

  std::atomic<bool> m_bBusy{false};
  std::atomic<bool> m_bCancelled{false};
  // Set only while the installer itself is being fetched: progress goes to the window.
  std::atomic<bool> m_bDownloading{false};
  uint64_t m_qwLastPostedProgress = UINT64_MAX;
  int32_t m_iLastStatus = 0;  // the last HTTP status, for the failure messages

  std::u16string m_wsDownloadFolder;
  std::u16string m_wsInstallerPath;

  CSimpleThreadDelegate<CApplicationUpgrade> m_thread{this, &CApplicationUpgrade::UpgradeThreadMain};
};
