// The message log recorder: what it keeps, what it drops, how it tells about messages it
// could not take, and its two export formats.
#include "app/shell/logrecorder.h"

#include "common/tempfolder.h"

#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::u16string W(const char* psz) { return UTF8ToWide(psz); }

// The text of stored message `index` (0 = oldest) as the export would write it, without
// the line end.
std::u16string StoredText(CLogRecorder& recorder, int index) {
  uint64_t stamp = 0;
  CXMLDocument document;
  if (!recorder.GetMessage(index, recorder.GetTotalCount(), stamp, document)) return u"<none>";
  std::u16string text;
  // An empty line end leaves just the message text.
  MessageToText(document.GetRootElement(), text, u"");
  return text;
}

std::vector<std::u16string> AllTexts(CLogRecorder& recorder) {
  std::vector<std::u16string> texts;
  for (int i = 0; i < recorder.GetStoredCount(); ++i) texts.push_back(StoredText(recorder, i));
  return texts;
}

}  // namespace

// A message is stored only when its severity is at or above the minimum. lsStatus is below
// lsWarning, and lsUndefined is kept only when the minimum is lsUndefined too. Log, LogFormat and
// LogXML all pass the same filter, so the count is 3 or 0, and GetLevel reports the minimum.
TEST(LogRecorder, StoresOnlyMessagesAtOrAboveTheMinimalSeverity) {
  struct Case {
    ELogSeverity minimal;
    ELogSeverity message;
    bool stored;
  } cases[] = {
      {lsWarning, lsStatus, false}, {lsWarning, lsWarning, true}, {lsWarning, lsError, true},
      {lsWarning, lsUndefined, false}, {lsUndefined, lsUndefined, true},
      {lsError, lsWarning, false}, {lsError, lsError, true}, {lsStatus, lsStatus, true},
  };
  for (const Case& c : cases) {
    CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
    recorder->m_eMinimalSeverity = c.minimal;
    recorder->Log(c.message, "text");
    recorder->LogFormat(c.message, "formatted %d", 7);
    recorder->LogXML(c.message, MakeTextMessage(u"xml"));
    EXPECT_EQ(recorder->GetStoredCount(), c.stored ? 3 : 0)
        << "minimal " << c.minimal << " message " << c.message;
    EXPECT_EQ(recorder->GetLevel(), c.minimal);
  }
}

TEST(LogRecorder, DefaultsAreWarningAndTwoHundred) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  EXPECT_EQ(recorder->GetLevel(), lsWarning);
  EXPECT_EQ(recorder->m_iMaxMessages.load(), 200);
  EXPECT_FALSE(recorder->m_bAutoRefresh.load());
}

// With a limit of 3 and five messages, m1 and m2 are dropped and three stay, while the total still
// counts all five.
TEST(LogRecorder, KeepsTheNewestMessagesUpToTheMaximumAndCountsAll) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  recorder->m_iMaxMessages = 3;
  for (int i = 1; i <= 5; ++i) recorder->LogFormat(lsError, "message %d", i);
  EXPECT_EQ(recorder->GetStoredCount(), 3);
  EXPECT_EQ(recorder->GetTotalCount(), 5);
  EXPECT_EQ(AllTexts(*recorder.Get()),
            (std::vector<std::u16string>{u"message 3", u"message 4", u"message 5"}));
}

// 0 and -1 both mean no limit, so all 250 messages stay, more than the default 200.
TEST(LogRecorder, ZeroOrNegativeMaximumKeepsEverything) {
  for (int32_t max : {0, -1}) {
    CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
    recorder->m_iMaxMessages = max;
    for (int i = 0; i < 250; ++i) recorder->Log(lsError, "m");
    EXPECT_EQ(recorder->GetStoredCount(), 250) << max;
  }
}

// Lowering the limit trims nothing already stored; the next message trims the list down to the
// newest two.
TEST(LogRecorder, ALoweredMaximumTakesEffectAtTheNextMessage) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  for (int i = 1; i <= 6; ++i) recorder->LogFormat(lsError, "m%d", i);
  recorder->m_iMaxMessages = 2;
  EXPECT_EQ(recorder->GetStoredCount(), 6);
  recorder->Log(lsError, "m7");
  EXPECT_EQ(AllTexts(*recorder.Get()), (std::vector<std::u16string>{u"m6", u"m7"}));
}

// Clearing does not reset the count: the total stays 4, and later messages are stored from an
// empty list.
TEST(LogRecorder, ClearEmptiesTheListButKeepsTheTotal) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  for (int i = 0; i < 4; ++i) recorder->Log(lsError, "m");
  recorder->ClearMessages();
  EXPECT_EQ(recorder->GetStoredCount(), 0);
  EXPECT_EQ(recorder->GetTotalCount(), 4);
  recorder->Log(lsError, "after");
  EXPECT_EQ(AllTexts(*recorder.Get()), std::vector<std::u16string>{u"after"});
}

// Trace: the caller saw a total of 3, so index 2 meant m3. After m4 and m5, two messages came
// since that total, and index 2 now lands on stored index 0, which is m3. Index 0 against the old
// total would be m1, which is gone, so that read fails. Indexes 3 and -1 against the current total
// are out of range.
TEST(LogRecorder, IndexesStayOnTheirMessageWhileOldOnesAreDropped) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  recorder->m_iMaxMessages = 3;
  for (int i = 1; i <= 3; ++i) recorder->LogFormat(lsError, "m%d", i);
  const int32_t seenTotal = recorder->GetTotalCount();  // the caller counted here: m3 is index 2
  recorder->Log(lsError, "m4");
  recorder->Log(lsError, "m5");  // m1 and m2 are gone; m3 is now index 0
  uint64_t stamp;
  CXMLDocument document;
  ASSERT_TRUE(recorder->GetMessage(2, seenTotal, stamp, document));
  std::u16string text;
  MessageToText(document.GetRootElement(), text, u"");
  EXPECT_EQ(text, u"m3");
  EXPECT_FALSE(recorder->GetMessage(0, seenTotal, stamp, document)) << "m1 was dropped";
  EXPECT_FALSE(recorder->GetMessage(3, recorder->GetTotalCount(), stamp, document));
  EXPECT_FALSE(recorder->GetMessage(-1, recorder->GetTotalCount(), stamp, document));
}

// With no limit nothing is dropped, so an index read against an older total still names the same
// message.
TEST(LogRecorder, WithoutALimitIndexesAreNotShifted) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  recorder->m_iMaxMessages = 0;
  recorder->Log(lsError, "first");
  const int32_t seenTotal = recorder->GetTotalCount();
  recorder->Log(lsError, "second");  // nothing is dropped, so index 0 is still "first"
  uint64_t stamp;
  CXMLDocument document;
  ASSERT_TRUE(recorder->GetMessage(0, seenTotal, stamp, document));
  std::u16string text;
  MessageToText(document.GetRootElement(), text, u"");
  EXPECT_EQ(text, u"first");
}

// The formatted text is kept to 499 bytes, so an 800-byte argument leaves 499 characters.
TEST(LogRecorder, LongFormattedTextsAreCutTo499Bytes) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  std::string longText(800, 'a');
  recorder->LogFormat(lsError, "%s", longText.c_str());
  EXPECT_EQ(StoredText(*recorder.Get(), 0), std::u16string(499, u'a'));
}

// Log takes UTF-8, so two- and three-byte sequences come back as single UTF-16 characters.
TEST(LogRecorder, TextIsDecodedFromUTF8) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  recorder->Log(lsError, "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(StoredText(*recorder.Get(), 0), u"caf\u00e9 \u20ac");
}

// While another thread holds the recorder's lock, Log does not wait: each call only raises the
// lost count. The next Log after release first stores a notice with that count, in singular or
// plural form, then its own message, and resets the count to 0.
TEST(LogRecorder, AMessageThatFindsTheLockBusyIsReportedAtTheNextStore) {
  for (int lost : {1, 2}) {
    CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
    recorder->Log(lsError, "before");
    std::atomic<bool> held{false}, release{false};
    // The two flags make the main thread log only once the lock is held, and keep the lock held
    // until the lost count has been checked.
    std::thread holder([&] {
      recorder->LockForTests().Lock();
      held = true;
      while (!release) std::this_thread::yield();
      recorder->LockForTests().Unlock();
    });
    while (!held) std::this_thread::yield();
    for (int i = 0; i < lost; ++i) recorder->Log(lsError, "dropped");
    EXPECT_EQ(recorder->GetLostCount(), lost);
    release = true;
    holder.join();
    recorder->Log(lsError, "after");
    const std::u16string notice =
        lost == 1 ? u"1 message could not be logged" : u"2 messages could not be logged";
    EXPECT_EQ(AllTexts(*recorder.Get()), (std::vector<std::u16string>{u"before", notice, u"after"}));
    EXPECT_EQ(recorder->GetLostCount(), 0);
  }
}

// Four threads log 500 messages each with no limit, so contention may turn some messages into lost
// counts. Stored payloads, the counts in notices and the pending lost count must add up to exactly
// 2000.
TEST(LogRecorder, ConcurrentLoggersLoseNothingUnaccounted) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  recorder->m_iMaxMessages = 0;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) recorder->Log(lsError, "payload");
    });
  for (std::thread& t : threads) t.join();
  // Every message is stored, announced by a notice, or still waiting for its notice.
  int64_t accounted = recorder->GetLostCount();
  for (const std::u16string& text : AllTexts(*recorder.Get())) {
    if (text == u"payload") {
      ++accounted;
    } else {
      ASSERT_NE(text.find(u" could not be logged"), std::u16string::npos) << WideToUTF8(text);
      // A notice stands for the number at the start of its text, read with ParseInt; for example
      // "3 messages could not be logged" counts 3.
      accounted += ParseInt(text);
    }
  }
  EXPECT_EQ(accounted, kThreads * kEach);
}

// ---------------------------------------------------------------------------------------
// Text form

TEST(MessageToText, TextParametersAndNestedElements) {
  // The root has no text, so its name is printed, and each Parameter adds Name="Value". The nested
  // element prints its kov:Text instead of its name, and an element with neither gives an empty
  // line. Every element ends with the given line end.
  CXMLDocument document;
  CXMLElement root = document.CreateRootElement(u"kov:OpenFailed", KOV_XML_NAMESPACE);
  CXMLElement p1 = root.AddChildElement(u"kov:Parameter", KOV_XML_NAMESPACE);
  p1.SetAttribute(u"kov:Name", u"", u"Path");
  p1.SetAttribute(u"kov:Value", u"", u"/a/b.flv");
  CXMLElement nested = root.AddChildElement(u"kov:Cause", KOV_XML_NAMESPACE);
  nested.SetAttribute(u"kov:Text", u"", u"no index");
  CXMLElement p2 = nested.AddChildElement(u"kov:Parameter", KOV_XML_NAMESPACE);
  p2.SetAttribute(u"kov:Name", u"", u"Code");
  p2.SetAttribute(u"kov:Value", u"", u"2");
  root.AddChildElement(u"kov:Message", KOV_XML_NAMESPACE);  // no text, no name: an empty line

  std::u16string text;
  MessageToText(root, text, u"\r\n");
  EXPECT_EQ(text, u"kov:OpenFailed Path=\"/a/b.flv\"\r\nno index Code=\"2\"\r\n\r\n");
}

// MakeTextMessage puts the text in kov:Text of a kov:Message, and only that text is printed, not
// the element name.
TEST(MessageToText, TextAttributeWinsOverTheName) {
  CXMLDocument document = MakeTextMessage(u"hello");
  std::u16string text;
  MessageToText(document.GetRootElement(), text, u"|");
  EXPECT_EQ(text, u"hello|");
  std::u16string xml;
  ASSERT_TRUE(document.ToXML(xml));
  EXPECT_EQ(xml, u"<kov:Message kov:Text=\"hello\" xmlns:kov=\"" + std::u16string(KOV_XML_NAMESPACE) +
                     u"\"/>");
}

// ---------------------------------------------------------------------------------------
// Exports

namespace {

// 2026-03-01 23:59:58 and 2026-03-02 00:00:05 local time as file times.
uint64_t g_nextStamp = 0;
// The clock returns whatever g_nextStamp holds, so each message is stamped with the time set just
// before it is logged.
uint64_t TestClock() { return g_nextStamp; }

}  // namespace

// Two messages just before midnight and one just after give two date lines, each written before
// the first message of its day. The file starts with the UTF-8 byte order mark, and a structured
// message is written in its text form.
TEST(LogRecorderExport, TextExportWritesADateLineForEachDay) {
  CTempFolder folder;
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  // SetClock comes before any logging so every stamp is taken from g_nextStamp.
  recorder->SetClock(&TestClock);
  g_nextStamp = LocalDateTimeToFileTime(SDateTime{2026, 3, 1, 23, 59, 58});
  recorder->Log(lsError, "late");
  recorder->Log(lsError, "later");
  g_nextStamp = LocalDateTimeToFileTime(SDateTime{2026, 3, 2, 0, 0, 5});
  CXMLDocument structured;
  CXMLElement root = structured.CreateRootElement(u"kov:Event", KOV_XML_NAMESPACE);
  CXMLElement p = root.AddChildElement(u"kov:Parameter", KOV_XML_NAMESPACE);
  p.SetAttribute(u"kov:Name", u"", u"Id");
  p.SetAttribute(u"kov:Value", u"", u"7");
  recorder->LogXML(lsError, structured);

  ASSERT_TRUE(recorder->SaveAsText(folder.WideFile("log.txt"), u"\r\n"));
  EXPECT_EQ(ReadWholeFile(folder.File("log.txt")),
            "\xEF\xBB\xBF"
            "Date (dd/mm/yyyy): 01/03/2026\r\n"
            "23:59:58 late\r\n"
            "23:59:58 later\r\n"
            "Date (dd/mm/yyyy): 02/03/2026\r\n"
            "00:00:05 kov:Event Id=\"7\"\r\n");
}

// An empty log still writes the UTF-8 byte order mark and nothing else.
TEST(LogRecorderExport, TextExportOfAnEmptyLogIsJustTheMark) {
  CTempFolder folder;
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  ASSERT_TRUE(recorder->SaveAsText(folder.WideFile("empty.txt"), u"\n"));
  EXPECT_EQ(ReadWholeFile(folder.File("empty.txt")), "\xEF\xBB\xBF");
}

// Both exports report failure when the file cannot be created.
TEST(LogRecorderExport, ExportsToAnUnwritablePathFail) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  recorder->Log(lsError, "x");
  EXPECT_FALSE(recorder->SaveAsText(u"/nonexistent-folder/log.txt", u"\r\n"));
  EXPECT_FALSE(recorder->SaveAsXML(u"/nonexistent-folder/log.xml"));
}

// The export wraps each message's own XML, with its namespace declaration, in kov:LogMessages
// after a byte order mark. It escapes < as &lt; and writes no time stamps, and reading the file
// back and printing its first child gives the original text.
TEST(LogRecorderExport, XMLExportHoldsEveryMessageWithoutTimeStamps) {
  CTempFolder folder;
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  recorder->Log(lsError, "a<b");
  CXMLDocument structured;
  structured.CreateRootElement(u"kov:Event", KOV_XML_NAMESPACE)
      .AddChildElement(u"kov:Parameter", KOV_XML_NAMESPACE)
      .SetAttribute(u"kov:Name", u"", u"N");
  recorder->LogXML(lsError, structured);

  ASSERT_TRUE(recorder->SaveAsXML(folder.WideFile("log.xml")));
  const std::string ns = WideToUTF8(KOV_XML_NAMESPACE);
  EXPECT_EQ(ReadWholeFile(folder.File("log.xml")),
            "\xEF\xBB\xBF<kov:LogMessages xmlns:kov=\"" + ns + "\">"
            "<kov:Message kov:Text=\"a&lt;b\" xmlns:kov=\"" + ns + "\"/>"
            "<kov:Event xmlns:kov=\"" + ns + "\"><kov:Parameter kov:Name=\"N\"/></kov:Event>"
            "</kov:LogMessages>");
  // And it reads back as the same messages.
  CXMLDocument back;
  ASSERT_TRUE(back.LoadFromFile(folder.WideFile("log.xml")));
  CXMLElement first = back.GetRootElement().FirstChild();
  std::u16string text;
  MessageToText(first, text, u"");
  EXPECT_EQ(text, u"a<b");
}

// ---------------------------------------------------------------------------------------
// Logging parameters as XML

TEST(LoggingParameters, WriteAndReadBack) {
  CStickyRef<CLogRecorder> written = CLogRecorder::Create();
  written->m_eMinimalSeverity = lsStatus;
  written->m_iMaxMessages = 42;
  written->m_bAutoRefresh = true;
  CXMLDocument document;
  CXMLElement root = document.CreateRootElement(u"kov:QuillonSettings", KOV_XML_NAMESPACE);
  written->WriteXML(root);
  written->WriteXML(root);  // found again, not added twice

  std::u16string xml;
  ASSERT_TRUE(document.ToXML(xml));
  // The severity is written by name, the limit as a number, and the flag as True inside
  // kov:LogViewer.
  EXPECT_EQ(WideToUTF8(xml),
            "<kov:QuillonSettings xmlns:kov=\"" + WideToUTF8(KOV_XML_NAMESPACE) + "\">"
            "<kov:LoggingParameters><kov:LogSeverity>Status</kov:LogSeverity>"
            "<kov:MaxNumberOfLogMessages>42</kov:MaxNumberOfLogMessages>"
            "<kov:LogViewer><kov:AutoRefresh>True</kov:AutoRefresh></kov:LogViewer>"
            "</kov:LoggingParameters></kov:QuillonSettings>");

  CStickyRef<CLogRecorder> read = CLogRecorder::Create();
  // ReadXML is handed the kov:LoggingParameters element itself, not the settings root.
  read->ReadXML(root.FindChild(u"kov:LoggingParameters"));
  EXPECT_EQ(read->GetLevel(), lsStatus);
  EXPECT_EQ(read->m_iMaxMessages.load(), 42);
  EXPECT_TRUE(read->m_bAutoRefresh.load());
  EXPECT_EQ(read->GetXMLKind(), 6);
}

// The recorder starts at lsError and 9 so that any change shows. An unknown name or a wrongly
// cased one leaves the severity alone, an empty element leaves both values, and Undefined with -5
// is read as given, since a negative limit is accepted.
TEST(LoggingParameters, UnknownSeverityNamesAndMissingElementsChangeNothing) {
  struct Case {
    const char* xml;
    ELogSeverity severity;
    int32_t max;
  } cases[] = {
      {"<kov:LoggingParameters><kov:LogSeverity>Fatal</kov:LogSeverity></kov:LoggingParameters>",
       lsError, 9},
      {"<kov:LoggingParameters><kov:LogSeverity>error</kov:LogSeverity></kov:LoggingParameters>",
       lsError, 9},
      {"<kov:LoggingParameters/>", lsError, 9},
      {"<kov:LoggingParameters><kov:LogSeverity>Undefined</kov:LogSeverity>"
       "<kov:MaxNumberOfLogMessages>-5</kov:MaxNumberOfLogMessages></kov:LoggingParameters>",
       lsUndefined, -5},
  };
  for (const Case& c : cases) {
    CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
    recorder->m_eMinimalSeverity = lsError;
    recorder->m_iMaxMessages = 9;
    CXMLDocument document;
    ASSERT_TRUE(document.FromXML(W(c.xml))) << c.xml;
    recorder->ReadXML(document.GetRootElement());
    EXPECT_EQ(recorder->GetLevel(), c.severity) << c.xml;
    EXPECT_EQ(recorder->m_iMaxMessages.load(), c.max) << c.xml;
  }
}
