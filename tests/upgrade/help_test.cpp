// The Help commands: Website, Email Support and Diagnostic Information, each asking a
// stand-in xdg-open to open what it made. Diagnostic Information is also given the damage
// report of the open recording, as the shell makes it with the recording tools.
#include "app/upgrade/help.h"

#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "app/tools/damagereport.h"
#include "foundation/textutil.h"
#include "foundation/threads.h"
#include "upgrade/testdesktop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

using namespace upgrade_test;

// Converts UTF-16 paths and texts to UTF-8 for std::string comparisons and trace labels.
std::string Narrow(const std::u16string& ws) { return WideToUTF8(std::u16string_view(ws)); }

TEST(HelpCommands, WebsiteAddressFollowsTheBrandingRules) {
  unsetenv("QUILLON_WEBSITE_URL");
  const struct {
    std::optional<std::u16string> branding;
    std::u16string address;
  } cases[] = {
      {std::nullopt, kDefaultWebsiteURL},             // no branding document
      {u"", u""},                                     // present but empty: nothing to open
      {u"www.kov.example", u"http://www.kov.example"},
      {u"http://www.kov.example/x", u"http://www.kov.example/x"},
      {u"https://www.kov.example/x", u"https://www.kov.example/x"},  // kept: no host "https"
      {u"HTTP://www.kov.example", u"http://HTTP://www.kov.example"}, // the comparison is exact
      {u"http:/", u"http://http:/"},                  // shorter than the prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branding ? Narrow(*c.branding) : "(absent)");
    EXPECT_EQ(WebsiteAddress(c.branding), c.address);
  }
  // With branding absent, QUILLON_WEBSITE_URL replaces the default address.
  setenv("QUILLON_WEBSITE_URL", "https://elsewhere.example/", 1);
  EXPECT_EQ(WebsiteAddress(std::nullopt), u"https://elsewhere.example/");
  unsetenv("QUILLON_WEBSITE_URL");
}

TEST(HelpCommands, SupportLinkIsAMailtoLink) {
  unsetenv("QUILLON_SUPPORT_EMAIL");
  // Absent and empty addresses both fall back to the default, unlike the website, where empty
  // means nothing to open.
  const std::u16string fallback = std::u16string(u"mailto:") + kDefaultSupportEmail;
  EXPECT_EQ(SupportMailLink(std::nullopt), fallback);
  EXPECT_EQ(SupportMailLink(u""), fallback);
  EXPECT_EQ(SupportMailLink(u"help@kov.example"), u"mailto:help@kov.example");
}

TEST(HelpCommands, WebsiteAndEmailAskTheDesktop) {
  unsetenv("QUILLON_WEBSITE_URL");
  unsetenv("QUILLON_SUPPORT_EMAIL");
  CDesktopStandIn desktop;
  // Returns false and opens nothing, so the count of opened entries below starts at 1.
  EXPECT_FALSE(OnWebsite(u""));  // nothing happens for an empty branding address
  ASSERT_TRUE(OnWebsite(u"www.kov.example/support"));
  ASSERT_TRUE(desktop.WaitForOpened(1));
  ASSERT_TRUE(OnEmailSupport(u"help@kov.example"));
  ASSERT_TRUE(desktop.WaitForOpened(2));
  ASSERT_TRUE(OnWebsite(std::nullopt));
  ASSERT_TRUE(desktop.WaitForOpened(3));
  ASSERT_TRUE(OnEmailSupport(std::nullopt));
  ASSERT_TRUE(desktop.WaitForOpened(4));

  std::vector<std::string> targets;
  // Keeps only the target before '|' in each desktop log line.
  for (const std::string& line : desktop.Opened()) targets.push_back(line.substr(0, line.find('|')));
  std::sort(targets.begin(), targets.end());  // the four run on their own and may log in any order
  std::vector<std::string> expected = {"http://www.kov.example/support", "mailto:help@kov.example",
                                       Narrow(kDefaultWebsiteURL), "mailto:" + Narrow(kDefaultSupportEmail)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(targets, expected);
}

// A thread that stands in a stage frame of its own until told to end.
class CParkedThread : public CSimpleThread {
 public:
  explicit CParkedThread(const char* pszLabel) : m_pszLabel(pszLabel) {}
  // Opens a stage frame with one attached int, signals m_parked, then blocks until m_end, so the
  // report sees the frame and value while the thread waits.
  uint32_t ThreadMain(void*) override {
    CExVarsFrame frame(m_pszLabel);
    // The report prints this value grouped, as "4,711", which the test searches for.
    int iParkedCount = 4711;
    EXV_ATTACH(frame, iParkedCount, evtInt);
    m_parked.Set();
    m_end.Wait(-1);
    return 0;
  }
  // m_parked is set once the frame is in place; the test sets m_end to let the thread return.
  CEvent m_parked;
  CEvent m_end;

 private:
  const char* m_pszLabel;
};

TEST(HelpCommands, DiagnosticInformationWritesEveryThreadAndOpensTheReport) {
  CDesktopStandIn desktop;
  CParkedThread agent("PA::Wait"), audio("AP::Wait");
  ThreadId agentId = kNoThreadId, audioId = kNoThreadId;
  ASSERT_TRUE(agent.Create("Playback Agent", nullptr, &agentId));
  ASSERT_TRUE(audio.Create("Audio Player", nullptr, &audioId));
  // Both frames must exist before the report is made, or it could miss them.
  ASSERT_TRUE(agent.m_parked.Wait(60000));
  ASSERT_TRUE(audio.m_parked.Wait(60000));

  // The times taken before and after the call bound the timestamp in the report's file name.
  const SDateTime before = NowLocalDateTime();
  std::u16string reportPath;
  const bool ok = OnDiagnosticInformation(&reportPath);
  const SDateTime after = NowLocalDateTime();
  // The threads are released and joined before any ASSERT, so a failed check cannot leave them
  // blocked.
  agent.m_end.Set();
  audio.m_end.Set();
  agent.Wait(-1);
  audio.Wait(-1);
  ASSERT_TRUE(ok);

  const fs::path path = Narrow(reportPath);
  const fs::path folder = desktop.DataHome() / "KOV" / "AV Player Diagnostics";
  EXPECT_EQ(path.parent_path(), folder);
  const std::string name = path.filename().string();
  std::smatch m;
  // The file name carries the local time to the second, as
  // Information_Report_YYYY_MM_DD_HH_MM_SS.txt.
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(Information_Report_(\d{4})_(\d\d)_(\d\d)_(\d\d)_(\d\d)_(\d\d)\.txt)")))
      << name;
  const SDateTime stamp{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])};
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);

  const std::string report = ReadFile(path);
  EXPECT_NE(report.find("Application Threads ("), std::string::npos) << report;
  for (const auto& [id, threadName, label] :
       {std::tuple{agentId, "Playback Agent", "PA::Wait"}, std::tuple{audioId, "Audio Player", "AP::Wait"},
        std::tuple{GetCurrentThreadId(), "", "MF::ODI"}}) {
    SCOPED_TRACE(label);
    // Each thread's header is "Thread <id>" ending in CR LF.
    EXPECT_NE(report.find("Thread " + std::to_string(id) + "\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find(label), std::string::npos) << report;
    EXPECT_NE(report.find(threadName), std::string::npos);
  }
  EXPECT_NE(report.find("4,711"), std::string::npos) << report;

  // Without a damage report argument, the report has no recording section.
  EXPECT_EQ(report.find(kOpenRecordingHeading), std::string::npos) << "no recording section was asked for";

  ASSERT_TRUE(desktop.WaitForOpened(1));
  // The desktop log line is the opened report, then '|', then its folder.
  EXPECT_EQ(desktop.Opened()[0], path.string() + "|" + folder.string());
}

// A recording whose H.264 stream has pictures but no parameter sets: the player cannot
// decode it, and its damage report says why.
std::string WriteRecordingWithoutParameterSets(const fs::path& folder) {
  const fs::path base = folder / "10_00_00_2001_1";
  std::string media;
  for (int i = 0; i < 4; ++i) {
    // Four Annex B start codes, each followed by a slice NAL header byte (0x65, an IDR slice,
    // first, then 0x41) and 200 filler bytes; no SPS or PPS ever comes first. That gives 4 × (4 +
    // 1 + 200) = 820 bytes, the size the report names.
    media += std::string("\0\0\0\1", 4) + char(i == 0 ? 0x65 : 0x41);
    for (int b = 0; b < 200; ++b) media += char(0x40 + b % 50);
  }
  std::ofstream(base.string() + ".h264", std::ios::binary) << media;
  // The description and .sig files share the base name with the media; the .h264 path is what
  // SetRecordingPath is given.
  std::ofstream(base.string() + ".mfd", std::ios::binary)
      << "<?xml version=\"1.0\"?><kov:MediaFileDescription xmlns:kov=\"urn:quillon:kov\">"
         "<kov:DeviceID>2001</kov:DeviceID><kov:StartingTime>2026/03/15 10:00:00</kov:StartingTime>"
         "<kov:MediaFileType>Video File</kov:MediaFileType></kov:MediaFileDescription>";
  std::ofstream(base.string() + ".sig", std::ios::binary) << "1:2";
  return base.string() + ".h264";
}

// The shell hands the damage report of the open recording (from the recording tools) to the
// Diagnostic Information command, which writes it after the threads' report.
TEST(HelpCommands, DiagnosticInformationEndsWithTheOpenRecordingsDamageReport) {
  CDesktopStandIn desktop;
  CScratchFolder scratch("damaged");
  const std::string media = WriteRecordingWithoutParameterSets(scratch.Path());
  // open is given the recording and none stays empty, which yields kNoOpenRecordingLine.
  CRecordingState open, none;
  ASSERT_TRUE(SetRecordingPath(open, UTF8ToWide(media)));

  const struct {
    const char* name;
    const CRecordingState& state;
    std::vector<std::string> lines;  // in this order after the heading, each ended by CR LF
  } cases[] = {
      {"damaged recording open", open,
       {"Damage report for " + media, "media: h264, 820 bytes",
        "  missing parameter sets: no sequence and picture parameter sets before the first picture"}},
      {"no recording open", none, {kNoOpenRecordingLine}},
  };
  int opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string reportPath;
    // DamageReportForRecording builds the section text from the state, and OnDiagnosticInformation
    // writes it after the threads' report.
    ASSERT_TRUE(OnDiagnosticInformation(&reportPath, DamageReportForRecording(c.state)));
    // The same desktop logs both cases, so the expected count of opened entries keeps rising.
    ASSERT_TRUE(desktop.WaitForOpened(++opened));
    const std::string report = ReadFile(Narrow(reportPath));

    const size_t threads = report.find("Application Threads (");
    const size_t ownFrame = report.find("MF::ODI");
    // The heading must stand on a line of its own, with CR LF on both sides.
    const size_t heading = report.find(std::string("\r\n") + kOpenRecordingHeading + "\r\n");
    ASSERT_NE(threads, std::string::npos) << report;
    ASSERT_NE(ownFrame, std::string::npos) << report;
    ASSERT_NE(heading, std::string::npos) << report;
    EXPECT_LT(ownFrame, heading) << "the threads' report comes first";
    // Each line is searched from the end of the previous one, which enforces their order after the
    // heading.
    size_t at = heading;
    for (const std::string& line : c.lines) {
      const size_t found = report.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << report;
      const size_t end = report.find('\n', found);
      ASSERT_NE(end, std::string::npos);
      // The character before each '\n' must be '\r'.
      EXPECT_EQ(report[end - 1], '\r') << "CR LF line ends throughout";
      at = end;
    }
    EXPECT_EQ(report.compare(report.size() - 2, 2, "\r\n"), 0) << "the file ends with a whole line";
  }
}

}  // namespace
