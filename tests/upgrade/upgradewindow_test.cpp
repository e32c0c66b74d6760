// The Qt upgrade window on the offscreen platform: layout, messages posted from another
// thread arriving on the window thread, Cancel.
#include "app/upgrade/gui/upgradewindow.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(UpgradeWindow, LayoutFollowsTheClientArea) {
  CApplicationUpgrade upgrade(u"Quillon", 0x06050001, 0x40B);
  CUpgradeWindow window(upgrade);
  ASSERT_TRUE(window.CreateUpgradeWindow());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), "Application Upgrade");
  EXPECT_EQ(window.size(), QSize(400, 150));
  EXPECT_EQ(window.StatusLabel()->text(), "Starting Upgrade");
  EXPECT_EQ(window.StatusLabel()->geometry(), QRect(7, 20, 386, 30));
  EXPECT_EQ(window.ProgressBar()->geometry(), QRect(7, 61, 386, 16));
  EXPECT_EQ(window.CancelButton()->geometry(), QRect(170, 115, 60, 30));
  EXPECT_EQ(window.CancelButton()->text(), "Cancel");
}

TEST(UpgradeWindow, PostedMessagesAreShownOnTheWindowThread) {
  CApplicationUpgrade upgrade(u"Quillon", 0x06050001, 0x40B);
  CUpgradeWindow window(upgrade);
  ASSERT_TRUE(window.CreateUpgradeWindow());

  // The worker's side: posts from another thread, texts as heap copies.
  std::thread poster([&] {
    window.Post(UM_STATUS_TEXT, 0, reinterpret_cast<intptr_t>(new std::u16string(u"Downloading x")));
    window.Post(UM_PROGRESS, 3000, 12000);
    // Large files: the bar still shows the right fraction.
    window.Post(UM_PROGRESS, uintptr_t(3) << 32, intptr_t(12) << 32);
  });
  poster.join();
  EXPECT_EQ(window.StatusLabel()->text(), "Starting Upgrade");  // nothing before the loop runs
  QCoreApplication::processEvents();
  EXPECT_EQ(window.StatusLabel()->text(), "Downloading x");
  const QProgressBar* bar = window.ProgressBar();
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(qint64(bar->value()) * 4, qint64(bar->maximum()));

  // Cancel, then the worker's failure: the window closes without a message box.
  QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
  EXPECT_TRUE(upgrade.IsCancelled());
  window.Post(UM_DOWNLOAD_FAILED, 0, 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

TEST(UpgradeWindow, FailuresAreShownInAMessageBoxAndCloseTheWindow) {
  CApplicationUpgrade upgrade(u"Quillon", 0x06050001, 0x40B);
  CUpgradeWindow window(upgrade);
  const struct {
    uint32_t message;
    uintptr_t wParam;
    const char* text;
  } cases[] = {
      {UM_NAVIGATION_FAILED, 404, "Web navigation failed. Status=404"},
      {UM_NO_UPGRADE_FOUND, 0, "No upgrade found"},
      {UM_DOWNLOAD_FAILED, 500, "Download failed. Status=500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(window.CreateUpgradeWindow());
    QString caption, text;
    // The box is modal: read and dismiss it from inside its own event loop.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      watcher.stop();
      caption = box->windowTitle();
      text = box->text();
      box->accept();
    });
    watcher.start(10);
    window.Post(c.message, c.wParam, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(caption, "Software Upgrade");
    EXPECT_EQ(text, c.text);
    EXPECT_FALSE(window.isVisible());
  }
}

}  // namespace
