// The events pane in the main window: opening a fixture recording lists its device's events;
// a click on an event inside another recording of the device opens that one; a click on an
// event that no recording covers shows "Media not found".
#include "app/shell/mainframe.h"
#include "app/shell/messagebox.h"
#include "events_test_util.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

#include <QAbstractItemView>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace events_test;

bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    QTest::qWait(10);
  }
  return true;
}

class EventsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (m_home.Dir() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_home.Dir() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_home.Dir() / "cache").c_str(), 1);
    // A private copy of the series (the player writes headers beside the media). Each copied
    // index is given a last-write time two seconds after its creation, as in the fixture,
    // so that every recording spans two seconds from its starting time.
    for (const auto& entry : fs::directory_iterator(fs::path(QUILLON_FIXTURE_DIR) / "series")) {
      const fs::path target = m_media.Dir() / entry.path().filename();
      fs::copy_file(entry.path(), target);
      if (target.extension() == ".mif")
        fs::last_write_time(target, fs::file_time_type::clock::now() + std::chrono::milliseconds(2100));
    }
    uint64_t created = 0, written = 0;
    ASSERT_TRUE(GetFileTimes(Media("10_00_00_1005_1.mif"), &created, nullptr, &written));
    if (created == written) GTEST_SKIP() << "the file system keeps no creation times";
    SetMessageBoxHook([this](const QString& text, const QString& caption) {
      m_boxes.emplace_back(text.toStdString(), caption.toStdString());
    });
    SMainFrameSetup setup;
    setup.wsProgramFolder = UTF8ToWide(m_home.Path());
    setup.bLoadPlugins = false;
    m_frame = std::make_unique<CMainFrame>(setup);
    m_frame->resize(900, 600);
    m_frame->show();
  }
  void TearDown() override {
    m_frame.reset();
    SetMessageBoxHook({});
  }
  std::u16string Media(const char* name) const { return UTF8ToWide((m_media.Dir() / name).string()); }
  QAbstractItemView* List() const { return m_frame->EventsList(); }  // a table view of any kind
  void ClickRow(int row) {
    const QRect rect = List()->visualRect(List()->model()->index(row, 0));
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, rect.center());
  }

  CTempFolder m_home;
  CTempFolder m_media;
  std::vector<std::pair<std::string, std::string>> m_boxes;
  std::unique_ptr<CMainFrame> m_frame;
};

TEST_F(EventsWindow, ListsTheDevicesEventsAndFollowsAClick) {
  ASSERT_TRUE(m_frame->OpenMediaPath(Media("10_00_00_1005_1.h264")));
  ASSERT_TRUE(WaitUntil([&] { return m_frame->EventRowCount() == 5 && List()->isVisible(); }));
  EXPECT_EQ(m_frame->Splitter()->sizes().last(), 250);
  const QAbstractItemModel* model = List()->model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Time");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Type");
  EXPECT_EQ(model->index(2, 0).data().toString(), "2026/03/15 10:00:03");
  EXPECT_EQ(model->index(2, 1).data().toString(), "Video Signal State");

  // 10:00:03 lies in the recording that starts at 10:00:02: that one opens.
  ClickRow(2);
  EXPECT_TRUE(WaitUntil([&] {
    const std::shared_ptr<const SOpenedRecording> opened = m_frame->State().OpenedRecording();
    return opened->m_wsFullPath == Media("10_00_02_1005_1.h264") && opened->m_wsStartingTime == u"2026/03/15 10:00:02";
  }));
  EXPECT_TRUE(m_boxes.empty());

  // 10:00:09 lies in no recording.
  ASSERT_TRUE(WaitUntil([&] { return m_frame->EventRowCount() == 5; }));
  ClickRow(4);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes.back(), (std::pair<std::string, std::string>("Media not found", "Find recording")));
}

}  // namespace
