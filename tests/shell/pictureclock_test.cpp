// The picture clock of the status bar, the snapshot name and the recent files list.
#include "app/shell/pictureclock.h"
#include "app/shell/settings.h"

#include "common/tempfolder.h"

#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <thread>

namespace {

std::string N(const std::u16string& text) { return WideToUTF8(text); }

}  // namespace

TEST(PictureClock, StartingTimePlusOffset) {
  struct Case {
    const char16_t* start;
    int64_t offsetUs;
    const char* expected;
  } cases[] = {
      {u"2026/03/15 10:00:00", 0, "2026/03/15 10:00:00.000"},
      {u"2026/03/15 10:00:00", 1520000, "2026/03/15 10:00:01.520"},
      {u"2026/03/15 10:00:00", 999999, "2026/03/15 10:00:00.999"},
      // Over midnight, the end of a month and of a leap February.
      {u"2026/03/31 23:59:58", 2500000, "2026/04/01 00:00:00.500"},
      {u"2028/02/28 23:59:59", 1000000, "2028/02/29 00:00:00.000"},
      {u"2026/12/31 23:00:00", 3600000000, "2027/01/01 00:00:00.000"},
      // Text after the 19 characters is ignored, as everywhere the starting time is read.
      {u"2026/03/15 10:00:00 extra", 40000, "2026/03/15 10:00:00.040"},
      // No clock: no starting time, a damaged one, a negative offset, a date past 2099.
      {u"", 0, ""},
      {u"2026-03-15", 0, ""},
      {u"2026/03/15 10:00:00", -1, ""},
      {u"2099/12/31 23:59:59", 1000000, ""},
      {u"2026/03/15 10:00:00", INT64_MAX, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(N(ClockTimeText(c.start, c.offsetUs)), c.expected) << N(c.start) << " + " << c.offsetUs;
}

TEST(PictureClock, OffsetFromTimeStampsOrFrameRate) {
  struct Case {
    bool hasTimeStamps;
    int32_t frame;
    std::optional<uint64_t> stamp, first;
    int32_t rate;
    std::optional<int64_t> expected;
  } cases[] = {
      {true, 38, 1520000, 0, 25, 1520000},
      // Counted from the first record, as Go to time counts.
      {true, 38, 5001520000, 5000000000, 25, 1520000},
      {true, 3, 100, 200, 25, 0},                 // out of order: not before the start
      {true, 3, std::nullopt, 0, 25, std::nullopt},  // not among the records read
      {true, 3, 400, std::nullopt, 25, 400},      // first record not read: counted from 0
      {false, 50, std::nullopt, std::nullopt, 25, 2000000},
      {false, 50, std::nullopt, std::nullopt, 10, 5000000},
      {false, 50, std::nullopt, std::nullopt, 0, 2000000},  // no rate: 25
      {false, -1, std::nullopt, std::nullopt, 25, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PictureOffsetMicroseconds(c.hasTimeStamps, c.frame, c.stamp, c.first, c.rate), c.expected)
        << c.hasTimeStamps << " frame " << c.frame;
}

TEST(PictureClock, StatusTextAndSnapshotName) {
  EXPECT_EQ(N(PictureStatusText(u"2026/03/15 10:00:02.000", 50, 76)), "2026/03/15 10:00:02.000   Picture 51 / 76");
  EXPECT_EQ(N(PictureStatusText(u"", 0, 76)), "Picture 1 / 76");
  EXPECT_EQ(N(SnapshotFileName(7001, u"2026/03/15 10:00:02.040")), "7001_20260315_100002_040.png");
  EXPECT_EQ(N(SnapshotFileName(7001, u"")), "7001_snapshot.png");
}

TEST(FrameTimeTable, KeepsTheNewestRecordsByFrame) {
  CFrameTimeTable table;
  EXPECT_FALSE(table.FirstTimeStamp());
  for (int32_t frame = 0; frame < CFrameTimeTable::kCapacity + 10; ++frame)
    table.Remember(frame, 1000 + static_cast<uint64_t>(frame) * 40000);
  EXPECT_EQ(table.FirstTimeStamp(), 1000u);
  // The oldest ten were overwritten by the newest ten.
  EXPECT_FALSE(table.TimeStamp(5));
  EXPECT_EQ(table.TimeStamp(10), 1000u + 10 * 40000);
  EXPECT_EQ(table.TimeStamp(CFrameTimeTable::kCapacity + 9), 1000u + (CFrameTimeTable::kCapacity + 9) * 40000ull);
  EXPECT_FALSE(table.TimeStamp(CFrameTimeTable::kCapacity + 10));
  EXPECT_FALSE(table.TimeStamp(-1));
  table.Remember(-3, 7);  // ignored
  table.Clear();
  EXPECT_FALSE(table.TimeStamp(10));
  EXPECT_FALSE(table.FirstTimeStamp());
}

TEST(FrameTimeTable, AgentWritesWhileTheWindowReads) {
  CFrameTimeTable table;
  std::thread agent([&] {
    for (int32_t frame = 0; frame < 50000; ++frame) table.Remember(frame, static_cast<uint64_t>(frame) * 2);
  });
  for (int i = 0; i < 50000; ++i) {
    const int32_t frame = i % 20000;
    if (std::optional<uint64_t> stamp = table.TimeStamp(frame)) {
      ASSERT_EQ(*stamp, static_cast<uint64_t>(frame) * 2);
    }
  }
  agent.join();
}

TEST(RecentFiles, NewestFirstWithoutRepeatsAtMostTen) {
  RecentFileList list;
  AddRecentFile(list, u"");
  EXPECT_TRUE(list.empty());
  for (int i = 0; i < 12; ++i) AddRecentFile(list, u"/m/" + UTF8ToWide(std::to_string(i)) + u".flv");
  ASSERT_EQ(list.size(), kMaxRecentFiles);
  EXPECT_EQ(list.front(), u"/m/11.flv");
  EXPECT_EQ(list.back(), u"/m/2.flv");
  // Opening one again moves it to the front, the others keep their order.
  AddRecentFile(list, u"/m/5.flv");
  ASSERT_EQ(list.size(), kMaxRecentFiles);
  EXPECT_EQ(list[0], u"/m/5.flv");
  EXPECT_EQ(list[1], u"/m/11.flv");
  EXPECT_EQ(std::count(list.begin(), list.end(), u"/m/5.flv"), 1);
  EXPECT_EQ(list.back(), u"/m/2.flv");
}

TEST(RecentFiles, KeptInTheSettingsFile) {
  CTempFolder folder;
  const std::u16string path = folder.WideFile("QuillonSettings.xml");
  RecentFileList written = {u"/media/b \"q\" & <x>.flv", u"/media/\u00e9t\u00e9.h264"};
  ASSERT_TRUE(SaveSettings(path, PlayerOptions{false, true}, nullptr, &written));
  PlayerOptions options;
  RecentFileList read = {u"stale"};
  EXPECT_TRUE(LoadSettings(path, options, nullptr, &read));
  EXPECT_EQ(read, written);
  EXPECT_FALSE(options.DisplayEventsLog);
  // Saving without a list (as before) writes none; reading it gives an empty list.
  ASSERT_TRUE(SaveSettings(path, options, nullptr));
  EXPECT_TRUE(LoadSettings(path, options, nullptr, &read));
  EXPECT_TRUE(read.empty());
}

TEST(RecentFiles, AHandEditedListIsCleanedUp) {
  CTempFolder folder;
  const std::string ns = WideToUTF8(KOV_XML_NAMESPACE);
  std::string items;
  for (int i = 0; i < 14; ++i) items += "<kov:RecentFile kov:Path=\"/m/" + std::to_string(i % 12) + ".flv\"/>";
  WriteWholeFile(folder.File("s.xml"),
                 "<kov:QuillonSettings xmlns:kov=\"" + ns + "\" kov:DisplayEventsLog=\"True\" kov:OriginalAspectRatio=\"False\">"
                 "<kov:RecentFiles><kov:RecentFile/><kov:RecentFile kov:Path=\"\"/><kov:Other kov:Path=\"/x.flv\"/>" +
                     items + "</kov:RecentFiles></kov:QuillonSettings>");
  PlayerOptions options;
  RecentFileList read;
  EXPECT_TRUE(LoadSettings(folder.WideFile("s.xml"), options, nullptr, &read));
  ASSERT_EQ(read.size(), kMaxRecentFiles);
  EXPECT_EQ(read.front(), u"/m/0.flv");
  EXPECT_EQ(read.back(), u"/m/9.flv");
}
