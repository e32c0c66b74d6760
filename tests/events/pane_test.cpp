// The events pane without a window, on the fixture recordings: opening a recording loads its
// device's events; a click opens the recording that covers the event at the event's second,
// moves within the open one, or finds nothing. The playback agent is a double that records
// the orders it is given; the open recording's state is never changed by a click.
#include "app/shell/eventsmapping.h"
#include "windowmessages.h"
#include "app/recording/description.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "events_test_util.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace events_test;

fs::path FixtureDir() { return fs::path(QUILLON_FIXTURE_DIR); }
std::u16string W(const fs::path& p) { return UTF8ToWide(p.string()); }

struct SPosted {
  uint32_t message;
  int64_t seconds;
  std::string file;  // the file name of the path to open, empty for a move within
  bool operator==(const SPosted&) const = default;
};

// Stands in for the playback agent: keeps what it was asked to do.
struct CAgentDouble {
  std::vector<SPosted> posted;
  SAgentOrders Orders() {
    SAgentOrders orders;
    orders.goToTime = [this](int64_t seconds) {
      posted.push_back({PM_GO_TO_TIME, seconds, {}});
      return true;
    };
    orders.openRecording = [this](const std::u16string& path, int64_t seconds) {
      posted.push_back({PM_OPEN_RECORDING, seconds, fs::path(WideToUTF8(path)).filename().string()});
      return true;
    };
    return orders;
  }
};

std::vector<std::u16string> TypesOf(const EventHistory& history) {
  std::vector<std::u16string> types;
  SEventEntryTexts texts;
  for (int32_t i = 0; history.GetEntryTexts(i, texts); ++i) types.push_back(texts.wsType);
  return types;
}

TEST(EventsPaneLayout, NarrowWindowsShowTheMediaViewAlone) {
  const struct {
    int32_t width;
    SEventsPaneLayout layout;
  } cases[] = {
      {0, {false, 0, 0}},        {-3, {false, 0, 0}},      {499, {false, 499, 0}},
      {500, {true, 250, 250}},   {900, {true, 650, 250}},  {1920, {true, 1670, 250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const SEventsPaneLayout got = ComputeEventsPaneLayout(c.width);
    EXPECT_EQ(got.bShowPane, c.layout.bShowPane);
    EXPECT_EQ(got.iMediaWidth, c.layout.iMediaWidth);
    EXPECT_EQ(got.iPaneWidth, c.layout.iPaneWidth);
  }
}

// Opening a copy of a series recording with the events loader plugged into the opening
// sequence, as the main window does.
TEST(EventsFixtures, OpeningARecordingLoadsItsDevicesEvents) {
  CTempFolder temp;
  for (const auto& entry : fs::directory_iterator(FixtureDir() / "series"))
    fs::copy_file(entry.path(), temp.Dir() / entry.path().filename());
  const struct {
    const char* media;
    std::vector<std::u16string> types;
  } cases[] = {
      {"10_00_02_1005_1.h264",
       {u"Device Connected", u"Zone Entry", u"Video Signal State", u"Minimal Partial Battery Power Change",
        u"User Event"}},
      {"10_00_01_1006_1.h264", {u"Visual Motion Detected", u"Minimal Temperature Change", u"Machine Restart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    CRecordingState state;
    CMediaFileSet files(state);
    EventHistory history;
    int loads = 0;
    files.SetEventsLoader([&](const CRecordingState& opened) {
      ++loads;
      LoadRecordingEvents(opened, history);
    });
    ASSERT_TRUE(SetRecordingPath(state, W(temp.Dir() / c.media)));
    ASSERT_TRUE(files.OpenRecording(nullptr));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(TypesOf(history), c.types);
    EXPECT_EQ(history.CountForDevice(state.m_iDeviceID), history.Count());
  }
}

TEST(EventsFixtures, EveryTypeAndTheBrokenLinesOfTheEdgeCaseLogs) {
  const fs::path folder = FixtureDir() / "event_logs";
  EventHistory history;
  ASSERT_TRUE(history.LoadEventLogFile(W(folder / "DeviceEvents_77.txt")));
  // 84 types, two lines with bad XML (device 0), one unknown type name, the 1000-byte
  // line; the bad times are skipped and nothing after the over-long line is read.
  EXPECT_EQ(history.Count(), 88);
  EXPECT_EQ(history.CountForDevice(77), 86);
  EXPECT_EQ(history.CountForDevice(0), 2);
  SEventEntryTexts texts;
  for (int32_t code = 1; code <= 84; ++code) {
    ASSERT_TRUE(history.GetEntryTexts(code - 1, texts));
    EXPECT_EQ(texts.wsType, EventTypeText(code)) << code;
  }
  ASSERT_TRUE(history.GetEntryTexts(19, texts));  // type 20, real value 0.125
  EXPECT_EQ(texts.wsValue, u"12.5%");
  ASSERT_TRUE(history.GetEntryTexts(22, texts));  // type 23, group A: the name, unescaped
  EXPECT_EQ(texts.wsValue, u"Kamera Süd 北 & <Tor>");
  ASSERT_TRUE(history.GetEntryTexts(86, texts));
  EXPECT_EQ(texts.wsType, u"Unknown");
  ASSERT_TRUE(history.GetEntryTexts(87, texts));
  EXPECT_EQ(texts.wsTime, u"2026/03/15 11:30:04");

  // DeviceEvents_12 has 100 events of device 77 but is not device 77's file.
  LoadRecordingEvents(W(folder) + u"/", 77, history);
  EXPECT_EQ(history.Count(), 86);
  LoadRecordingEvents(W(folder) + u"/", 12, history);
  EXPECT_EQ(history.Count(), 1);
}

class EventClick : public ::testing::Test {
 protected:
  void SetUp() override {
    m_series = FixtureDir() / "series";
    uint64_t created = 0, written = 0;
    ASSERT_TRUE(GetFileTimes(W(m_series / "10_00_00_1005_1.mif"), &created, nullptr, &written));
    if (created == written) GTEST_SKIP() << "the file system keeps no creation times";
  }
  // The open recording as the agent leaves it: path split, description read.
  void Open(const char* media) {
    ASSERT_TRUE(SetRecordingPath(m_state, W(m_series / media)));
    ASSERT_EQ(LoadRecordingDescription(m_state, m_state.m_wsBasePath), eldWithChannels);
    LoadRecordingEvents(m_state, m_history);
  }
  fs::path m_series;
  CRecordingState m_state;
  EventHistory m_history;
  CAgentDouble m_agent;
};

TEST_F(EventClick, OpensMovesWithinOrFindsNothing) {
  // Device 1005's rows: 10:00:01, 10:00:02, 10:00:03, 10:00:05, 10:00:09. Its recordings
  // span 10:00:00-02, 02-04, 04-06.
  struct Case {
    const char* label;
    int32_t row;
    EEventClickResult result;
    std::vector<SPosted> posted;
  };
  const Case cases[] = {
      {"inside the open one", 0, EEventClickResult::MovedWithin, {{PM_GO_TO_TIME, 1, ""}}},
      {"on a boundary", 1, EEventClickResult::MediaNotFound, {}},
      {"inside the second", 2, EEventClickResult::OpenedRecording, {{PM_OPEN_RECORDING, 1, "10_00_02_1005_1.h264"}}},
      {"inside the third", 3, EEventClickResult::OpenedRecording, {{PM_OPEN_RECORDING, 1, "10_00_04_1005_1.h264"}}},
      {"after them all", 4, EEventClickResult::MediaNotFound, {}},
      {"no such row", 5, EEventClickResult::MediaNotFound, {}},
      {"negative row", -1, EEventClickResult::MediaNotFound, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Open("10_00_00_1005_1.h264");
    ASSERT_EQ(m_history.Count(), 5);
    m_agent.posted.clear();
    EXPECT_EQ(OpenRecordingForEvent(m_history, c.row, m_state, m_agent.Orders()), c.result);
    EXPECT_EQ(m_agent.posted, c.posted);
    // Only the agent changes the open recording's path, when it takes the request.
    EXPECT_EQ(m_state.m_wsFullPath, W(m_series / "10_00_00_1005_1.h264"));
  }
}

TEST_F(EventClick, AnotherDevicesRecordingIsNeverChosen) {
  // Device 1006 recorded 10:00:01-03; its event at 10:00:02 lies inside device 1005's first
  // recording too, which must not be chosen.
  Open("10_00_01_1006_1.h264");
  ASSERT_EQ(m_history.Count(), 3);
  EXPECT_EQ(OpenRecordingForEvent(m_history, 0, m_state, m_agent.Orders()), EEventClickResult::MovedWithin);
  EXPECT_EQ(m_agent.posted, (std::vector<SPosted>{{PM_GO_TO_TIME, 1, ""}}));
  EXPECT_EQ(OpenRecordingForEvent(m_history, 2, m_state, m_agent.Orders()), EEventClickResult::MediaNotFound);
}

}  // namespace
