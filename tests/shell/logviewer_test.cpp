// The log viewer: what it shows, its refresh, the limit, clearing and the two exports.
#include "app/shell/commandids.h"
#include "app/shell/logviewerdlg.h"

#include "guitesting.h"
#include "common/tempfolder.h"

#include "windowmessages.h"
#include "foundation/textutil.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The owner's side: records what the viewer posts.
class CPostedMessages : public IWindowMessageSink {
 public:
  // Keeps only the message id and drops both parameters, so a test can compare the posted ids in
  // the order they arrived.
  void Post(uint32_t message, uintptr_t, intptr_t) override { messages.push_back(message); }
  std::vector<uint32_t> messages;
};

// Reads column 0 of each top-level item in tree order; the viewer puts the newest first, so the
// list runs newest to oldest, and child lines such as parameters and time are left out.
QStringList TopTexts(QTreeWidget* tree) {
  QStringList texts;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
  return texts;
}

// Finds the button by object name with findChild, which gives null when no child has that name;
// callers click the result without checking.
QPushButton* ViewerButton(CLogViewerDlg& viewer, const char* text) {
  return viewer.findChild<QPushButton*>(QString::fromUtf8(text));
}

// What the plug-in does with the logger it is given: it only knows ITextLogger.
void LogLikeThePlugin(ITextLogger* logger, ELogSeverity severity, const char* text) {
  // LoggerWants is checked before formatting, so a message below the recorder's level is never
  // stored; the "Lumetra: " prefix is why the expected tree text begins with it.
  if (LoggerWants(logger, severity)) logger->LogFormat(severity, "Lumetra: %s", text);
}

}  // namespace

TEST(LogViewer, ShowsMessagesNewestFirstWithParametersAndTime) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  CPostedMessages owner;
  LogLikeThePlugin(recorder.Get(), lsError, "decoder failed");
  // At the recorder's starting level of Warning this status message is dropped, so the tree below
  // holds only two entries.
  LogLikeThePlugin(recorder.Get(), lsStatus, "not recorded at Warning");
  CXMLDocument structured;
  CXMLElement root = structured.CreateRootElement(u"kov:OpenRecording", KOV_XML_NAMESPACE);
  CXMLElement parameter = root.AddChildElement(u"kov:Parameter", KOV_XML_NAMESPACE);
  parameter.SetAttribute(u"kov:Name", u"", u"Path");
  parameter.SetAttribute(u"kov:Value", u"", u"/r/a.flv");
  root.AddChildElement(u"kov:Cause", KOV_XML_NAMESPACE).SetAttribute(u"kov:Text", u"", u"no index");
  // The root element's name becomes the top-level text; the Parameter child is shown as
  // Name="Value", the Cause as its Text, and a Time line is added last, which gives the three
  // children checked below.
  recorder->LogXML(lsWarning, structured);

  CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
  viewer.ShowViewer();
  QTreeWidget* tree = viewer.Tree();
  // The XML message was logged last, so it comes first.
  EXPECT_EQ(TopTexts(tree), QStringList({"kov:OpenRecording", "Lumetra: decoder failed"}));
  QTreeWidgetItem* newest = tree->topLevelItem(0);
  ASSERT_EQ(newest->childCount(), 3);
  EXPECT_EQ(newest->child(0)->text(0), "Path=\"/r/a.flv\"");
  EXPECT_EQ(newest->child(1)->text(0), "no index");
  EXPECT_TRUE(newest->child(2)->text(0).startsWith("Time: "));
  // Only the length is compared, against a sample with the same layout, because the real time
  // differs on every run.
  EXPECT_EQ(newest->child(2)->text(0).size(), QString("Time: 2026/03/15 12:00:00").size());
  EXPECT_EQ(viewer.windowTitle(), "Log Messages");
}

TEST(LogViewer, RefreshesEverySecondWithWhatArrived) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  CPostedMessages owner;
  CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
  viewer.ShowViewer();
  EXPECT_EQ(viewer.Tree()->topLevelItemCount(), 0);
  // ShowViewer starts the one-second timer; until it fires, new messages stay in the recorder and
  // the tree is unchanged.
  EXPECT_TRUE(viewer.RefreshTimer()->isActive());
  EXPECT_EQ(viewer.RefreshTimer()->interval(), 1000);

  recorder->Log(lsError, "one");
  recorder->Log(lsError, "two");
  EXPECT_EQ(viewer.Tree()->topLevelItemCount(), 0) << "nothing before the timer fires";
  // Emitting timeout through the meta-object system runs the refresh slot at once, without waiting
  // a second.
  QMetaObject::invokeMethod(viewer.RefreshTimer(), "timeout");
  EXPECT_EQ(TopTexts(viewer.Tree()), QStringList({"two", "one"}));
  QMetaObject::invokeMethod(viewer.RefreshTimer(), "timeout");  // nothing new: nothing changes
  EXPECT_EQ(viewer.Tree()->topLevelItemCount(), 2);
  // And the real timer brings the next one.
  recorder->Log(lsError, "three");
  // The 5000 ms wait covers several 1000 ms ticks, so the real timer has time to fire.
  EXPECT_TRUE(WaitUntil([&] { return viewer.Tree()->topLevelItemCount() == 3; }, 5000));
}

TEST(LogViewer, TreeKeepsWithinTheLimit) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  // This is set on the recorder before the viewer exists; the viewer trims its tree to the same
  // count on each refresh.
  recorder->m_iMaxMessages = 3;
  CPostedMessages owner;
  CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
  viewer.ShowViewer();
  recorder->Log(lsError, "1");
  recorder->Log(lsError, "2");
  viewer.Refresh();
  recorder->Log(lsError, "3");
  recorder->Log(lsError, "4");
  viewer.Refresh();  // 2 items + 2 new > 3: the oldest goes
  EXPECT_EQ(TopTexts(viewer.Tree()), QStringList({"4", "3", "2"}));
  for (int i = 5; i <= 9; ++i) recorder->Log(lsError, std::to_string(i).c_str());
  viewer.Refresh();  // more new ones than the limit: all are replaced
  // From 5 to 9 only the newest three stay, so 4, 3 and 2 also leave the tree.
  EXPECT_EQ(TopTexts(viewer.Tree()), QStringList({"9", "8", "7"}));
}

TEST(LogViewer, WithoutALimitEverythingStays) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  // Zero means no limit, so each refresh only adds and nothing is trimmed.
  recorder->m_iMaxMessages = 0;
  CPostedMessages owner;
  CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
  viewer.ShowViewer();
  recorder->Log(lsError, "a");
  viewer.Refresh();
  recorder->Log(lsError, "b");
  viewer.Refresh();
  EXPECT_EQ(TopTexts(viewer.Tree()), QStringList({"b", "a"}));
}

TEST(LogViewer, LimitFieldAcceptsOnlyNonZeroNumbers) {
  // Each case gives the text typed into the field, whether it is taken without a box, and the
  // recorder limit expected afterwards; 200 is the field's starting value, which a rejected entry
  // leaves in place, while -1 is accepted and "5x" is not, since only a whole non-zero number
  // passes.
  struct Case {
    const char* text;
    bool accepted;
    int32_t max;
  } cases[] = {{"3", true, 3}, {"-1", true, -1}, {"0", false, 200}, {"abc", false, 200},
               {"", false, 200}, {"5x", false, 200}};
  for (const Case& c : cases) {
    CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
    CPostedMessages owner;
    CMessageBoxRecorder boxes;
    CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
    EXPECT_EQ(viewer.LimitField()->text(), "200");
    viewer.LimitField()->setText(c.text);
    ViewerButton(viewer, "Limit")->click();
    // m_iMaxMessages is read with load(), so the click's result is seen through the recorder's
    // atomic field.
    EXPECT_EQ(recorder->m_iMaxMessages.load(), c.max) << c.text;
    if (c.accepted) {
      EXPECT_TRUE(boxes.Boxes().empty()) << c.text;
    } else {
      EXPECT_EQ(boxes.Last(), std::make_pair(std::string("Invalid number of log messages"),
                                             std::string("Limit Log Messages")))
          << c.text;
    }
  }
}

TEST(LogViewer, SeverityListSetsTheRecorder) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  CPostedMessages owner;
  CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
  QComboBox* list = viewer.SeverityList();
  // The four levels run from Undefined at index 0 to Error at index 3, and Warning is selected at
  // first, matching the recorder's starting level.
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->itemText(0), "Undefined");
  EXPECT_EQ(list->itemText(3), "Error");
  EXPECT_EQ(list->currentText(), "Warning");
  // Changing the selection alone sets the level, with no button press; index 1 is lsStatus, so a
  // status message that was dropped at Warning is now stored.
  list->setCurrentIndex(1);
  EXPECT_EQ(recorder->GetLevel(), lsStatus);
  LogLikeThePlugin(recorder.Get(), lsStatus, "now recorded");
  EXPECT_EQ(recorder->GetStoredCount(), 1);
}

TEST(LogViewer, ClearEmptiesTreeAndRecorder) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  CPostedMessages owner;
  CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
  viewer.ShowViewer();
  recorder->Log(lsError, "x");
  viewer.Refresh();
  // Clear empties both the tree and the recorder, so the next refresh shows only messages logged
  // after it.
  ViewerButton(viewer, "Clear")->click();
  EXPECT_EQ(viewer.Tree()->topLevelItemCount(), 0);
  EXPECT_EQ(recorder->GetStoredCount(), 0);
  recorder->Log(lsError, "y");
  viewer.Refresh();
  EXPECT_EQ(TopTexts(viewer.Tree()), QStringList({"y"}));
}

TEST(LogViewer, SavesTextAndXML) {
  CTempFolder folder;
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  CPostedMessages owner;
  CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
  recorder->Log(lsError, "first");
  recorder->Log(lsWarning, "second");
  CMessageBoxRecorder boxes;
  {
    // The answer gives the path the save dialog returns and records the filter it was shown with;
    // its scope limits it to this one click.
    CFileDialogAnswer answer(QString::fromStdString(folder.File("log.txt")));
    ViewerButton(viewer, "Save (text)")->click();
    EXPECT_EQ(answer.Filters(), "Text files (*.txt)");
  }
  const std::string text = ReadWholeFile(folder.File("log.txt"));
  ASSERT_GE(text.size(), 3u);
  // The file opens with three fixed bytes and then the date header, and each message line ends
  // with " text\r\n".
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.substr(3, 19), "Date (dd/mm/yyyy): ");
  EXPECT_NE(text.find(" first\r\n"), std::string::npos);
  EXPECT_NE(text.find(" second\r\n"), std::string::npos);
  {
    CFileDialogAnswer answer(QString::fromStdString(folder.File("log.xml")));
    ViewerButton(viewer, "Save (XML)")->click();
    EXPECT_EQ(answer.Filters(), "XML files (*.xml)");
  }
  CXMLDocument exported;
  ASSERT_TRUE(exported.LoadFromFile(folder.WideFile("log.xml")));
  EXPECT_EQ(exported.GetRootElement().Name(), u"kov:LogMessages");
  std::u16string second;
  // The root's second child is the second message logged.
  exported.GetRootElement().FirstChild().NextSibling().GetAttribute(u"kov:Text", second);
  EXPECT_EQ(second, u"second");
  EXPECT_TRUE(boxes.Boxes().empty());

  // Failures say so; Cancel says nothing.
  for (const char* button : {"Save (text)", "Save (XML)"}) {
    // A path inside folders that do not exist makes each export fail, and each failure shows a
    // "Save Failed" box.
    CFileDialogAnswer answer(QString::fromStdString(folder.File("missing/folder/log")));
    ViewerButton(viewer, button)->click();
    EXPECT_EQ(boxes.Last(), std::make_pair(std::string("Save Failed"), std::string("KOV Log"))) << button;
  }
  boxes.Clear();
  // An empty path is how the dialog answers Cancel, so no file is written and no box is shown.
  CFileDialogAnswer cancel{QString()};
  ViewerButton(viewer, "Save (text)")->click();
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(LogViewer, ClosingTellsTheOwnerOnce) {
  CStickyRef<CLogRecorder> recorder = CLogRecorder::Create();
  CPostedMessages owner;
  CLogViewerDlg viewer(recorder.Get(), &owner, nullptr);
  viewer.ShowViewer();
  // Close hides the viewer, stops the refresh timer and posts the closed message to the owner.
  ViewerButton(viewer, "Close")->click();
  EXPECT_FALSE(viewer.isVisible());
  EXPECT_FALSE(viewer.RefreshTimer()->isActive());
  EXPECT_EQ(owner.messages, std::vector<uint32_t>{kLogViewerClosedMessage});
  EXPECT_EQ(kLogViewerClosedMessage, FM_LOG_VIEWER_CLOSED);
  // Closing again after the viewer is hidden must not post a second time, so the count stays at
  // one.
  viewer.close();
  EXPECT_EQ(owner.messages.size(), 1u);
}
