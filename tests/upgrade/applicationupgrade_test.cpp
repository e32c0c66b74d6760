// The upgrade against a real web server on 127.0.0.1 serving a site tree made here: the
// site walk, the version choice, the download with progress, cancel, failures, and the
// hand-over of the saved installer.
#include "app/upgrade/applicationupgrade.h"

#include "upgrade/testdesktop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using namespace upgrade_test;

// The version the upgrade treats as installed; only newer version folders count, so the walk cases
// list KOV_6_5_0_1 among the "older and equal" ones.
constexpr uint32_t kCurrentVersion = 0x06050001;

// The window as a test sees it: posted messages wait in a queue until Pump hands them to
// the upgrade on the test's thread, as the window thread would; everything shown is kept.
class CRecordingWindow : public IUpgradeWindow {
 public:
  // Registers itself with the upgrade at construction and keeps only a reference, so the upgrade
  // must be built first and outlive this window.
  explicit CRecordingWindow(CApplicationUpgrade& upgrade) : m_upgrade(upgrade) { upgrade.SetWindow(this); }
  // The worker is cancelled and joined with no time limit (-1) before the queue is destroyed, so
  // it cannot post into a dead object.
  ~CRecordingWindow() {
    m_upgrade.Cancel();
    m_upgrade.WaitForWorker(-1);
    // Messages that were never pumped still hold parameters the upgrade attached, so each one is
    // handed back to FreeMessageParameters here.
    for (const SThreadMessage& m : m_queue) CApplicationUpgrade::FreeMessageParameters(m.uiMessage, m.wParam, m.lParam);
  }

  // May run on a thread other than the pump, hence the lock; it only queues and wakes the pump, so
  // all handling happens on the test's thread.
  void Post(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({uiMessage, wParam, lParam});
    m_ready.notify_one();
  }
  // Counting lets tests check that one upgrade makes the window once; setting m_bOpen keeps
  // PumpUntilClosed looping.
  bool CreateUpgradeWindow() override {
    ++m_iCreated;
    m_bOpen = true;
    return true;
  }
  void SetStatusText(const std::u16string& wsText) override { m_statusTexts.push_back(wsText); }
  void SetProgress(uint64_t qwReceived, uint64_t qwTotal) override { m_progress.push_back({qwReceived, qwTotal}); }
  // Every message box must carry this caption; only the text is kept for the tests to compare.
  void ShowMessageBox(const std::u16string& wsCaption, const std::u16string& wsText) override {
    EXPECT_EQ(wsCaption, u"Software Upgrade");
    m_messageBoxes.push_back(wsText);
  }
  // Clearing m_bOpen ends PumpUntilClosed once the current message is handled.
  void CloseUpgradeWindow() override { m_bOpen = false; }

  // Called for every message before it is handled (tests cancel from here).
  std::function<void(uint32_t, uintptr_t, intptr_t)> onMessage;

  // Handles posted messages until the window closes; false if it never does.
  bool PumpUntilClosed() {
    // One 120-second deadline covers the whole pump, not each message, so a hung upgrade fails the
    // test instead of stalling it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (m_bOpen) {
      SThreadMessage message;
      {
        std::unique_lock lock(m_mutex);
        // The predicate guards against spurious wakeups; the message is copied and popped under
        // the lock, then handled after it is released so Post never waits behind a handler.
        if (!m_ready.wait_until(lock, end, [&] { return !m_queue.empty(); })) return false;
        message = m_queue.front();
        m_queue.pop_front();
      }
      // Recorded before the callback and the handler, so m_handled also holds the message that
      // closed the window, which the cancel tests check as its last entry.
      m_handled.push_back(message.uiMessage);
      // The test's hook runs before OnWindowMessage, so a cancel issued here comes before the
      // upgrade sees that message.
      if (onMessage) onMessage(message.uiMessage, message.wParam, message.lParam);
      m_upgrade.OnWindowMessage(message.uiMessage, message.wParam, message.lParam);
    }
    return true;
  }

  // Public so tests can read what the window was asked to show; m_bOpen is set by
  // CreateUpgradeWindow and cleared by CloseUpgradeWindow.
  int m_iCreated = 0;
  bool m_bOpen = false;
  std::vector<std::u16string> m_statusTexts;
  std::vector<std::pair<uint64_t, uint64_t>> m_progress;
  std::vector<std::u16string> m_messageBoxes;
  std::vector<uint32_t> m_handled;

 private:
  CApplicationUpgrade& m_upgrade;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<SThreadMessage> m_queue;
};

// The main window's side: records what is posted to it.
class CRecordingOwner : public IWindowMessageSink {
 public:
  // Posts to the owner are only recorded and never handled, so each test decides what to do with
  // the completion message.
  void Post(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard lock(m_mutex);
    m_posts.push_back({uiMessage, wParam, lParam});
  }
  // Returns a copy taken under the lock, so callers can look through it while another thread might
  // still post.
  std::vector<SThreadMessage> Posts() {
    std::lock_guard lock(m_mutex);
    return m_posts;
  }

 private:
  std::mutex m_mutex;
  std::vector<SThreadMessage> m_posts;
};

// Widens byte by byte, which gives the right result only for ASCII input.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class UpgradeSite : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the server is not running, the test stops here instead of failing later on navigation
    // errors.
    ASSERT_TRUE(site.IsRunning()) << "the site server did not start";
    upgrade.SetOwner(&owner);
    upgrade.SetDownloadRootURL(site.URL("zizi/"));
  }

  // A version folder that holds the application folder with one installer link.
  void PutVersion(const std::string& sVersion, const std::string& sInstallerName, const std::string& sContent) {
    // The walk goes root, then KOV_<version>/, then Quillon/, then the installer link; Other/ and
    // readme.txt sit beside the wanted entries as ones it must pass over.
    const std::string folder = "zizi/KOV_" + sVersion + "/";
    site.Put(folder + "index.html", ListingPage({"Other/", "Quillon/"}));
    site.Put(folder + "Quillon/index.html", ListingPage({"readme.txt", sInstallerName}));
    site.Put(folder + "Quillon/" + sInstallerName, sContent);
  }

  // Runs one upgrade to its end.
  void RunUpgrade() {
    // StartUpgrade returns at once. The pump drives the window until it closes, and then the
    // worker is given at most 60 seconds to end.
    ASSERT_TRUE(upgrade.StartUpgrade());
    ASSERT_TRUE(window.PumpUntilClosed()) << "the upgrade window never closed";
    ASSERT_TRUE(upgrade.WaitForWorker(60000));
    EXPECT_FALSE(upgrade.IsBusy());
  }

  fs::path DownloadFolder(const std::string& sDotted) const {
    return desktop.DataHome() / "KOV" / "Application_Upgrades" / sDotted / "Quillon";
  }

  CDesktopStandIn desktop;
  CTestSite site;
  CRecordingOwner owner;
  // The third argument is the message posted to the owner on completion (checked as
  // posts[0].uiMessage); without it the upgrade starts the installer and quits by itself, as the
  // default-message test shows.
  CApplicationUpgrade upgrade{u"Quillon", kCurrentVersion, 0x40B};
  // Declared after upgrade so it is built after it and destroyed before it, letting its destructor
  // still cancel and join the worker.
  CRecordingWindow window{upgrade};
};

// Site layouts that end in one message (or in the browser), without a download.
TEST(UpgradeWalk, WalksThatEndWithoutDownload) {
  // Each case lists the files put on a fresh site, the single message box expected (null for
  // none), and whether the root URL should be opened in the browser instead.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char16_t* messageBox;  // null: none
    bool opensRoot;
  } cases[] = {
      {"root page without version links",
       {{"zizi/index.html", ListingPage({"docs/", "kov_6_6_0_0/", "News.html"})}},
       nullptr, true},
      {"version links that are not versions", {{"zizi/index.html", ListingPage({"KOV_latest/", "KOV_6_6/"})}},
       nullptr, true},
      {"only older and equal versions",
       {{"zizi/index.html", ListingPage({"KOV_6_4_9_9/", "KOV_6_5_0_1/", "KOV_5_0_0_0/"})},
        {"zizi/KOV_6_5_0_1/index.html", ListingPage({"Quillon/"})},
        {"zizi/KOV_6_5_0_1/Quillon/index.html", ListingPage({"Setup_old.run"})},
        {"zizi/KOV_6_5_0_1/Quillon/Setup_old.run", "old"}},
       u"No upgrade found", false},
      {"no root page", {}, u"Web navigation failed. Status=404", false},
      {"newer version whose version folder is missing",
       {{"zizi/index.html", ListingPage({"KOV_6_5_0_9/"})}}, u"No upgrade found", false},
      {"installer link missing its file",
       {{"zizi/index.html", ListingPage({"KOV_6_6_0_0/"})},
        {"zizi/KOV_6_6_0_0/index.html", ListingPage({"Quillon/"})},
        {"zizi/KOV_6_6_0_0/Quillon/index.html", ListingPage({"Setup_gone.run"})}},
       u"Download failed. Status=404", false},
      {"installer link leading out of the folder",
       {{"zizi/index.html", ListingPage({"KOV_6_6_0_0/"})},
        {"zizi/KOV_6_6_0_0/index.html", ListingPage({"Quillon/"})},
        {"zizi/KOV_6_6_0_0/Quillon/index.html", ListingPage({"Setup_../../../evil.run"})},
        {"evil.run", "#!/bin/sh\n"}},
       u"No upgrade found", false},
  };
  // Each case builds its own desktop, site, owner, upgrade and window, so requests, saved files
  // and opened URLs cannot carry over from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDesktopStandIn caseDesktop;
    CTestSite caseSite;
    ASSERT_TRUE(caseSite.IsRunning());
    for (const auto& [path, content] : c.files) caseSite.Put(path, content);
    CRecordingOwner caseOwner;
    CApplicationUpgrade caseUpgrade(u"Quillon", kCurrentVersion, 0x40B);
    caseUpgrade.SetOwner(&caseOwner);
    caseUpgrade.SetDownloadRootURL(caseSite.URL("zizi/"));
    // Declared last, so it is destroyed first and joins the worker before caseUpgrade goes.
    CRecordingWindow caseWindow(caseUpgrade);

    ASSERT_TRUE(caseUpgrade.StartUpgrade());
    ASSERT_TRUE(caseWindow.PumpUntilClosed());
    ASSERT_TRUE(caseUpgrade.WaitForWorker(60000));

    if (c.messageBox) {
      ASSERT_EQ(caseWindow.m_messageBoxes.size(), 1u);
      EXPECT_EQ(caseWindow.m_messageBoxes[0], c.messageBox);
    } else {
      EXPECT_TRUE(caseWindow.m_messageBoxes.empty());
    }
    if (c.opensRoot) {
      ASSERT_TRUE(caseDesktop.WaitForOpened(1));
      // The desktop's log line holds the opened target before '|', and only that part is compared.
      EXPECT_EQ(caseDesktop.Opened()[0].substr(0, caseDesktop.Opened()[0].find('|')), caseSite.URL("zizi/"));
    }
    // None of these walks ends with a saved installer, so nothing reaches the owner.
    EXPECT_TRUE(caseOwner.Posts().empty());
    // Only cases whose message starts with "Download" reached the installer request, so only they
    // may have reported progress; rfind at position 0 tests the prefix.
    const bool reachedDownload = c.messageBox && std::u16string(c.messageBox).rfind(u"Download", 0) == 0;
    if (!reachedDownload) {
      EXPECT_TRUE(caseWindow.m_progress.empty());
    }
    // Nothing was saved, and no request ever left the site's folders.
    EXPECT_FALSE(fs::exists(caseDesktop.DataHome() / "KOV" / "Application_Upgrades" / "6.6.0.0" / "Quillon" / "evil.run"));
    // The traversal case must neither save evil.run nor request any path with ".." or "evil"; the
    // check runs for every case because no case should.
    EXPECT_EQ(caseSite.RequestLog().find(".."), std::string::npos) << caseSite.RequestLog();
    EXPECT_EQ(caseSite.RequestLog().find("evil"), std::string::npos);
  }
}

TEST_F(UpgradeSite, ChoosesTheNewestCompleteVersionDownloadsAndHandsItOver) {
  // The installer script writes its own $0 into this marker, which shows both that it ran and
  // which file ran.
  const fs::path marker = desktop.Scratch() / "installer-ran";
  // A body of a few hundred kilobytes, so that progress comes in several steps.
  std::string installer = "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\nexit 0\n";
  // The 400000 filler bytes sit on a comment line, so the script stays runnable while its body
  // spans several progress reports.
  installer += "#" + std::string(400000, 'q') + "\n";
  site.Put("zizi/index.html", ListingPage({"KOV_6_4_0_0/", "KOV_6_5_0_2/", "KOV_6_7_0_0/", "KOV_6_6_0_0/", "KOV_6_5_0_1/"}));
  PutVersion("6_5_0_2", "Setup_Quillon_6.5.0.2.run", installer);
  // 6.7.0.0 has no folder for this application, 6.6.0.0 has one without an installer link.
  site.Put("zizi/KOV_6_7_0_0/index.html", ListingPage({"Other/", "QuillonX/"}));
  site.Put("zizi/KOV_6_6_0_0/index.html", ListingPage({"Quillon/"}));
  site.Put("zizi/KOV_6_6_0_0/Quillon/index.html", ListingPage({"readme.txt", "setup.run"}));

  RunUpgrade();

  EXPECT_TRUE(window.m_messageBoxes.empty());
  EXPECT_EQ(window.m_iCreated, 1);
  const fs::path saved = DownloadFolder("6.5.0.2") / "Setup_Quillon_6.5.0.2.run";
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(ReadFile(saved), installer);
  // The path handed over as UTF-16 must be the file just saved, since RunInstaller starts it
  // later.
  EXPECT_EQ(upgrade.GetInstallerPath(), U16(saved.string()));

  // Progress ends at the whole length and never goes back.
  ASSERT_FALSE(window.m_progress.empty());
  EXPECT_EQ(window.m_progress.back(), std::make_pair(uint64_t(installer.size()), uint64_t(installer.size())));
  // Each received count is compared with the one before it, so any step backwards fails.
  for (size_t i = 1; i < window.m_progress.size(); ++i) EXPECT_GE(window.m_progress[i].first, window.m_progress[i - 1].first);

  // What the status line showed, in order.
  const std::string applicationURL = site.URL("zizi/KOV_6_5_0_2/Quillon/");
  const std::vector<std::u16string> expectedInOrder = {
      U16("Navigating to " + site.URL("zizi/")),
      U16("Navigating to " + site.URL("zizi/KOV_6_5_0_2/")),
      U16("Navigating to " + applicationURL),
      U16("Downloading " + applicationURL + "Setup_Quillon_6.5.0.2.run"),
      U16("Saving " + saved.string()),
  };
  // Matching as an ordered subsequence allows other status texts between the expected ones but
  // still requires them in this order.
  size_t found = 0;
  for (const std::u16string& text : window.m_statusTexts)
    if (found < expectedInOrder.size() && text == expectedInOrder[found]) ++found;
  EXPECT_EQ(found, expectedInOrder.size());

  // The main window gets the completion message with the upgrade object, starts the
  // installer and closes.
  const std::vector<SThreadMessage> posts = owner.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].uiMessage, 0x40Bu);
  // lParam carries the upgrade object's address, which the owner casts back to call RunInstaller.
  EXPECT_EQ(posts[0].lParam, reinterpret_cast<intptr_t>(&upgrade));
  auto* fromMessage = reinterpret_cast<CApplicationUpgrade*>(posts[0].lParam);
  // Besides starting the file, this leaves it executable for its owner, as the permission check
  // below confirms.
  ASSERT_TRUE(fromMessage->RunInstaller());
  // The installer's shell makes the marker before it writes the line: wait for the line.
  ASSERT_TRUE(WaitFor([&] {
    const std::string text = ReadFile(marker);
    // echo ends the line with '\n', so a trailing newline means the write is finished, not just
    // the file created.
    return !text.empty() && text.back() == '\n';
  }));
  EXPECT_NE(fs::status(saved).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(ReadFile(marker).find("Setup_Quillon_6.5.0.2.run"), std::string::npos);

  // Every request must name this fixed user agent; the log shows "(none)" for a request sent
  // without one.
  EXPECT_NE(site.RequestLog().find("user-agent Microsoft-ATL-Native/8.00"), std::string::npos);
  EXPECT_EQ(site.RequestLog().find("user-agent (none)"), std::string::npos);
  // The server was never asked for the skipped version's installer.
  EXPECT_EQ(site.RequestLog().find("KOV_6_6_0_0/Quillon/setup"), std::string::npos);
  EXPECT_EQ(site.RequestLog().find("KOV_6_7_0_0/Quillon"), std::string::npos);
}

TEST_F(UpgradeSite, WithTheDefaultCompletionMessageTheUpgradeStartsTheInstallerAndQuits) {
  const fs::path marker = desktop.Scratch() / "installer-ran";
  const std::string installer = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  site.Put("zizi/index.html", ListingPage({"KOV_7_0_0_0/"}));
  PutVersion("7_0_0_0", "Setup_7.run", installer);
  // Built without a completion message, so the upgrade posts nothing to the owner, starts the
  // installer itself and posts WM_QUIT, which PeekThreadMessage finds below.
  CApplicationUpgrade standalone(u"Quillon", kCurrentVersion);
  standalone.SetOwner(&owner);
  standalone.SetDownloadRootURL(site.URL("zizi"));  // the missing '/' is added
  CRecordingWindow standaloneWindow(standalone);

  ASSERT_TRUE(standalone.StartUpgrade());
  ASSERT_TRUE(standaloneWindow.PumpUntilClosed());
  ASSERT_TRUE(standalone.WaitForWorker(60000));

  EXPECT_TRUE(owner.Posts().empty());
  SThreadMessage quit{};
  ASSERT_TRUE(PeekThreadMessage(&quit));
  EXPECT_EQ(quit.uiMessage, WM_QUIT);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(marker); }));
  EXPECT_TRUE(fs::exists(DownloadFolder("7.0.0.0") / "Setup_7.run"));
}

// Files ending in .chunked, .redirect or .slow tell the test site how to serve the path before the
// suffix; here the listings come in chunks and the installer link redirects to a mirror.
TEST_F(UpgradeSite, ChunkedPagesAndARedirectedInstallerWork) {
  const std::string installer = "#!/bin/sh\n# moved elsewhere\n" + std::string(70000, 'z');
  site.Put("zizi/index.html", ListingPage({"KOV_6_5_1_0/"}));
  site.Put("zizi.chunked", "");  // the root folder page is sent in chunks
  site.Put("zizi/KOV_6_5_1_0/index.html", ListingPage({"Quillon/"}));
  site.Put("zizi/KOV_6_5_1_0.chunked", "");
  site.Put("zizi/KOV_6_5_1_0/Quillon/index.html", ListingPage({"Setup_6510.run"}));
  site.Put("zizi/KOV_6_5_1_0/Quillon/Setup_6510.run.redirect", "/mirror/files/real-installer.bin");
  site.Put("mirror/files/real-installer.bin", installer);
  site.Put("mirror/files/real-installer.bin.chunked", "");

  RunUpgrade();

  EXPECT_TRUE(window.m_messageBoxes.empty());
  // Saved under the name in the link, not under the redirect target's name.
  const fs::path saved = DownloadFolder("6.5.1.0") / "Setup_6510.run";
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(ReadFile(saved), installer);
  ASSERT_EQ(owner.Posts().size(), 1u);
  // A chunked body has no announced length: the last report says so.
  ASSERT_FALSE(window.m_progress.empty());
  // The total is reported as 0 when no length was announced, so the last pair is (size, 0).
  EXPECT_EQ(window.m_progress.back(), std::make_pair(uint64_t(installer.size()), uint64_t(0)));
  EXPECT_NE(site.RequestLog().find("GET /mirror/files/real-installer.bin"), std::string::npos);
}

TEST_F(UpgradeSite, CancelDuringASlowDownloadEndsWithoutAMessage) {
  site.Put("zizi/index.html", ListingPage({"KOV_6_9_0_0/"}));
  PutVersion("6_9_0_0", "Setup_slow.run", std::string(5000000, 's'));
  // Makes the site send the 5000000-byte installer slowly, so progress arrives while it is still
  // possible to cancel.
  site.Put("zizi/KOV_6_9_0_0/Quillon/Setup_slow.run.slow", "");

  bool secondStartRefused = false;
  // On the first progress report with bytes received, checks that a second start is refused while
  // busy, then cancels; IsCancelled keeps this from running twice.
  window.onMessage = [&](uint32_t uiMessage, uintptr_t wParam, intptr_t) {
    if (uiMessage == UM_PROGRESS && wParam > 0 && !upgrade.IsCancelled()) {
      secondStartRefused = !upgrade.StartUpgrade();
      upgrade.Cancel();
    }
  };
  RunUpgrade();

  EXPECT_TRUE(secondStartRefused);
  EXPECT_TRUE(upgrade.IsCancelled());
  EXPECT_EQ(window.m_iCreated, 1);
  EXPECT_TRUE(window.m_messageBoxes.empty());
  EXPECT_TRUE(owner.Posts().empty());
  // A cancelled download leaves no installer file behind.
  EXPECT_FALSE(fs::exists(DownloadFolder("6.9.0.0") / "Setup_slow.run"));
  ASSERT_FALSE(window.m_handled.empty());
  // Cancelling ends on the download-failed message, yet no message box is shown for it.
  EXPECT_EQ(window.m_handled.back(), UM_DOWNLOAD_FAILED);
}

// The installer cannot be stored: the folder cannot be made, or the file cannot be written.
TEST_F(UpgradeSite, LocalFailuresAreShownWithThePath) {
  site.Put("zizi/index.html", ListingPage({"KOV_6_6_0_0/"}));
  PutVersion("6_6_0_0", "Setup_6.run", "#!/bin/sh\n");
  const fs::path folder = DownloadFolder("6.6.0.0");
  // Each case puts something in the way before one upgrade, and the single message box must name
  // the path that failed.
  const struct {
    const char* name;
    std::function<void()> spoil;
    std::string message;
  } cases[] = {
      {"a file where the folder should be",
       [&] { WriteFile(desktop.DataHome() / "KOV" / "Application_Upgrades", "in the way"); },
       "Failed to create directory " + folder.string() + "/"},
      {"a folder where the installer should be",
       [&] { fs::create_directories(folder / "Setup_6.run" / "inside"); },
       "Failed to write to file " + (folder / "Setup_6.run").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the KOV folder resets the data home, so each case starts from its own obstacle
    // alone.
    fs::remove_all(desktop.DataHome() / "KOV");
    c.spoil();
    // The fixture's window is reused across cases, so boxes from the last case are dropped first.
    window.m_messageBoxes.clear();
    RunUpgrade();
    ASSERT_EQ(window.m_messageBoxes.size(), 1u);
    EXPECT_EQ(window.m_messageBoxes[0], U16(c.message));
    // The window is closed after the message box, and nothing is handed over.
    EXPECT_FALSE(window.m_bOpen);
    EXPECT_TRUE(owner.Posts().empty());
  }
}

TEST_F(UpgradeSite, CancelWhileThePagesAreReadEndsWithoutAMessage) {
  // The root page stalls after its first bytes; the user cancels as soon as the window shows
  // that the root is being read.
  site.Put("zizi/index.html", ListingPage({"KOV_6_9_0_0/"}) + std::string(100000, ' '));
  // Makes the root page stall after its first bytes; the 100000 trailing spaces give it enough
  // length to stall in.
  site.Put("zizi.slow", "");
  window.onMessage = [&](uint32_t uiMessage, uintptr_t, intptr_t) {
    // The first status text is "Navigating to" the root, so the cancel lands while the root page
    // is still being read.
    if (uiMessage == UM_STATUS_TEXT) upgrade.Cancel();
  };
  RunUpgrade();

  EXPECT_TRUE(window.m_messageBoxes.empty());
  EXPECT_TRUE(owner.Posts().empty());
  EXPECT_TRUE(desktop.Opened().empty());  // the site is not opened in the browser either
  ASSERT_FALSE(window.m_handled.empty());
  // A cancel during page reads ends on navigation-failed, not download-failed, and no version
  // folder is ever asked for.
  EXPECT_EQ(window.m_handled.back(), UM_NAVIGATION_FAILED);
  EXPECT_EQ(site.RequestLog().find("KOV_6_9_0_0"), std::string::npos);
}

// QUILLON_UPGRADE_URL overrides the default root, and a missing trailing '/' is added to it.
TEST(UpgradeSettings, DownloadRootComesFromTheEnvironmentOrTheDefault) {
  unsetenv("QUILLON_UPGRADE_URL");
  EXPECT_EQ(CApplicationUpgrade(u"Quillon", kCurrentVersion).GetDownloadRootURL(), kDefaultDownloadRootURL);
  EXPECT_EQ(std::string(kDefaultDownloadRootURL).rfind("https://", 0), 0u);
  setenv("QUILLON_UPGRADE_URL", "http://127.0.0.1:1/site", 1);
  EXPECT_EQ(CApplicationUpgrade(u"Quillon", kCurrentVersion).GetDownloadRootURL(), "http://127.0.0.1:1/site/");
  // Unset again so later tests in the same process see the default.
  unsetenv("QUILLON_UPGRADE_URL");
}

// With no window set, StartUpgrade refuses and the upgrade stays idle.
TEST(UpgradeSettings, NoWindowNoStart) {
  CApplicationUpgrade upgrade(u"Quillon", kCurrentVersion);
  EXPECT_FALSE(upgrade.StartUpgrade());
  EXPECT_FALSE(upgrade.IsBusy());
}

}  // namespace
