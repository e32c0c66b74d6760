// View / Recordings on a folder of 20 recordings of two devices (three of them damaged or
// unsigned, a scrambled one among them): the pane shows only the open device's recordings
// with their times, lengths, pictures, scrambling, verdicts and gaps, the event loop runs
// while the verdicts come in, `quillon-tool list --json` says the same, a pane shown again
// reads no unchanged file, and a double-click in the window opens the recording.
#include "app/shell/commandids.h"
#include "app/shell/mainframe.h"
#include "app/shell/recordingspane.h"
#include "app/shell/sidepanes.h"
#include "app/tools/devicerecordings.h"
#include "app/tools/integrity.h"
#include "app/crypto/signature.h"
#include "foundation/textutil.h"

#include "common/recordingfolder.h"
#include "common/toolrun.h"
#include "guitesting.h"
#include "common/tempfolder.h"

#include <QAction>
#include <QFont>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QSemaphore>
#include <QTableView>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

using namespace recordingfolder;

QString Text(const CRecordingsTableModel& model, int row, int column) {
  return model.index(row, column).data().toString();
}

class RecordingsPaneTest : public ::testing::Test {
 protected:
  static const CRecordingFolder& Folder() { return CRecordingFolder::Get(); }

  static CRecordingsPane::SSource SourceFor(const std::string* pOpenMedia) {
    CRecordingsPane::SSource source;
    source.openMedia = [pOpenMedia] { return UTF8ToWide(*pOpenMedia); };
    source.keyText = [] { return UTF8ToWide(FixtureKey()); };
    source.sSignatureKey = BuiltInSignatureKey();
    return source;
  }

  // Checks the pane's rows against kFolder and kGaps for `device`.
  static void ExpectRowsOf(const CRecordingsTableModel& model, int device, const std::string& openMedia) {
    const std::vector<const SFolderRecording*> expected = RecordingsOf(device);
    const std::vector<SExpectedGap>& gaps = kGaps.at(device);
    ASSERT_EQ(model.rowCount(), int(expected.size() + gaps.size()));
    size_t entry = 0, gap = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
      if (model.IsGapRow(row)) {
        ASSERT_LT(gap, gaps.size());
        ASSERT_GT(entry, 0u);
        EXPECT_EQ(expected[entry - 1]->name, std::string(gaps[gap].after)) << "gap " << gap;
        EXPECT_EQ(Text(model, row, 0).toStdString(), gaps[gap].text);
        EXPECT_EQ(model.index(row, 0).data(CRecordingsTableModel::kMediaPathRole).toString(), QString());
        ++gap;
        continue;
      }
      ASSERT_LT(entry, expected.size());
      const SFolderRecording& r = *expected[entry++];
      SCOPED_TRACE(r.name);
      const std::string path = model.index(row, 0).data(CRecordingsTableModel::kMediaPathRole).toString().toStdString();
      EXPECT_EQ(BaseName(path), r.name);
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kStart).toStdString(), std::string("2026/03/15 ") + r.start + ".000");
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kEnd).toStdString(), std::string(r.end) + ".000")
          << "the end on the start's day shows no date";
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kLength), QString::fromStdString(DurationText(r.lengthMs)));
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kPictures).toInt(), r.pictures);
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kScrambled), r.scrambled ? "yes" : "no");
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kSignature).toStdString(), r.verdict);
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kFile).toStdString(), std::string(r.name) + ".h264");
      const bool bold = model.index(row, 0).data(Qt::FontRole).value<QFont>().bold();
      EXPECT_EQ(bold, path == openMedia) << "only the open recording's row is bold";
    }
    EXPECT_EQ(entry, expected.size());
    EXPECT_EQ(gap, gaps.size());
  }

};

// The verdicts come in while the window's event loop runs: each one is handed to the window
// only after a tick of a window timer has let it go, and the ticks see the pane with some
// verdicts in and others still awaited, the progress bar shown.
TEST_F(RecordingsPaneTest, ShowsTheOpenDevicesRecordingsWhileTheVerdictsComeIn) {
  for (const auto& [device, open] : {std::pair<int, std::string>{1005, "10_00_02_1005_1"}, {1006, "10_00_40_1006_1"}}) {
    SCOPED_TRACE(device);
    const std::string openMedia = Folder().File(open + ".h264");
    CRecordingsPane pane(SourceFor(&openMedia));
    QSemaphore released;
    pane.SetVerdictHook([&released] { released.tryAcquire(1, 20000); });
    int partialTicks = 0, progressShownTicks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const size_t pending = pane.Model()->PendingCount();
      if (pane.Model()->HasListing() && pending > 0 && pending < RecordingsOf(device).size()) {
        ++partialTicks;
        progressShownTicks += pane.ProgressBar()->isVisible() ? 1 : 0;
      }
      if (released.available() == 0) released.release();  // one verdict per tick
    });
    ticker.start(5);
    bool finished = false;
    QObject::connect(&pane, &CRecordingsPane::CheckFinished, [&] { finished = true; });
    pane.resize(900, 500);
    pane.show();  // showing the pane lists the folder
    ASSERT_TRUE(WaitUntil([&] { return finished; }, 60000));
    ticker.stop();
    EXPECT_GT(partialTicks, 0) << "no tick of the window saw verdicts coming in";
    EXPECT_GT(progressShownTicks, 0) << "no progress shown while checking";
    EXPECT_FALSE(pane.ProgressBar()->isVisible()) << "progress still shown after the check";
    EXPECT_EQ(pane.Model()->PendingCount(), 0u);
    EXPECT_TRUE(pane.Title()->text().startsWith(QStringLiteral("Device %1: %2 recordings in ")
                                                    .arg(device)
                                                    .arg(RecordingsOf(device).size())))
        << pane.Title()->text().toStdString();
    ExpectRowsOf(*pane.Model(), device, openMedia);
    // A gap row spans the table.
    EXPECT_EQ(pane.View()->columnSpan(pane.Model()->RowOfGap(0), 0), int(CRecordingsTableModel::kColumnCount));
  }
}

// `quillon-tool list --json` names the same recordings, times, lengths, pictures, scrambling,
// verdicts and gaps as the pane.
TEST_F(RecordingsPaneTest, AgreesWithTheListTool) {
  for (int device : {1005, 1006}) {
    SCOPED_TRACE(device);
    const std::string openMedia = Folder().File(RecordingsOf(device).front()->name + std::string(".h264"));
    CRecordingsPane pane(SourceFor(&openMedia));
    bool finished = false;
    QObject::connect(&pane, &CRecordingsPane::CheckFinished, [&] { finished = true; });
    pane.show();
    ASSERT_TRUE(WaitUntil([&] { return finished; }, 60000));

    CTempFolder out;
    const testsupport::SRun run = testsupport::RunCommand(
        "{ " + testsupport::Quote(testsupport::kTool) + " list " + testsupport::Quote(Folder().Path()) +
        " --device " + std::to_string(device) + " --json --key " + testsupport::Quote(FixtureKey()) + " >" +
        testsupport::Quote(out.File("list.json")) + "; }");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(out.File("list.json")))).object();
    const QJsonArray devices = json["devices"].toArray();
    ASSERT_EQ(devices.size(), 1);
    const QJsonArray recordings = devices[0].toObject()["recordings"].toArray();
    const QJsonArray gaps = devices[0].toObject()["gaps"].toArray();
    const CRecordingsTableModel& model = *pane.Model();
    ASSERT_EQ(model.rowCount(), recordings.size() + gaps.size());
    int entry = 0, gap = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
      if (model.IsGapRow(row)) {
        const QJsonObject g = gaps[gap++].toObject();
        const SRecordingGap& shown = model.Recordings().vGaps[model.index(row, 0).data(CRecordingsTableModel::kGapRole).toULongLong()];
        EXPECT_EQ(shown.iGapMs, g["gap_ms"].toInteger());
        EXPECT_EQ(recordings[int(shown.uiBefore)].toObject()["media"].toString(), g["after"].toString());
        EXPECT_EQ(Text(model, row, 0), CRecordingsTableModel::GapText(shown, model.Recordings()));
        continue;
      }
      const QJsonObject r = recordings[entry++].toObject();
      SCOPED_TRACE(r["media"].toString().toStdString());
      EXPECT_EQ(model.index(row, 0).data(CRecordingsTableModel::kMediaPathRole).toString(), r["media"].toString());
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kStart), r["start"].toString());
      const SRecordingListEntry& shown = model.Recordings().vEntries[model.index(row, 0).data(CRecordingsTableModel::kEntryRole).toULongLong()];
      EXPECT_EQ(QString::fromStdString(shown.sEnd), r["end"].toString());
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kEnd), r["end"].toString().mid(11));
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kLength),
                QString::fromStdString(DurationText(r["length_ms"].toInteger())));
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kPictures).toInt(), r["pictures"].toInt());
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kScrambled) == "yes", r["scrambled"].toBool());
      EXPECT_EQ(Text(model, row, CRecordingsTableModel::kSignature), r["signature"].toString());
    }
    EXPECT_EQ(entry, recordings.size());
    EXPECT_EQ(gap, gaps.size());
  }
}

// What the rows say where the folder above has no case: an end on the next day, unknown
// times and counts, a verdict still awaited and one from a listing of before.
TEST(RecordingsTableModel, RowTexts) {
  SDeviceRecordingsListing listing;
  listing.device.iDeviceID = 7;
  auto entry = [](const char* path, const char* start, const char* end, int64_t startMs, uint64_t lengthUs,
                  int pictures) {
    SRecordingListEntry e;
    e.integrity.sMediaPath = path;
    e.sStart = start;
    e.sEnd = end;
    e.iStartMs = startMs;
    e.uiLengthUs = lengthUs;
    e.bLengthKnown = lengthUs > 0;
    e.iPictureCount = pictures;
    return e;
  };
  listing.device.vEntries = {entry("/f/a.h264", "2026/03/15 23:59:00.000", "2026/03/16 00:01:00.500", 0, 120500000, 3012),
                             entry("/f/b.flv", "", "", -1, 0, -1)};
  CRecordingsTableModel model;
  model.SetListing(listing, u"/f/b.flv");
  ASSERT_EQ(model.rowCount(), 2);
  const std::vector<QString> first = {"2026/03/15 23:59:00.000", "2026/03/16 00:01:00.500", "2 min 00.500 s", "3012",
                                      "checking...", "no", "a.h264"};
  const std::vector<QString> second = {"?", "?", "?", "?", "checking...", "no", "b.flv"};
  for (int column = 0; column < CRecordingsTableModel::kColumnCount; ++column) {
    EXPECT_EQ(Text(model, 0, column), first[size_t(column)]) << column;
    EXPECT_EQ(Text(model, 1, column), second[size_t(column)]) << column;
  }
  EXPECT_FALSE(model.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_TRUE(model.index(1, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(model.PendingCount(), 2u);

  SIntegrityRecord verdict;
  verdict.sMediaPath = "/f/b.flv";
  verdict.sVerdict = "rejected";
  verdict.sVerdictMessage = "Signature Rejected (BAD)";
  verdict.bScrambled = true;
  model.SetVerdict(1, verdict);
  EXPECT_EQ(Text(model, 1, CRecordingsTableModel::kSignature), "rejected");
  EXPECT_EQ(Text(model, 1, CRecordingsTableModel::kScrambled), "yes");
  EXPECT_EQ(model.index(1, CRecordingsTableModel::kSignature).data(Qt::ToolTipRole).toString(), "Signature Rejected (BAD)");
  verdict.sMediaPath = "/elsewhere/a.h264";  // a verdict for another listing's entry 0
  model.SetVerdict(0, verdict);
  EXPECT_EQ(Text(model, 0, CRecordingsTableModel::kSignature), "checking...");
  EXPECT_EQ(model.PendingCount(), 1u);
}

// Hidden and shown again, the pane lists the folder anew but reads no media: every verdict
// is there with the list.
TEST_F(RecordingsPaneTest, ShownAgainTheVerdictsComeFromTheCache) {
  std::string openMedia = Folder().File("10_00_00_1005_1.h264");
  CRecordingsPane pane(SourceFor(&openMedia));
  std::atomic<int> reads{0};
  pane.SetVerdictHook([&reads] { ++reads; });
  int finished = 0;
  QObject::connect(&pane, &CRecordingsPane::CheckFinished, [&] { ++finished; });
  pane.show();
  ASSERT_TRUE(WaitUntil([&] { return finished == 1; }, 60000));
  EXPECT_EQ(reads.load(), 12);
  pane.hide();
  EXPECT_EQ(pane.Model()->rowCount(), 0);
  pane.show();
  ASSERT_TRUE(WaitUntil([&] { return finished == 2; }, 60000));
  EXPECT_EQ(reads.load(), 12) << "unchanged recordings were read again";
  ExpectRowsOf(*pane.Model(), 1005, openMedia);
  // Opening another recording of the folder lists it for that one, again from the cache.
  openMedia = Folder().File("10_01_00_1005_1.h264");
  ASSERT_TRUE(WaitUntil([&] { return finished == 3; }, 60000));
  EXPECT_EQ(reads.load(), 12);
  ExpectRowsOf(*pane.Model(), 1005, openMedia);
}

// The side is shown while one of its panes is, and never while it is not allowed.
TEST(SidePanes, ShownWhileOneOfItsPanesIs) {
  QWidget window;
  QHBoxLayout layout(&window);
  CSidePanes side;
  layout.addWidget(&side);
  auto* top = new QWidget;
  auto* bottom = new QWidget;
  top->hide();
  bottom->hide();
  side.AddPane(top);
  side.AddPane(bottom);
  window.show();
  struct SStep {
    bool top, bottom, allowed, shown;
  };
  const SStep steps[] = {{false, false, true, false}, {true, false, true, true},  {true, true, true, true},
                         {false, true, true, true},   {false, true, false, false}, {true, true, false, false},
                         {true, true, true, true},    {false, false, true, false}};
  for (const SStep& step : steps) {
    top->setVisible(step.top);
    bottom->setVisible(step.bottom);
    side.SetAllowed(step.allowed);
    EXPECT_EQ(side.isVisible(), step.shown) << step.top << step.bottom << step.allowed;
  }
}

// In the window: View / Recordings shows the pane below the events list, a double-click
// opens the recording through the window's open path, and the pane follows it.
TEST_F(RecordingsPaneTest, InTheWindowADoubleClickOpensTheRecording) {
  CTempFolder home, media;
  std::map<std::string, std::string> saved;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const char* value = std::getenv(name);
    saved[name] = value ? value : "";
  }
  ::setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", home.File("data").c_str(), 1);
  for (const auto& entry : fs::directory_iterator(Folder().Path()))
    fs::copy_file(entry.path(), media.File(entry.path().filename().string()));
  // Events of the device: the events list shows too and shares the side.
  WriteWholeFile(media.File("EventsLog_test.txt"),
                 "2026/03/15 10:00:03 <kov:CaptureDeviceEvent kov:Type=\"Device Connected\" kov:DeviceID=\"1005\"/>\r\n"
                 "2026/03/15 10:01:01 <kov:CaptureDeviceEvent kov:Type=\"Zone Entry\" kov:DeviceID=\"1005\" kov:Index=\"1\"/>\r\n");
  {
    CMessageBoxRecorder boxes;
    SMainFrameSetup setup;
    setup.wsProgramFolder = UTF8ToWide(std::string(QUILLON_BINARY_DIR) + "/bin");
    CMainFrame frame(setup);
    frame.resize(1200, 700);
    frame.show();
    // The key of the scrambled recording, as Misc / Decryption would set it.
    frame.State().m_key.SetDecryptionKey(UTF8ToWide(FixtureKey()));
    const std::string first = media.File("10_00_02_1005_1.h264");
    ASSERT_TRUE(frame.OpenMediaPath(UTF8ToWide(first)));
    ASSERT_TRUE(WaitUntil([&] { return frame.State().OpenedRecording()->m_wsFullPath == UTF8ToWide(first); }));
    ASSERT_TRUE(WaitUntil([&] { return frame.EventsList()->isVisible(); }));
    EXPECT_EQ(frame.Splitter()->sizes().last(), 250) << "the events pane alone keeps its width";

    QAction* action = frame.CommandAction(ID_VIEW_RECORDINGS);
    ASSERT_NE(action, nullptr);
    CRecordingsPane* pane = frame.RecordingsPane();
    ASSERT_NE(pane, nullptr);
    std::atomic<int> reads{0};
    pane->SetVerdictHook([&reads] { ++reads; });
    action->trigger();
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(frame.SidePanes()->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return pane->Model()->HasListing() && !pane->IsChecking(); }, 60000));
    EXPECT_GE(frame.Splitter()->sizes().last(), 520);
    EXPECT_TRUE(frame.EventsList()->isVisible());
    EXPECT_LT(frame.EventsList()->geometry().bottom(), pane->geometry().top()) << "the events list above the pane";
    ExpectRowsOf(*pane->Model(), 1005, first);

    const int row = pane->Model()->RowOfEntry(9);  // 10_01_00_1005_1, the scrambled one
    const std::string second = media.File("10_01_00_1005_1.h264");
    ASSERT_EQ(pane->Model()->index(row, 0).data(CRecordingsTableModel::kMediaPathRole).toString().toStdString(), second);
    QTableView* view = pane->View();
    view->scrollTo(pane->Model()->index(row, 0));
    const QPoint where = view->visualRect(pane->Model()->index(row, CRecordingsTableModel::kStart)).center();
    // As the system delivers a double-click: a click, then the second press as a double-click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    EXPECT_TRUE(WaitUntil([&] { return frame.State().OpenedRecording()->m_wsFullPath == UTF8ToWide(second); }))
        << "the double-clicked recording was not opened";
    EXPECT_TRUE(WaitUntil([&] {
      return pane->Model()->HasListing() && !pane->IsChecking() &&
             pane->Model()->index(row, 0).data(Qt::FontRole).value<QFont>().bold();
    })) << "the pane does not follow the open recording";
    // The events of the newly opened recording are shown again; the side stays wide.
    QTest::qWait(50);
    EXPECT_GE(frame.Splitter()->sizes().last(), 520);
    EXPECT_EQ(reads.load(), 12) << "the folder's unchanged recordings were read again";

    action->trigger();
    EXPECT_FALSE(pane->isVisible());
    EXPECT_TRUE(frame.SidePanes()->isVisible()) << "the events list keeps the side";
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Last().first;
  }
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
