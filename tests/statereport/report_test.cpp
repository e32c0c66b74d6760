// Linked only to libcorvane.so: frames pushed here come back as report text, byte for byte.
#include "statereport/corvane.h"
#include "statereport/childprocess.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Without the foundation, a program hangs its stage frames from the library's cell itself.
SExVarsFrame** CurrentExVarsCell() noexcept { return GetAllocExVarsStorage(); }

namespace {

// Closes the header and each thread's block in a threads report.
const std::string kSep = "===============\r\n";

// Uses the same sentinel check as the threads helper: a '#' buffer 16 bytes longer than iCapacity,
// checked at index iCapacity.
std::string MainReport(int iCapacity = 4096) {
  std::vector<char> buffer(static_cast<size_t>(iCapacity) + 16, '#');
  int n = WriteMainThreadStateReport(buffer.data(), iCapacity);
  EXPECT_EQ(buffer[static_cast<size_t>(iCapacity)], '#') << "wrote past the capacity";
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string ThreadsReport(int iCapacity = 4096) {
  std::vector<char> buffer(static_cast<size_t>(iCapacity) + 16, '#');
  int n = WriteThreadsStateReport(buffer.data(), iCapacity);
  EXPECT_EQ(buffer[static_cast<size_t>(iCapacity)], '#') << "wrote past the capacity";
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// The thread line shows the id as plain digits, unlike evtInt values, which are grouped with
// commas.
std::string ThreadLine(pid_t tid) { return "Thread " + std::to_string(tid) + "\r\n"; }

// Formats a pointer as "0x" and sixteen uppercase hex digits, the form evtPointer values take.
std::string Hex16(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

class StateReport : public ::testing::Test {
 protected:
  // The app name set here heads every threads report, and this thread becomes the main thread for
  // the main-thread report.
  void SetUp() override {
    SetWin32ExceptionAppName("Report Test");
    SetMainThreadID();
    // A page with no access, used for pointers whose target cannot be read.
    m_pNoAccess = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m_pNoAccess, MAP_FAILED);
  }
  void TearDown() override {
    munmap(m_pNoAccess, 4096);
    FreeThreadExVarsStorage();
  }
  void* m_pNoAccess = nullptr;
};

// Runs first, while no thread of this process has called SetMainThreadID.
TEST(StateReportStart, MainThreadNotSetIsReportedAsIdZero) {
  // Runs in a child, so no earlier SetMainThreadID in the test process affects it. Exit codes 2
  // and 3 tell the two failed checks apart.
  SChildResult r = RunInChild([] {
    char empty[64];
    if (WriteMainThreadStateReport(empty, sizeof empty) != 0) _exit(2);  // no registry yet
    // Allocating this thread's cell creates the registry. From then on, the main-thread report
    // says id 0 was not found instead of writing nothing.
    GetAllocExVarsStorage();
    char buffer[64];
    int n = WriteMainThreadStateReport(buffer, sizeof buffer);
    _exit(std::string(buffer, static_cast<size_t>(n)) == "Main(?) thread ID 0 not found." ? 0 : 3);
  });
  EXPECT_TRUE(r.bExited);
  EXPECT_EQ(r.iExitCode, 0);
}

TEST_F(StateReport, NoRegistryMeansEmptyReports) {
  // Freeing this thread's storage leaves no registry here, so both writers return 0.
  FreeThreadExVarsStorage();
  char buffer[256];
  EXPECT_EQ(WriteThreadsStateReport(buffer, sizeof buffer), 0);
  EXPECT_EQ(WriteMainThreadStateReport(buffer, sizeof buffer), 0);
}

TEST_F(StateReport, EveryVariableTypeHasItsFormat) {
  int32_t iBig = 1234567, iNeg = -1000, iZero = 0, iMin = INT32_MIN;
  uint32_t dwHex = 0xBEEF, uiBig = 4000000000u, dwOther = 0x12AB;
  uint32_t dwBin = 0x80000005u;
  const void* pNull = nullptr;
  const void* pGood = &iBig;
  const void* pBad = m_pNoAccess;
  const char* szNull = nullptr;
  const char* szText = "Playing";
  const char* szBad = static_cast<const char*>(m_pNoAccess);
  bool bTrue = true, bFalse = false;
  unsigned char bTwo = 2;
  const char16_t* wszText = u"Gr\u00FC\u00DFe \u20AC";
  const char16_t* wszNull = nullptr;
  // One byte past the string gives an odd address; such a wide pointer prints as NULL rather than
  // being read.
  const char16_t* wszOdd = reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(wszText) + 1);
  const char16_t* wszBad = static_cast<const char16_t*>(m_pNoAccess);
  int64_t i64Neg = -9876543210LL;
  uint8_t ucByte = 0xAB;
  int16_t sMin = -32768;
  uint16_t wWord = 0xBEEF;

  struct SCase {
    const char* pszName;
    const void* pAddress;
    EExVarType eType;
    std::string strExpected;
  };
  const SCase cases[] = {
      {"iBig", &iBig, evtInt, "1,234,567"},
      {"iNeg", &iNeg, evtInt, "-1,000"},
      {"iZero", &iZero, evtInt, "0"},
      {"iMin", &iMin, evtInt, "-2,147,483,648"},
      {"dwHex", &dwHex, evtHex, "0x0000BEEF"},
      {"uiBig", &uiBig, evtUInt, "0xEE6B2800"},
      {"dwOther", &dwOther, static_cast<EExVarType>(42), "0x000012AB"},
      {"dwBin", &dwBin, evtBinary, "0b10000000000000000000000000000101"},
      {"pNull", &pNull, evtPointer, "NULL"},
      {"pGood", &pGood, evtPointer, Hex16(pGood)},
      {"pBad", &pBad, evtPointer, "(BAD)" + Hex16(pBad)},
      {"szNull", &szNull, evtString, "NULL"},
      {"szText", &szText, evtString, "\"Playing\""},
      {"szBad", &szBad, evtString, "INVALID"},
      {"bTrue", &bTrue, evtBool, "True"},
      {"bFalse", &bFalse, evtBool, "False"},
      {"bTwo", &bTwo, evtBool, "True"},
      {"wszText", &wszText, evtWString, "\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\""},
      {"wszNull", &wszNull, evtWString, "NULL"},
      {"wszOdd", &wszOdd, evtWString, "NULL"},
      {"wszBad", &wszBad, evtWString, "INVALID"},
      {"i64Neg", &i64Neg, evtInt64, "-9,876,543,210"},
      {"ucByte", &ucByte, evtByte, "0xAB"},
      {"sMin", &sMin, evtShort, "-32,768"},
      {"wWord", &wWord, evtWord, "0xBEEF"},
  };
  const std::string head = ThreadLine(gettid());
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    CExVarsFrame frame("T::Fmt");
    SExVar var;
    frame.Attach(var, c.pszName, c.pAddress, c.eType);
    // Each case pushes one frame with one variable. The main-thread report gives the thread line,
    // that frame's line and the separator.
    EXPECT_EQ(MainReport(), head + "T::Fmt " + c.pszName + "=" + c.strExpected + "\r\n" + kSep);
  }
}

TEST_F(StateReport, FramesInnermostFirstAndNullLabelsLeaveNoLine) {
  int32_t iBytesToRead = 4096, iBytesRead = 0;
  const char* szStage = "read";
  CExVarsFrame outer("BCR::Rd");
  EXV_ATTACH(outer, iBytesToRead, evtInt);
  EXV_ATTACH(outer, iBytesRead, evtInt);
  // A frame with a null label stays in the chain but writes no line, even with frames on both
  // sides of it.
  CExVarsFrame unnamed(nullptr);
  CExVarsFrame inner("SSB::Wt");
  EXV_ATTACH(inner, szStage, evtString);
  // Frames come innermost first, and each frame's variables follow in attach order.
  EXPECT_EQ(MainReport(), ThreadLine(gettid()) + "SSB::Wt szStage=\"read\"\r\n" +
                              "BCR::Rd iBytesToRead=4,096 iBytesRead=0\r\n" + kSep);
  // The value is read at report time, not when it was attached.
  iBytesRead = 1000;
  szStage = nullptr;
  EXPECT_EQ(MainReport(), ThreadLine(gettid()) + "SSB::Wt szStage=NULL\r\n" +
                              "BCR::Rd iBytesToRead=4,096 iBytesRead=1,000\r\n" + kSep);
}

TEST_F(StateReport, PoppingTwiceChangesNothing) {
  CExVarsFrame outer("O::Out");
  {
    CExVarsFrame inner("I::In");
    EXPECT_EQ(outer.Frame()->pInnerFrame, inner.Frame());
    // The first Pop unlinks inner from outer and points the cell back at outer.
    inner.Pop();
    EXPECT_EQ(outer.Frame()->pInnerFrame, nullptr);
    EXPECT_EQ(*GetAllocExVarsStorage(), outer.Frame());
    inner.Pop();
    EXPECT_EQ(*GetAllocExVarsStorage(), outer.Frame());
    // A popped frame has no owner cell, so later Pops and the destructor leave the chain alone.
    EXPECT_EQ(inner.Frame()->ppOwnerCell, nullptr);
  }  // the destructor pops nothing more
  EXPECT_EQ(*GetAllocExVarsStorage(), outer.Frame());
  EXPECT_EQ(MainReport(), ThreadLine(gettid()) + "O::Out\r\n" + kSep);
}

TEST_F(StateReport, FreeingWhileFramesArePushedLeavesTheCellToThem) {
  {
    CExVarsFrame frame("F::Early");
    // Drops this thread from the registry while F::Early still points into its cell.
    FreeThreadExVarsStorage();
    char buffer[64];
    EXPECT_EQ(WriteThreadsStateReport(buffer, sizeof buffer), 0);  // unregistered
  }  // the pop writes into the kept cell (the address sanitizer run checks it)
  // Asking for the cell again gives one with no frame in it.
  EXPECT_EQ(*GetAllocExVarsStorage(), nullptr);
}

TEST_F(StateReport, AllThreadsInIdOrderWithHeaderAndSeparators) {
  std::mutex m;
  std::condition_variable cv;
  bool bReady = false, bRelease = false;
  pid_t workerTid = 0;
  std::thread worker([&] {
    int32_t iCount = 7;
    CExVarsFrame frame("W::Run");
    EXV_ATTACH(frame, iCount, evtInt);
    {
      std::lock_guard<std::mutex> lock(m);
      // The worker's id is published under the mutex before bReady, so main reads it only after
      // the wait below.
      workerTid = gettid();
      bReady = true;
    }
    cv.notify_all();
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return bRelease; });
    frame.Pop();
    // The worker pops its frame and frees its storage before ending. After the join, the header
    // counts one thread.
    FreeThreadExVarsStorage();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return bReady; });
  }
  int32_t iX = 1;
  CExVarsFrame outer("M::Outer");
  EXV_ATTACH(outer, iX, evtInt);
  const pid_t mainTid = gettid();
  // A TSM::PASR frame appears only in the block of the thread writing the report.
  const std::string mainBlock = ThreadLine(mainTid) + "TSM::PASR\r\nM::Outer iX=1\r\n" + kSep;
  const std::string workerBlock = ThreadLine(workerTid) + "W::Run iCount=7\r\n" + kSep;
  const std::string header = "Report Test: Application Threads (2)\r\n" + kSep;
  const std::string expected =
      header + (mainTid < workerTid ? mainBlock + workerBlock : workerBlock + mainBlock);
  EXPECT_EQ(ThreadsReport(), expected);
  {
    std::lock_guard<std::mutex> lock(m);
    bRelease = true;
  }
  cv.notify_all();
  worker.join();
  EXPECT_EQ(ThreadsReport(), "Report Test: Application Threads (1)\r\n" + kSep + mainBlock);
}

TEST_F(StateReport, TextThatDoesNotFitIsCutAtPieceAndFrameBoundaries) {
  int32_t iX = 1;
  CExVarsFrame outer("M::Outer");
  EXV_ATTACH(outer, iX, evtInt);
  const std::string header = "Report Test: Application Threads (1)\r\n" + kSep;
  const std::string full = header + ThreadLine(gettid()) + "TSM::PASR\r\nM::Outer iX=1\r\n" + kSep;
  const int iFull = static_cast<int>(full.size());
  EXPECT_EQ(ThreadsReport(iFull), full);
  // The closing separator no longer fits and is left out as a whole.
  EXPECT_EQ(ThreadsReport(iFull - 1), full.substr(0, full.size() - kSep.size()));
  // Twelve bytes for the outer frame: its label fits, its variable does not, the line
  // still ends.
  const std::string upToInner = header + ThreadLine(gettid()) + "TSM::PASR\r\n";
  // "M::Outer\r\n" takes 10 of the 12 bytes, and " iX=1" is not written within the 2 left.
  EXPECT_EQ(ThreadsReport(static_cast<int>(upToInner.size()) + 12), upToInner + "M::Outer\r\n");
  // Ten bytes or less left for frames: none is written.
  EXPECT_EQ(ThreadsReport(static_cast<int>(upToInner.size()) - 11 + 10),
            header + ThreadLine(gettid()));
}

TEST_F(StateReport, LongApplicationNameIsCutTo255Bytes) {
  SetWin32ExceptionAppName(std::string(300, 'a').c_str());
  // A null name is ignored, so the 300-byte name set just before still applies, cut to 255 bytes.
  SetWin32ExceptionAppName(nullptr);  // ignored
  // Makes sure this thread is registered, since with no registry the report is empty.
  GetAllocExVarsStorage();
  std::string report = ThreadsReport();
  const std::string head = std::string(255, 'a') + ": Application Threads (1)\r\n";
  EXPECT_EQ(report.substr(0, head.size()), head);
}

}  // namespace
