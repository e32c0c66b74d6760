// The library's inner pieces: the frame report writer at its limits, crash report paths
// and the mail address.
#include "foundation/stagevars.h"
#include "statereport/corvane.h"
#include "common/capturelogger.h"
#include "statereport/crashfiles.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Fills a buffer of iCapacity + 8 bytes with '#', so a write past iCapacity changes the sentinel
// at index iCapacity. Negative capacities are sized as zero but passed through unchanged. Only the
// n bytes the writer reports are returned.
std::string Report(SExVarsFrame* pFrame, int iCapacity) {
  std::string buffer(static_cast<size_t>(iCapacity > 0 ? iCapacity : 0) + 8, '#');
  int n = WriteExVarsReport(pFrame, buffer.data(), iCapacity);
  EXPECT_EQ(buffer[static_cast<size_t>(iCapacity > 0 ? iCapacity : 0)], '#') << "wrote past the capacity";
  return buffer.substr(0, static_cast<size_t>(n));
}

// The fixture gives each test a readable page followed by a protected one. Pointers built from
// Unreadable() let the writer be checked against data it cannot read, without a crash.
class ReportWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two pages: the first readable, the second not, to place data at the edge.
    m_p = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(m_p, MAP_FAILED);
    // Every byte from m_p + 4096 onward faults on access, while m_p + 4093 to m_p + 4095 stay
    // readable.
    ASSERT_EQ(mprotect(m_p + 4096, 4096, PROT_NONE), 0);
  }
  void TearDown() override {
    munmap(m_p, 8192);
    // Runs after the test body's frames are out of scope, releasing this thread's stage storage
    // before the next test.
    FreeThreadExVarsStorage();
  }
  char* Unreadable() { return m_p + 4096; }
  char* m_p = nullptr;
};

TEST_F(ReportWriter, TenBytesOrLessWriteNothing) {
  CExVarsFrame frame("A::B");
  // Capacities of ten bytes or less give an empty report even though "A::B\r\n" would fit. At 11,
  // 4 + 2 = 6 is less than what remains, so the line is written.
  for (int cap : {-1, 0, 1, 10}) EXPECT_EQ(Report(frame.Frame(), cap), "") << cap;
  EXPECT_EQ(Report(frame.Frame(), 11), "A::B\r\n");
  // The label needs its length + 2 to be less than what remains.
  CExVarsFrame longer("ABCDEFGHI");
  // "ABCDEFGHI" needs 9 + 2 = 11 to be less than what remains: 11 is not less than 11, but it is
  // less than 12.
  EXPECT_EQ(Report(longer.Frame(), 11), "");
  EXPECT_EQ(Report(longer.Frame(), 12), "ABCDEFGHI\r\n");
}

TEST_F(ReportWriter, OwnFrameIsNotInTheOutput) {
  CExVarsFrame frame("A::B");
  // The writer pushes "::WSR" on this thread while it runs; it starts from its argument.
  EXPECT_EQ(Report(*GetAllocExVarsStorage(), 100), "A::B\r\n");
  // After the call the cell points at the test's frame again, so the writer's own frame was popped
  // before it returned.
  EXPECT_EQ(*GetAllocExVarsStorage(), frame.Frame());
}

TEST_F(ReportWriter, NarrowStringStopsWhenFewerThan15BytesRemain) {
  const char* szLong = "abcdefghijklmnopqrstuvwxyz";
  CExVarsFrame frame("F");
  EXV_ATTACH(frame, szLong, evtString);
  // "F" + " szLong=" = 9 bytes; 40 - 9 = 31 remain: '"' leaves 30, so 16 characters are
  // copied (down to 14 remaining), then the closing quote.
  EXPECT_EQ(Report(frame.Frame(), 40), "F szLong=\"abcdefghijklmnop\"\r\n");
  // A string that ends in unreadable memory stops there, the quote is still written.
  char* edge = Unreadable() - 3;
  // The three bytes sit just before the protected page with no terminator after them, so the copy
  // must stop at the page boundary.
  std::memcpy(edge, "xyz", 3);
  const char* szEdge = edge;
  CExVarsFrame second("G");
  EXV_ATTACH(second, szEdge, evtString);
  // "G" was pushed after "F", so it comes first. With 100 bytes, the long string also fits whole
  // this time.
  EXPECT_EQ(Report(second.Frame(), 100), "G szEdge=\"xyz\"\r\nF szLong=\"abcdefghijklmnopqrstuvwxyz\"\r\n");
}

TEST_F(ReportWriter, WideStringTooLongForTheRestIsLeftOut) {
  const char16_t* wszPath = u"/media/clip.h264";  // 16 units
  CExVarsFrame frame("F");
  EXV_ATTACH(frame, wszPath, evtWString);
  // After "F wszPath=" (10 bytes): 16 + 15 must be less than what remains.
  EXPECT_EQ(Report(frame.Frame(), 10 + 32 + 2), "F wszPath=\"/media/clip.h264\"\r\n");
  // At 41, 31 bytes remain after the name and 16 + 15 = 31 is not less. The value is dropped, but
  // the name and the line end stay.
  EXPECT_EQ(Report(frame.Frame(), 10 + 31), "F wszPath=\r\n");
}

TEST_F(ReportWriter, BinaryNeedsMoreThan40Bytes) {
  uint32_t dwFlags = 1;
  CExVarsFrame frame("F");
  EXV_ATTACH(frame, dwFlags, evtBinary);
  const std::string value = "0b00000000000000000000000000000001";
  EXPECT_EQ(Report(frame.Frame(), 10 + 41), "F dwFlags=" + value + "\r\n");
  // The value is "0b" plus 32 digits. At 51 bytes, 41 remain after "F dwFlags=", which is more
  // than 40; at 50, only 40 remain and the value is dropped.
  EXPECT_EQ(Report(frame.Frame(), 10 + 40), "F dwFlags=\r\n");
}

TEST_F(ReportWriter, VariablesStopWhenTheNameLeavesLessThan15Bytes) {
  int32_t iA = 1, iB = 2;
  CExVarsFrame frame("F");
  EXV_ATTACH(frame, iA, evtInt);
  EXV_ATTACH(frame, iB, evtInt);
  // " iA=1" leaves 30 - 1 - 5 = 24 > 2 + 15 for iB.
  EXPECT_EQ(Report(frame.Frame(), 30), "F iA=1 iB=2\r\n");
  // With 23 bytes: after "F iA=1" 17 remain, and 2 + 15 >= 17 stops the variables.
  EXPECT_EQ(Report(frame.Frame(), 23), "F iA=1\r\n");
}

TEST_F(ReportWriter, UnreadableNameOrValueSkipsOnlyThatVariable) {
  int32_t iA = 1, iC = 3;
  CExVarsFrame frame("F");
  EXV_ATTACH(frame, iA, evtInt);
  SExVar badName, badValue;
  // Attach takes a caller-owned SExVar record, a name pointer, a value address and a type. Here
  // the name lives on the protected page, and in the next call the value does.
  frame.Attach(badName, Unreadable(), &iA, evtInt);
  frame.Attach(badValue, "iB", Unreadable(), evtInt);
  EXV_ATTACH(frame, iC, evtInt);
  // Both bad records leave no text, and the variables on either side of them are still written in
  // attach order.
  EXPECT_EQ(Report(frame.Frame(), 100), "F iA=1 iC=3\r\n");
}

TEST_F(ReportWriter, UnreadableVariableRecordEndsTheFramesVariables) {
  int32_t iA = 1;
  CExVarsFrame outer("O");
  CExVarsFrame frame("F");
  EXV_ATTACH(frame, iA, evtInt);
  // The last record's link now leads onto the protected page. The walk of F's variables ends
  // there, but the outer frame O is still reported.
  frame.Frame()->pLastVar->pNext = reinterpret_cast<SExVar*>(Unreadable());
  EXPECT_EQ(Report(frame.Frame(), 100), "F iA=1\r\nO\r\n");
  // Puts the list end back before the frames are destroyed.
  frame.Frame()->pLastVar->pNext = nullptr;
}

TEST_F(ReportWriter, DamagedFramesEndTheReport) {
  CExVarsFrame outer("O");
  CExVarsFrame frame("F");
  SExVarsFrame* saved = frame.Frame()->pOuterFrame;
  struct SCase {
    const char* pszWhat;
    SExVarsFrame* pOuter;
  };
  const SCase cases[] = {
      {"unreadable frame", reinterpret_cast<SExVarsFrame*>(Unreadable())},
      {"misaligned frame", reinterpret_cast<SExVarsFrame*>(reinterpret_cast<char*>(saved) + 2)},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    frame.Frame()->pOuterFrame = c.pOuter;
    EXPECT_EQ(Report(frame.Frame(), 100), "F\r\n");
  }
  frame.Frame()->pOuterFrame = saved;
  // An unreadable label stops the report at that frame.
  const char* label = outer.Frame()->pszLabel;
  outer.Frame()->pszLabel = Unreadable();
  // With the outer frame's label unreadable, the report keeps F and writes nothing for O.
  EXPECT_EQ(Report(frame.Frame(), 100), "F\r\n");
  outer.Frame()->pszLabel = label;
  EXPECT_EQ(Report(frame.Frame(), 100), "F\r\nO\r\n");
}

TEST_F(ReportWriter, InnermostFrameFollowsInnerLinks) {
  CExVarsFrame base("Win32 Thread Main");
  // With nothing pushed after it, the base frame is its own innermost frame.
  EXPECT_EQ(FindInnermostFrame(base.Frame()), base.Frame());
  CExVarsFrame middle("M");
  CExVarsFrame inner("I");
  EXPECT_EQ(FindInnermostFrame(base.Frame()), inner.Frame());
  inner.Pop();
  // Pop clears middle's inner link, so the search ends at middle.
  EXPECT_EQ(FindInnermostFrame(base.Frame()), middle.Frame());
  // A damaged inner link is not followed.
  middle.Frame()->pInnerFrame = reinterpret_cast<SExVarsFrame*>(Unreadable());
  EXPECT_EQ(FindInnermostFrame(base.Frame()), middle.Frame());
  // Clears the link again before middle is destroyed.
  middle.Frame()->pInnerFrame = nullptr;
}

// ---- crash report files ----

class CrashFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quillon-crash-XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder. m_root holds the result and is
    // removed with all its contents in TearDown.
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_root = dir;
  }
  void TearDown() override { fs::remove_all(m_root); }
  std::string m_root;
};

TEST_F(CrashFiles, MonthNames) {
  EXPECT_STREQ(MonthName(1), "January");
  EXPECT_STREQ(MonthName(12), "December");
  // Any number outside 1 to 12 gives "Undefined", on both sides of the range.
  EXPECT_STREQ(MonthName(0), "Undefined");
  EXPECT_STREQ(MonthName(13), "Undefined");
}

TEST_F(CrashFiles, PathsInTheDatedTree) {
  const SLocalTime t{2026, 12, 7, 14, 5, 9};
  // The path is year, then the two-digit month followed by its name, then the two-digit day, then
  // a file named after hour, minute and second. For example, 14, 5 and 9 become
  // Exception_14_05_09.txt.
  const std::string dated = "/2026/12 December/07/Exception_14_05_09.txt";
  struct SCase {
    const char* pszWhat;
    std::string strRoot;
    std::string strData;
    std::string strExpected;
  };
  const SCase cases[] = {
      {"root folder", m_root + "/reports", "", m_root + "/reports" + dated},
      {"root with a trailing slash", m_root + "/reports/", "", m_root + "/reports" + dated},
      {"root with a trailing backslash", m_root + "/reports\\", "", m_root + "/reports" + dated},
      {"application-data folder", "", m_root + "/data",
       m_root + "/data/KOV/Crash Reports/KOV AV Player" + dated},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    std::string path = BuildCrashReportPath(c.strRoot, c.strData, "KOV AV Player", t, nullptr);
    EXPECT_EQ(path, c.strExpected);
    // Building the path also creates every folder up to the file's parent.
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
  }
  // No folder known: nothing.
  EXPECT_EQ(BuildCrashReportPath("", "", "X", t, nullptr), "");
}

TEST_F(CrashFiles, FolderThatCannotBeMadeIsLoggedAndGivesNoPath) {
  // A file stands where a folder level should be.
  std::ofstream(m_root + "/blocker") << "x";
  CCaptureLogger log(lsError);
  const SLocalTime t{2026, 1, 2, 3, 4, 5};
  EXPECT_EQ(BuildCrashReportPath("", m_root + "/blocker", "App", t, &log), "");
  // The message names the blocker, the first level that cannot be made, not the deeper folder
  // asked for.
  EXPECT_EQ(BuildCrashReportPath(m_root + "/blocker/sub", "", "App", t, &log), "");
  auto entries = log.Entries();
  // One error entry per failed call, each carrying errno 20 and its system text.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].eSeverity, lsError);
  EXPECT_EQ(entries[0].sText, "Error creating directory " + m_root + "/blocker: (20) Not a directory");
  EXPECT_EQ(entries[1].sText, "Error creating directory " + m_root + "/blocker: (20) Not a directory");
  // A logger that does not want errors hears nothing.
  CCaptureLogger quiet(static_cast<ELogSeverity>(4));
  EXPECT_EQ(BuildCrashReportPath("", m_root + "/blocker", "App", t, &quiet), "");
  EXPECT_TRUE(quiet.Entries().empty());
}

TEST_F(CrashFiles, FileHoldsTheTextUnchangedAndIsReplaced) {
  const std::string path = m_root + "/Exception_01_02_03.txt";
  const std::string text = "App 6.5.0.1\r\nfirst\r\n";
  ASSERT_TRUE(WriteCrashReportFile(path, text.data(), text.size()));
  ASSERT_TRUE(WriteCrashReportFile(path, "B\r\n", 3));
  // Binary mode keeps "\r\n" as two bytes for the comparison.
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "B\r\n");
  // The file is not written when its folder does not exist; unlike BuildCrashReportPath, this call
  // makes no folders.
  EXPECT_FALSE(WriteCrashReportFile(m_root + "/missing/x.txt", "x", 1));
}

TEST(MailAddress, ReportIsPercentEncoded) {
  // Space becomes %20, CR and LF become %0D%0A, and bytes at or above 0x80 and '-' each become %XX
  // in uppercase hex. Letters and digits are kept as they are.
  const std::string report = "A b\r\n\xC3\xA9z9-";
  char buffer[8192];
  size_t n = BuildMailAddress(report.data(), report.size(), buffer, sizeof buffer);
  const std::string expected = std::string("mailto:") + kSupportMailAddress +
                               "?subject=crash%20report&body=A%20b%0D%0A%C3%A9z9%2D";
  EXPECT_EQ(std::string(buffer, n), expected);
  // The result is NUL-terminated, and the NUL is not counted in n.
  EXPECT_EQ(buffer[n], '\0');
}

TEST(MailAddress, LongReportIsCutWithRoomForTheNul) {
  const std::string report(10000, ' ');
  char buffer[8192 + 8];
  std::memset(buffer, '#', sizeof buffer);
  // 10000 spaces would need 30000 bytes, so the text is cut. n stays below 8192 to leave room for
  // the NUL, ends on a whole "%20" and lands within four bytes of the size.
  size_t n = BuildMailAddress(report.data(), report.size(), buffer, 8192);
  EXPECT_LT(n, 8192u);
  EXPECT_GE(n, 8192u - 4);
  EXPECT_EQ(buffer[n], '\0');
  // Bytes past the given size are left untouched.
  EXPECT_EQ(buffer[8192], '#');
  EXPECT_EQ(std::string(buffer + n - 3, 3), "%20");
}

}  // namespace
