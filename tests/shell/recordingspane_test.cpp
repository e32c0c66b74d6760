// View / Recordings on a folder of 20 recordings of two devices (three of them damaged or
// unsigned, a scrambled one among them): the pane shows only the open device's recordings
// with their times, lengths, pictures, scrambling, verdicts and gaps, the event loop runs
// while the verdicts come in, `quillon-tool list --json` says the same, unchanged files are
// not read again, and a double-click in the window opens the recording.
#include "app/shell/commandids.h"
#include "app/shell/mainframe.h"
#include "app/shell/recordingspane.h"
#include "app/shell/sidepanes.h"
#include "app/tools/devicerecordings.h"
#include "app/tools/integrity.h"
#include "app/tools/signature.h"
#include "foundation/textutil.h"

#include "common/toolrun.h"
#include "guitesting.h"
#include "tempfolder.h"

#include <QAction>
#include <QFont>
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
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = QUILLON_FIXTURE_DIR;

enum EDamage { kIntact, kUnsigned, kChangedByte, kAppendedBytes };

// One recording of the folder and what the pane must say of it.
struct SFolderRecording {
  const char* name;
  int device;
  const char* start;  // 2026/03/15, clock time
  const char* end;
  int lengthMs;
  int pictures;
  bool scrambled;
  EDamage damage;
  const char* verdict;
};

// Plain ones are copies of a 2 s series recording (50 pictures), the scrambled one of the
// 3 s scrambled stream (75 pictures), each with a description of its own.
const SFolderRecording kFolder[] = {
    {"10_00_00_1005_1", 1005, "10:00:00", "10:00:02", 2000, 50, false, kIntact, "accepted"},
    {"10_00_02_1005_1", 1005, "10:00:02", "10:00:04", 2000, 50, false, kIntact, "accepted"},
    {"10_00_04_1005_1", 1005, "10:00:04", "10:00:06", 2000, 50, false, kIntact, "accepted"},
    {"10_00_10_1005_1", 1005, "10:00:10", "10:00:12", 2000, 50, false, kUnsigned, "failed"},
    {"10_00_12_1005_1", 1005, "10:00:12", "10:00:14", 2000, 50, false, kIntact, "accepted"},
    {"10_00_20_1005_1", 1005, "10:00:20", "10:00:22", 2000, 50, false, kIntact, "accepted"},
    {"10_00_21_1005_1", 1005, "10:00:21", "10:00:23", 2000, 50, false, kIntact, "accepted"},
    {"10_00_30_1005_1", 1005, "10:00:30", "10:00:32", 2000, 50, false, kChangedByte, "rejected"},
    {"10_00_32_1005_1", 1005, "10:00:32", "10:00:34", 2000, 50, false, kIntact, "accepted"},
    {"10_01_00_1005_1", 1005, "10:01:00", "10:01:03", 3000, 75, true, kIntact, "accepted"},
    {"10_01_03_1005_1", 1005, "10:01:03", "10:01:05", 2000, 50, false, kIntact, "accepted"},
    {"10_01_05_1005_1", 1005, "10:01:05", "10:01:07", 2000, 50, false, kIntact, "accepted"},
    {"10_00_01_1006_1", 1006, "10:00:01", "10:00:03", 2000, 50, false, kIntact, "accepted"},
    {"10_00_03_1006_1", 1006, "10:00:03", "10:00:05", 2000, 50, false, kIntact, "accepted"},
    {"10_00_05_1006_1", 1006, "10:00:05", "10:00:07", 2000, 50, false, kIntact, "accepted"},
    {"10_00_20_1006_1", 1006, "10:00:20", "10:00:22", 2000, 50, false, kIntact, "accepted"},
    {"10_00_22_1006_1", 1006, "10:00:22", "10:00:24", 2000, 50, false, kAppendedBytes, "rejected"},
    {"10_00_40_1006_1", 1006, "10:00:40", "10:00:42", 2000, 50, false, kIntact, "accepted"},
    {"10_00_42_1006_1", 1006, "10:00:42", "10:00:44", 2000, 50, false, kIntact, "accepted"},
    {"10_00_44_1006_1", 1006, "10:00:44", "10:00:46", 2000, 50, false, kIntact, "accepted"},
};

// The gap rows each device's list must have: after which recording, and the text.
struct SExpectedGap {
  const char* after;
  const char* text;
  int gapMs;
};
const std::map<int, std::vector<SExpectedGap>> kGaps = {
    {1005,
     {{"10_00_04_1005_1", "Gap of 4.000 s (10:00:06.000 to 10:00:10.000)", 4000},
      {"10_00_12_1005_1", "Gap of 6.000 s (10:00:14.000 to 10:00:20.000)", 6000},
      {"10_00_20_1005_1", "Overlap of 1.000 s (10:00:21.000 to 10:00:22.000)", -1000},
      {"10_00_21_1005_1", "Gap of 7.000 s (10:00:23.000 to 10:00:30.000)", 7000},
      {"10_00_32_1005_1", "Gap of 26.000 s (10:00:34.000 to 10:01:00.000)", 26000}}},
    {1006,
     {{"10_00_05_1006_1", "Gap of 13.000 s (10:00:07.000 to 10:00:20.000)", 13000},
      {"10_00_22_1006_1", "Gap of 16.000 s (10:00:24.000 to 10:00:40.000)", 16000}}},
};

std::vector<const SFolderRecording*> RecordingsOf(int device) {
  std::vector<const SFolderRecording*> chosen;
  for (const SFolderRecording& r : kFolder)
    if (r.device == device) chosen.push_back(&r);
  return chosen;
}

std::string Description(int device, const std::string& start, bool scrambled, int width, int height) {
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<kov:MediaFileDescription xmlns:kov=\"urn:quillon:kov\" kov:LocalDevice=\"False\">\r\n"
         "  <kov:DeviceID>" + std::to_string(device) + "</kov:DeviceID>\r\n"
         "  <kov:StartingTime>2026/03/15 " + start + "</kov:StartingTime>\r\n"
         "  <kov:MediaFileExtension>.h264</kov:MediaFileExtension>\r\n"
         "  <kov:MediaFileType>Video File</kov:MediaFileType>\r\n"
         "  <kov:Encryption kov:Enable=\"" + (scrambled ? "True" : "False") + "\"/>\r\n"
         "  <kov:VideoChannel kov:Index=\"0\" kov:Rotation=\"0\"><kov:Name>Camera 1</kov:Name>"
         "<kov:CompressionAlgorithm>H264</kov:CompressionAlgorithm><kov:Bitrate>512</kov:Bitrate>"
         "<kov:ImageSize kov:Width=\"" + std::to_string(width) + "\" kov:Height=\"" + std::to_string(height) +
         "\"/><kov:FrameRate>25</kov:FrameRate><kov:Deinterlace>False</kov:Deinterlace></kov:VideoChannel>\r\n"
         "</kov:MediaFileDescription>\r\n";
}

std::string FixtureKey() { return ReadWholeFile(kFixtures + "/key.txt"); }

// Signs a media file with the demo key the program's built-in verification key belongs to.
void Sign(const std::string& media, const std::string& scrambleKey) {
  std::string privateKey = ReadWholeFile(std::string(QUILLON_SOURCE_DIR) + "/tests/tools/keys/demo-private-key.txt");
  while (!privateKey.empty() && (privateKey.back() == '\n' || privateKey.back() == '\r')) privateKey.pop_back();
  CSha1Context context;
  SMediaDigests digests;
  ASSERT_TRUE(DigestMediaBytes(UTF8ToWide(media), scrambleKey, digests, &context)) << media;
  std::string signature;
  ASSERT_TRUE(SignDigest(privateKey, context, signature));
  WriteWholeFile(media.substr(0, media.size() - 5) + ".sig", signature);
}

// Makes the folder of kFolder in `folder`.
void MakeFolder(const std::string& folder) {
  const std::string plain = kFixtures + "/series/10_00_00_1005_1";
  const std::string scrambled = kFixtures + "/h264_mif2_scrambled/10_00_00_1001_1";
  for (const SFolderRecording& r : kFolder) {
    const std::string base = folder + "/" + r.name;
    const std::string& source = r.scrambled ? scrambled : plain;
    fs::copy_file(source + ".h264", base + ".h264");
    fs::copy_file(source + ".mif", base + ".mif");
    WriteWholeFile(base + ".mfd", Description(r.device, r.start, r.scrambled, r.scrambled ? 704 : 352,
                                              r.scrambled ? 576 : 288));
    if (r.damage != kUnsigned) Sign(base + ".h264", r.scrambled ? FixtureKey() : std::string());
    std::string media = ReadWholeFile(base + ".h264");
    if (r.damage == kChangedByte) media[2000] = char(media[2000] ^ 0x55);
    if (r.damage == kAppendedBytes) media += std::string(100, '\x17');
    if (r.damage == kChangedByte || r.damage == kAppendedBytes) WriteWholeFile(base + ".h264", media);
  }
}

QString Text(const CRecordingsTableModel& model, int row, int column) {
  return model.index(row, column).data().toString();
}

std::string BaseName(const std::string& path) { return fs::path(path).stem().string(); }

// The folder is made once for all the tests here; a test that changes files uses a copy.
class RecordingsPaneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = new CTempFolder;
    MakeFolder(s_folder->Path());
  }
  static void TearDownTestSuite() {
    delete s_folder;
    s_folder = nullptr;
  }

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

  static CTempFolder* s_folder;
};
CTempFolder* RecordingsPaneTest::s_folder = nullptr;

// The verdicts come in while the window's event loop runs: each one is handed to the window
// only after a tick of a window timer has let it go, and the ticks see the pane with some
// verdicts in and others still awaited, the progress bar shown.
TEST_F(RecordingsPaneTest, ShowsTheOpenDevicesRecordingsWhileTheVerdictsComeIn) {
  for (const auto& [device, open] : {std::pair<int, std::string>{1005, "10_00_02_1005_1"}, {1006, "10_00_40_1006_1"}}) {
    SCOPED_TRACE(device);
    const std::string openMedia = s_folder->File(open + ".h264");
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
    const std::string openMedia = s_folder->File(RecordingsOf(device).front()->name + std::string(".h264"));
    CRecordingsPane pane(SourceFor(&openMedia));
    bool finished = false;
    QObject::connect(&pane, &CRecordingsPane::CheckFinished, [&] { finished = true; });
    pane.show();
    ASSERT_TRUE(WaitUntil([&] { return finished; }, 60000));

    CTempFolder out;
    const testsupport::SRun run = testsupport::RunCommand(
        "{ " + testsupport::Quote(testsupport::kTool) + " list " + testsupport::Quote(s_folder->Path()) +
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

// Collects what a listing hands on.
class CCollectingSink : public IDeviceRecordingsSink {
 public:
  void OnListed(const SDeviceRecordingsListing& listing) override { m_listing = listing; }
  void OnVerdict(size_t uiEntry, const SIntegrityRecord& record) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checked[BaseName(record.sMediaPath)] = record.sVerdict;
    m_listing.device.vEntries.at(uiEntry).integrity = record;
  }
  SDeviceRecordingsListing m_listing;
  std::map<std::string, std::string> m_checked;  // name -> verdict of those read this time
  std::mutex m_mutex;
};

// The verdict cache: a second listing reads nothing; after a change only the changed
// recording is read again, whatever of its files changed.
TEST_F(RecordingsPaneTest, OnlyChangedRecordingsAreCheckedAgain) {
  CTempFolder copy;
  for (const SFolderRecording* r : RecordingsOf(1006))
    for (const char* ext : {".h264", ".mif", ".mfd", ".sig"})
      if (fs::exists(s_folder->File(r->name + std::string(ext))))
        fs::copy_file(s_folder->File(r->name + std::string(ext)), copy.File(r->name + std::string(ext)));
  CVerdictCache cache;
  SDeviceRecordingsRequest request;
  request.wsMediaPath = copy.WideFile("10_00_01_1006_1.h264");
  request.sSignatureKey = BuiltInSignatureKey();
  auto list = [&](CCollectingSink& sink) {
    std::string error;
    ASSERT_TRUE(ListDeviceRecordings(request, cache, sink, nullptr, error)) << error;
  };
  {
    CCollectingSink first;
    list(first);
    EXPECT_EQ(first.m_checked.size(), 8u);
    EXPECT_EQ(first.m_checked["10_00_22_1006_1"], "rejected");
  }
  {
    CCollectingSink again;
    list(again);
    EXPECT_TRUE(again.m_checked.empty()) << "unchanged recordings were read again";
    EXPECT_EQ(again.m_listing.uiToCheck, 0u);
    for (const SRecordingListEntry& e : again.m_listing.device.vEntries)
      EXPECT_EQ(e.integrity.sVerdict, BaseName(e.integrity.sMediaPath) == "10_00_22_1006_1" ? "rejected" : "accepted");
  }
  // Each change makes its recording's verdict (possibly a new one) come from a new check.
  struct SChange {
    const char* what;
    const char* name;
    std::function<void(const std::string& base)> change;
    const char* verdict;
  };
  const SChange changes[] = {
      {"media changed in place, same size", "10_00_03_1006_1",
       [](const std::string& base) {
         const auto time = fs::last_write_time(base + ".h264");
         std::string media = ReadWholeFile(base + ".h264");
         media[3000] = char(media[3000] ^ 1);
         WriteWholeFile(base + ".h264", media);
         fs::last_write_time(base + ".h264", time + std::chrono::seconds(1));
       },
       "rejected"},
      {"media grown", "10_00_05_1006_1",
       [](const std::string& base) { WriteWholeFile(base + ".h264", ReadWholeFile(base + ".h264") + "x"); }, "rejected"},
      {"signature removed", "10_00_20_1006_1", [](const std::string& base) { fs::remove(base + ".sig"); }, "failed"},
      {"signature replaced by a good one", "10_00_22_1006_1",
       [](const std::string& base) { Sign(base + ".h264", ""); }, "accepted"},
      {"description rewritten", "10_00_40_1006_1",
       [](const std::string& base) {
         WriteWholeFile(base + ".mfd", ReadWholeFile(base + ".mfd") + " ");
       },
       "accepted"},
  };
  for (const SChange& change : changes) {
    SCOPED_TRACE(change.what);
    change.change(copy.File(change.name));
    CCollectingSink sink;
    list(sink);
    EXPECT_EQ(sink.m_checked, (std::map<std::string, std::string>{{change.name, change.verdict}}));
  }
  // Another key for scrambled recordings: every verdict is drawn anew.
  request.wsKeyText = u"another key";
  CCollectingSink rekeyed;
  list(rekeyed);
  EXPECT_EQ(rekeyed.m_checked.size(), 8u);
}

// Hidden and shown again, the pane lists the folder anew but reads no media: every verdict
// is there with the list.
TEST_F(RecordingsPaneTest, ShownAgainTheVerdictsComeFromTheCache) {
  std::string openMedia = s_folder->File("10_00_00_1005_1.h264");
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
  openMedia = s_folder->File("10_01_00_1005_1.h264");
  ASSERT_TRUE(WaitUntil([&] { return finished == 3; }, 60000));
  EXPECT_EQ(reads.load(), 12);
  ExpectRowsOf(*pane.Model(), 1005, openMedia);
}

// In the window: View / Recordings shows the pane beside the media view, a double-click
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
  for (const auto& entry : fs::directory_iterator(s_folder->Path()))
    fs::copy_file(entry.path(), media.File(entry.path().filename().string()));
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
    EXPECT_FALSE(frame.SidePanes()->isVisible()) << "no events, no Recordings pane: the media view alone";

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
    EXPECT_EQ(reads.load(), 12) << "the folder's unchanged recordings were read again";

    action->trigger();
    EXPECT_FALSE(pane->isVisible());
    EXPECT_FALSE(frame.SidePanes()->isVisible());
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Last().first;
  }
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
