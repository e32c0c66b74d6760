// The event history: texts of an entry, the container operations, reading event log files,
// the choice of the log for a recording, and reading while the agent loads.
#include "app/recording/eventhistory.h"
#include "events_test_util.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

namespace {

using namespace events_test;

// Builds an event from a type, an integer value, a real value and a name. Every other field keeps
// its default.
SCaptureDeviceEvent Event(int32_t type, int32_t value = 0, double real = 0.0, const char16_t* name = u"") {
  SCaptureDeviceEvent e;
  e.m_iType = type;
  e.m_iValue = value;
  e.m_dRealValue = real;
  e.m_wsName = name;
  return e;
}

TEST(EventTexts, ValueTextByType) {
  const struct {
    SCaptureDeviceEvent event;
    const char16_t* text;
  } cases[] = {
      {Event(1, 5), u"Yes"},         {Event(1, 0), u"No"},          {Event(58, -1), u"Yes"},
      {Event(74, 0), u"No"},         {Event(33, 1), u"Yes"},        {Event(3, 1), u"Enable"},
      {Event(75, 0), u"Disable"},    {Event(48, 2), u"Enable"},     {Event(5, 1), u"Open"},
      {Event(67, 0), u"Close"},      {Event(52, 9), u"Open"},       {Event(84, 1, 0, u"Tür"), u"Tür"},
      {Event(28, 1, 0, u"cam"), u"cam"}, {Event(72, 1, 0, u"lost"), u"lost"},
      {Event(25, 7), u""},           {Event(26, 7), u""},           {Event(83, 7), u""},
      {Event(16, 7), u""},           {Event(10, 0), u"1"},          {Event(10, INT_MAX), u"2147483648"},
      {Event(20, 0, 0.4567), u"45.7%"}, {Event(22, 9, 0.05), u"5.0%"}, {Event(20, 0, -0.001), u"-0.1%"},
      {Event(2, -17), u"-17"},       {Event(41, 300), u"300"},      {Event(81, 72), u"72"},
      {Event(0, 12), u"12"},         {Event(99, 3), u"3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.m_iType);
    EXPECT_EQ(EventValueText(c.event), c.text);
  }
  // Only codes 1..84 have names; 0 and 85 both give "Unknown".
  EXPECT_EQ(EventTypeText(20), u"Minimal Partial Battery Power Change");
  EXPECT_EQ(EventTypeText(0), u"Unknown");
  EXPECT_EQ(EventTypeText(85), u"Unknown");
}

// One entry with a known time and fields checks every text. The sequence starts at 1, the time has
// the form yyyy/mm/dd hh:mm:ss, and the channel is the index plus one.
TEST(EventHistory, EntriesTextsAndRange) {
  EventHistory history;
  SCaptureDeviceEvent battery = Event(20, 0, 0.4567);
  battery.m_iDeviceID = 7;
  battery.m_iIndex = INT_MAX;  // channel text must not overflow
  battery.m_wsComment = u"low";
  const SDateTime when{2026, 3, 15, 10, 0, 3};
  history.AddEntry(LocalDateTimeToFileTime(when), battery);

  SEventEntryTexts texts;
  ASSERT_TRUE(history.GetEntryTexts(0, texts));
  EXPECT_EQ(texts.iSequence, 1);
  EXPECT_EQ(texts.wsTime, u"2026/03/15 10:00:03");
  EXPECT_EQ(texts.wsType, u"Minimal Partial Battery Power Change");
  EXPECT_EQ(texts.wsDevice, u"7");
  EXPECT_EQ(texts.wsChannel, u"2147483648");
  EXPECT_EQ(texts.wsValue, u"45.7%");
  EXPECT_EQ(texts.wsComment, u"low");

  EventHistoryEntry entry;
  // With one entry, every index other than 0 is outside the range, the int32 extremes included.
  // Both getters return false for them.
  for (int32_t outside : {-1, 1, INT_MAX, INT_MIN}) {
    EXPECT_FALSE(history.GetEntry(outside, entry)) << outside;
    EXPECT_FALSE(history.GetEntryTexts(outside, texts)) << outside;
  }
}

// Sequence numbers are given at AddEntry, 1 to 6 here. KeepOnlyDevice removes the other devices
// but keeps the survivors in order with their own numbers, 1, 3 and 5.
TEST(EventHistory, ClearKeepsTheSequenceAndKeepOnlyDeviceKeepsOrder) {
  EventHistory history;
  const int32_t devices[] = {7, 8, 7, 9, 7, 8};
  for (int32_t d : devices) {
    SCaptureDeviceEvent e = Event(25);
    e.m_iDeviceID = d;
    history.AddEntry(0, e);
  }
  EXPECT_EQ(history.Count(), 6);
  EXPECT_EQ(history.CountForDevice(8), 2);
  const int32_t sevens = history.CountForDevice(7);
  history.KeepOnlyDevice(7);
  EXPECT_EQ(history.Count(), sevens);
  EventHistoryEntry entry;
  int32_t expectedSequence[] = {1, 3, 5};
  for (int32_t i = 0; i < history.Count(); ++i) {
    ASSERT_TRUE(history.GetEntry(i, entry));
    EXPECT_EQ(entry.m_iSequence, expectedSequence[i]);
    EXPECT_EQ(entry.m_event.m_iDeviceID, 7);
  }
  // Clear empties the list but not the counter, so the seventh entry added is numbered 7.
  history.Clear();
  EXPECT_EQ(history.Count(), 0);
  history.AddEntry(0, Event(25));
  ASSERT_TRUE(history.GetEntry(0, entry));
  EXPECT_EQ(entry.m_iSequence, 7) << "Clear keeps the sequence counter";
}

// Writes each file into a temporary folder. Write returns the path as the folder string followed
// by the name, the form the loaders take.
class EventLogFile : public ::testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& bytes) {
    WriteBytes(m_folder.Dir() / name, bytes);
    return m_folder.Folder() + UTF8ToWide(name);
  }
  CTempFolder m_folder;
};

TEST_F(EventLogFile, ReadsLinesUntilOneIsTooLong) {
  const std::string a = EventLine("2026/03/15 10:00:01", "Device Connected", 7);
  const std::string b = EventLine("2026/03/15 10:00:02", "Zone Exit", 7, " kov:Index=\"4\"");
  // Exactly 1000 bytes is still a line; 1001 ends the reading.
  const std::string prefix =
      "2026/03/15 10:00:03 <kov:CaptureDeviceEvent xmlns:kov=\"urn:quillon:kov\" kov:Type=\"User Event\" "
      "kov:DeviceID=\"7\" kov:Name=\"";
  // The prefix, the run of x and the closing three bytes make exactly 1000 bytes. tooLong has one
  // more x, giving 1001.
  const std::string exact = prefix + std::string(1000 - prefix.size() - 3, 'x') + "\"/>";
  ASSERT_EQ(exact.size(), 1000u);
  const std::string tooLong = prefix + std::string(1000 - prefix.size() - 2, 'x') + "\"/>";
  const std::string path8 = "2026/03/15 10:00:09 ";

  struct Case {
    const char* label;
    std::string content;
    int32_t count;
  };
  // Only CR LF ends a line. In "LF alone" the joined text counts as one line and yields one entry.
  // In "1001 bytes stop" reading ends at the long line, so b is never read. A last line without CR
  // LF is still read, and an empty file loads as success with no entries.
  const Case cases[] = {
      {"two lines", a + "\r\n" + b + "\r\n", 2},
      {"bad lines skipped", a + "\r\nnot an event line at all\r\n\r\n" + path8 + "\r\n" + b + "\r\n", 3},
      {"LF alone does not end a line", a + "\n" + b + "\r\n", 1},
      {"1000 bytes read", a + "\r\n" + exact + "\r\n" + b + "\r\n", 3},
      {"1001 bytes stop", a + "\r\n" + tooLong + "\r\n" + b + "\r\n", 1},
      {"last line without CR LF", a + "\r\n" + b, 2},
      {"empty file", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EventHistory history;
    // Each case uses a fresh history. LoadedCount must match Count, and sequence numbers run 1..n
    // from the file's first line.
    ASSERT_TRUE(history.LoadEventLogFile(Write("log.txt", c.content)));
    EXPECT_EQ(history.Count(), c.count);
    EXPECT_EQ(history.LoadedCount(), c.count);
    for (int32_t i = 0; i < history.Count(); ++i) {
      EventHistoryEntry entry;
      ASSERT_TRUE(history.GetEntry(i, entry));
      EXPECT_EQ(entry.m_iSequence, i + 1);
    }
  }
}

// Five entries are numbered 1..5 first. Loading replaces them and numbers the file's entries from
// 1 again. A missing file makes LoadEventLogFile return false and leaves the loaded two entries as
// they were. The next AddEntry then continues at 3.
TEST_F(EventLogFile, LoadingRestartsTheSequenceAndAMissingFileChangesNothing) {
  EventHistory history;
  for (int i = 0; i < 5; ++i) history.AddEntry(0, Event(25));
  const std::string line = EventLine("2026/03/15 10:00:01", "Device Connected", 7) + "\r\n";
  ASSERT_TRUE(history.LoadEventLogFile(Write("a.txt", line + line)));
  EventHistoryEntry entry;
  ASSERT_TRUE(history.GetEntry(1, entry));
  EXPECT_EQ(entry.m_iSequence, 2);
  EXPECT_FALSE(history.LoadEventLogFile(m_folder.Folder() + u"missing.txt"));
  EXPECT_EQ(history.Count(), 2);
  history.AddEntry(0, Event(26));
  ASSERT_TRUE(history.GetEntry(2, entry));
  EXPECT_EQ(entry.m_iSequence, 3);
}

// Prefixes are matched at the start of the name and with case. Only DeviceEvents_ carries a device
// number, read as decimal, so 0012 gives 12 and an empty number gives 0. EventsLog_ and
// ServerEvents give 0 even when digits follow.
TEST(EventLogFileName, PrefixesAndDeviceNumber) {
  const struct {
    const char16_t* name;
    bool log;
    int32_t device;
  } cases[] = {
      {u"DeviceEvents_12.txt", true, 12},  {u"DeviceEvents_0012.txt", true, 12},
      {u"DeviceEvents_.txt", true, 0},     {u"EventsLog_2026.txt", true, 0},
      {u"ServerEvents.txt", true, 0},      {u"ServerEvents_12.txt", true, 0},
      {u"deviceevents_12.txt", false, 0},  {u"notes.txt", false, 0},
      {u"XDeviceEvents_12.txt", false, 0},
  };
  for (const auto& c : cases) {
    // The -5 start value shows that the call writes the device for names it accepts. For rejected
    // names the device is not checked.
    int32_t device = -5;
    EXPECT_EQ(ParseEventLogFileName(c.name, device), c.log) << WideToUTF8(c.name);
    if (c.log) {
      EXPECT_EQ(device, c.device) << WideToUTF8(c.name);
    }
  }
}

// A folder of candidate logs: LoadRecordingEvents must pick by the device's event count.
class RecordingEvents : public EventLogFile {
 protected:
  // n events of `device`, at seconds 1..n.
  static std::string Events(int32_t device, int n, const char* type = "Device Connected") {
    // Minutes are i / 60 and seconds i % 60, so n up to a few thousand keeps the two-digit fields.
    std::string s;
    for (int i = 1; i <= n; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "2026/03/15 10:%02d:%02d", i / 60, i % 60);
      s += EventLine(time, type, device) + "\r\n";
    }
    return s;
  }
  std::vector<int32_t> Devices(const EventHistory& history) {
    std::vector<int32_t> devices;
    EventHistoryEntry entry;
    // Walks GetEntry from index 0 until it fails, collecting each entry's device.
    for (int32_t i = 0; history.GetEntry(i, entry); ++i) devices.push_back(entry.m_event.m_iDeviceID);
    return devices;
  }
};

// For device 7, DeviceEvents_12 is skipped because it names device 12, even though it holds ten
// events of device 7. notes.txt and the .dat file are not log files. ServerEvents, with 4 of
// device 7, beats EventsLog_a with 3. Only the chosen file's events of that device are kept, so
// the 9-line EventsLog_a yields 2 for device 12.
TEST_F(RecordingEvents, DeviceFilesBelongToTheirDeviceOthersToEvery) {
  Write("DeviceEvents_12.txt", Events(7, 10) + Events(12, 1));
  Write("EventsLog_a.txt", Events(7, 3) + Events(12, 2) + Events(8, 4));
  Write("ServerEvents.txt", Events(7, 4));
  Write("notes.txt", Events(7, 20));
  Write("DeviceEvents_7.dat", Events(7, 30));

  EventHistory history;
  LoadRecordingEvents(m_folder.Folder(), 7, history);
  EXPECT_EQ(history.Count(), 4) << "ServerEvents has the most of device 7 among its files";
  EXPECT_EQ(Devices(history), std::vector<int32_t>(4, 7));

  LoadRecordingEvents(m_folder.Folder(), 12, history);
  EXPECT_EQ(history.Count(), 2) << "EventsLog_a: two of device 12 beat one";

  LoadRecordingEvents(m_folder.Folder(), 8, history);
  EXPECT_EQ(history.Count(), 4);

  // When no file has events of the device the history ends empty. Devices 0 and -1 also clear the
  // entry added just before.
  LoadRecordingEvents(m_folder.Folder(), 9, history);
  EXPECT_EQ(history.Count(), 0) << "no events of device 9 anywhere";
  for (int32_t device : {0, -1}) {
    history.AddEntry(0, Event(25));
    LoadRecordingEvents(m_folder.Folder(), device, history);
    EXPECT_EQ(history.Count(), 0) << device;
  }
}

// All three files hold three events of device 7. The expected file is whichever
// ListFilesByExtension lists first, and the first entry's type shows which file was loaded.
TEST_F(RecordingEvents, OnATieTheFirstListedStays) {
  // Same count of device 7, told apart by their event type.
  Write("EventsLog_1.txt", Events(7, 3, "Device Connected"));
  Write("EventsLog_2.txt", Events(7, 3, "Device Disconnected"));
  Write("ServerEvents.txt", Events(7, 3, "Machine Restart"));
  std::vector<std::u16string> listed;
  ASSERT_EQ(ListFilesByExtension(m_folder.Folder(), u".txt", listed), 3);
  EventHistory first;
  ASSERT_TRUE(first.LoadEventLogFile(m_folder.Folder() + listed.front()));
  EventHistoryEntry expected, got;
  ASSERT_TRUE(first.GetEntry(0, expected));

  EventHistory history;
  LoadRecordingEvents(m_folder.Folder(), 7, history);
  ASSERT_EQ(history.Count(), 3);
  ASSERT_TRUE(history.GetEntry(0, got));
  EXPECT_EQ(got.m_event.m_iType, expected.m_event.m_iType) << "chose " << WideToUTF8(listed.front());
}

// An empty folder and a folder that does not exist both clear what the history held.
TEST_F(RecordingEvents, EmptyFolderOrMissingFolderGivesNoEvents) {
  EventHistory history;
  history.AddEntry(0, Event(25));
  LoadRecordingEvents(m_folder.Folder(), 7, history);
  EXPECT_EQ(history.Count(), 0);
  history.AddEntry(0, Event(25));
  LoadRecordingEvents(m_folder.Folder() + u"nowhere/", 7, history);
  EXPECT_EQ(history.Count(), 0);
}

// The window reads entries while the agent loads: every read sees a whole list.
TEST_F(RecordingEvents, ReadersDuringLoadsSeeWholeLists) {
  Write("DeviceEvents_7.txt", Events(7, 300));
  Write("EventsLog_x.txt", Events(7, 100) + Events(8, 100));
  EventHistory history;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const int32_t n = history.Count();
      if (n != 0 && n != 300) ++bad;
      SEventEntryTexts texts;
      if (history.GetEntryTexts(n > 0 ? n - 1 : 0, texts) && texts.wsDevice != u"7") ++bad;
    }
  });
  for (int i = 0; i < 20; ++i) LoadRecordingEvents(m_folder.Folder(), 7, history);
  stop.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(history.Count(), 300);
}

}  // namespace
