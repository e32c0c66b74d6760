// Long work off the window thread: Section / Export, File / Export FLV, Misc / Verify
// Signature and the frame index built on open run while the window keeps drawing, with a
// progress bar and Cancel in the status bar.
//
// The long cases use a recording of about 500 MB made at test time from the real H.264
// fixture, repeated, with a media index written by the test (so the index need not be built
// first). Sparse files would read as zeros at memory speed and contain no start codes: the
// walks would see one huge unit and nothing like a recording, so the bytes are real.
#include "app/recording/indexbuilders.h"
#include "app/shell/backgroundtasks.h"
#include "app/shell/commandids.h"
#include "app/shell/mainframe.h"
#include "app/shell/mediaview.h"
#include "app/shell/videoview.h"
#include "app/tools/flvexport.h"
#include "app/tools/mp4export.h"
#include "app/tools/manifest.h"
#include "app/tools/sectionextraction.h"

#include "guitesting.h"
#include "common/tempfolder.h"

#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// A file being written under a temporary name for `output` ("OUTPUT.partial-...").
bool HasPartialFile(const std::string& output) {
  const fs::path path(output);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec))
    if (entry.path().filename().string().rfind(path.filename().string() + ".partial-", 0) == 0) return true;
  return false;
}

const std::string kFixtures = QUILLON_FIXTURE_DIR;
const std::string kSmall = kFixtures + "/h264_mif1/10_00_00_1001_1";
const std::string kProgramFolder = std::string(QUILLON_BINARY_DIR) + "/bin";

std::u16string U(const std::string& s) { return UTF8ToWide(s); }

// Reads the whole media index "B.mif" (version 1) of the fixture.
struct SMifRecord {
  std::string bytes;  // the 21 bytes
  uint64_t Timestamp() const { return Get(0); }
  uint64_t Offset() const { return Get(8); }
  int Type() const { return int8_t(bytes[20]); }
  uint64_t Get(size_t at) const {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
    return v;
  }
  void Put(size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + size_t(i)] = char(v >> (8 * i));
  }
};

// The big recording: the fixture stream `copies` times, its index with every record
// shifted by the copies before it, the fixture's description. Shared by the tests of the
// suite, removed after them.
class CBigRecording {
 public:
  static constexpr int kCopies = 480;  // 480 x 1.07 MB: about 516 MB

  CBigRecording() {
    const std::string stream = ReadWholeFile(kSmall + ".h264");
    const std::string mif = ReadWholeFile(kSmall + ".mif");
    std::vector<SMifRecord> records;
    for (size_t at = 4; at + 21 <= mif.size(); at += 21) records.push_back({mif.substr(at, 21)});
    const uint64_t period = 40000 * (records.size() - 1);  // one copy's duration

    m_media = m_folder.File("10_00_00_1001_1.h264");
    std::ofstream media(m_media, std::ios::binary);
    std::string block;
    for (int i = 0; i < 8; ++i) block += stream;
    for (int i = 0; i < kCopies / 8; ++i) media.write(block.data(), std::streamsize(block.size()));
    media.close();

    std::string index = mif.substr(0, 4);
    for (int copy = 0; copy < kCopies; ++copy)
      for (SMifRecord record : records) {
        if (record.Type() == 8) continue;
        record.Put(0, record.Timestamp() + uint64_t(copy) * period);
        record.Put(8, record.Offset() + uint64_t(copy) * stream.size());
        index += record.bytes;
      }
    SMifRecord end = records.back();
    end.Put(0, end.Timestamp() + uint64_t(kCopies - 1) * period);
    end.Put(8, uint64_t(kCopies) * stream.size());
    index += end.bytes;
    WriteWholeFile(m_folder.File("10_00_00_1001_1.mif"), index);
    fs::copy_file(kSmall + ".mfd", m_folder.File("10_00_00_1001_1.mfd"));
    m_iFrames = int32_t((index.size() - 4) / 21);
  }

  const std::string& Media() const { return m_media; }
  int32_t Frames() const { return m_iFrames; }
  const CTempFolder& Folder() const { return m_folder; }

 private:
  CTempFolder m_folder;
  std::string m_media;
  int32_t m_iFrames = 0;
};

// Counts what the window thread does while work runs elsewhere: timer ticks, and paint
// events of one widget.
class CWindowThreadActivity : public QObject {
 public:
  explicit CWindowThreadActivity(QWidget* pWatched) {
    pWatched->installEventFilter(this);
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
    m_timer.start();
  }
  bool eventFilter(QObject*, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Paint) ++m_paints;
    return false;
  }
  int m_ticks = 0;
  int m_paints = 0;

 private:
  QTimer m_timer;
};

class LongWorkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_pBig = new CBigRecording(); }
  static void TearDownTestSuite() {
    delete s_pBig;
    s_pBig = nullptr;
  }

  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* value = std::getenv(name);
      m_saved[name] = value ? value : "";
      ::setenv(name, m_home.File(name).c_str(), 1);
    }
  }
  void TearDown() override {
    m_frame.reset();
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Without a program folder: no plug-in, the agent moves through the index alone.
  CMainFrame& Make(const std::string& programFolder = "") {
    SMainFrameSetup setup;
    setup.wsProgramFolder = U(programFolder.empty() ? m_home.Path() : programFolder);
    setup.bLoadPlugins = !programFolder.empty();
    m_frame = std::make_unique<CMainFrame>(setup);
    m_frame->show();
    return *m_frame;
  }

  bool OpenAndWaitForPlaying(const std::string& path) {
    if (!m_frame->OpenMediaPath(U(path))) return false;
    return WaitUntil([&] {
      return m_frame->State().m_ePlaybackState.load() == PlaybackState::Playing &&
             m_frame->State().m_iFrameCount.load() > 0;
    });
  }

  // The stored log texts.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    CLogRecorder* recorder = m_frame->LogRecorder();
    for (int i = 0; i < recorder->GetStoredCount(); ++i) {
      uint64_t stamp = 0;
      CXMLDocument document;
      if (!recorder->GetMessage(i, recorder->GetTotalCount(), stamp, document)) continue;
      std::u16string text;
      MessageToText(document.GetRootElement(), text, u"");
      texts.push_back(WideToUTF8(text));
    }
    return texts;
  }

  static CBigRecording* s_pBig;
  CTempFolder m_home;
  CTempFolder m_out;
  CMessageBoxRecorder m_boxes;
  std::map<std::string, std::string> m_saved;
  std::unique_ptr<CMainFrame> m_frame;
};

CBigRecording* LongWorkTest::s_pBig = nullptr;

// ---------------------------------------------------------------------------------------

// Each long command on the big recording: the command returns at once, the window keeps
// ticking and painting, the bar moves, a second long command is refused meanwhile, Cancel
// stops the work, the partial file (and manifest) is gone and the box says so.
TEST_F(LongWorkTest, LongCommandsRunBesideTheWindowAndCancel) {
  CMainFrame& frame = Make();
  ASSERT_TRUE(OpenAndWaitForPlaying(s_pBig->Media()));
  ASSERT_EQ(frame.State().m_iFrameCount.load(), s_pBig->Frames());
  struct SCase {
    int32_t command;
    const char* output;  // nullptr: writes nothing
    const char* caption;
    const char* cancelled;
  } cases[] = {
      {ID_FILE_EXPORT_FLV, "big.flv", "Export FLV", "Export cancelled. The partial file was removed."},
      {ID_FILE_EXPORT_MP4, "big.mp4", "Export MP4", "Export cancelled. The partial file was removed."},
      {ID_SECTION_EXPORT, "big.h264", "Section", "Export cancelled. The partial file was removed."},
      {ID_MISC_VERIFY_SIGNATURE, nullptr, "Signature Verification", "Signature verification cancelled."},
  };
  WriteWholeFile(s_pBig->Folder().File("10_00_00_1001_1.sig"), "1:2");
  CBackgroundTasks* tasks = frame.Tasks();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.caption);
    const std::string output = c.output ? m_out.File(c.output) : std::string();
    // The work takes a second or more here; should the window thread lose the processor for
    // that long on a loaded machine, the work ends before Cancel and the run is repeated.
    bool cancelledMidway = false;
    for (int attempt = 0; attempt < 4 && !cancelledMidway; ++attempt) {
      m_boxes.Clear();
      frame.State().m_iSectionStartFrame = 0;
      frame.State().m_iSectionEndFrame = s_pBig->Frames() - 1;
      CWindowThreadActivity activity(tasks->WorkerBar());
      {
        CFileDialogAnswer answer(QString::fromStdString(output));
        ASSERT_TRUE(frame.OnCommand(c.command));
      }
      // The command handed the work over and returned.
      ASSERT_TRUE(tasks->IsWorkerBusy());
      EXPECT_TRUE(tasks->isVisible());
      EXPECT_TRUE(tasks->WorkerBar()->isVisible());

      // A second long command waits for its turn.
      {
        CFileDialogAnswer answer(QString::fromStdString(m_out.File("second.flv")));
        ASSERT_TRUE(frame.OnCommand(ID_FILE_EXPORT_FLV));
        EXPECT_EQ(m_boxes.Last().first, "Another task is running. Wait for it to end or cancel it first.");
        EXPECT_FALSE(fs::exists(m_out.File("second.flv")));
      }

      // The window thread goes on (ticks, repaints) and the bar moves, twice for the
      // exports (their work is longer).
      const int ticks = activity.m_ticks, paints = activity.m_paints;
      auto barAbove = [&](int value) {
        return WaitUntil([&] { return tasks->WorkerBar()->value() > value || !tasks->IsWorkerBusy(); }, 30000) &&
               tasks->IsWorkerBusy();
      };
      bool moving = barAbove(0);
      const int first = tasks->WorkerBar()->value();
      const int paintsAtFirst = activity.m_paints;
      if (moving && c.output) moving = barAbove(first);
      if (!moving) {
        ASSERT_TRUE(WaitUntil([&] { return !tasks->IsWorkerBusy(); }));
        std::error_code ec;
        fs::remove(output, ec);
        fs::remove(output + ".manifest.json", ec);
        continue;
      }
      // A new value is drawn at the window thread's next pass.
      EXPECT_GT(activity.m_ticks, ticks);
      EXPECT_TRUE(WaitUntil([&] { return activity.m_paints > paints; }));
      if (c.output) {
        EXPECT_TRUE(WaitUntil([&] { return activity.m_paints > paintsAtFirst; }));
        // The export writes under a temporary name beside the output; the output itself
        // appears only when whole.
        EXPECT_TRUE(HasPartialFile(output));
        EXPECT_FALSE(fs::exists(output));
      }

      QTest::mouseClick(tasks->WorkerCancelButton(), Qt::LeftButton);
      ASSERT_TRUE(WaitUntil([&] { return !tasks->IsWorkerBusy(); }, 30000));
      EXPECT_FALSE(tasks->isVisible());
      ASSERT_EQ(m_boxes.Boxes().size(), 2u);
      // Cancel may come just as the work ends; the work then stands (and says so).
      cancelledMidway = m_boxes.Last().first == c.cancelled;
      if (!cancelledMidway) continue;
      EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string(c.cancelled), std::string(c.caption)));
      if (c.output) {
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(output + ".manifest.json"));
        EXPECT_FALSE(HasPartialFile(output));
      }
    }
    EXPECT_TRUE(cancelledMidway);
  }
}

// With the real plug-in: pictures keep coming while the FLV export runs (it used to run on
// the playback agent, which stopped feeding the player meanwhile).
TEST_F(LongWorkTest, PlaybackGoesOnDuringAnFlvExport) {
  if (!fs::exists(kProgramFolder + "/Lumetra.mpl")) GTEST_SKIP() << "no Lumetra.mpl in this build";
  CMainFrame& frame = Make(kProgramFolder);
  ASSERT_TRUE(frame.HasPlayer());
  CQuillonView* video = frame.MediaView()->VideoWindow();
  ASSERT_TRUE(OpenAndWaitForPlaying(s_pBig->Media()));
  ASSERT_TRUE(WaitUntil([&] { return video->PictureCount() > 5; }));
  CBackgroundTasks* tasks = frame.Tasks();
  {
    CFileDialogAnswer answer(QString::fromStdString(m_out.File("playing.flv")));
    ASSERT_TRUE(frame.OnCommand(ID_FILE_EXPORT_FLV));
  }
  ASSERT_TRUE(WaitUntil([&] { return tasks->WorkerBar()->value() > 0 || !tasks->IsWorkerBusy(); }));
  const int pictures = video->PictureCount();
  EXPECT_TRUE(WaitUntil([&] { return video->PictureCount() > pictures + 5 || !tasks->IsWorkerBusy(); }));
  if (tasks->IsWorkerBusy()) {
    EXPECT_GT(video->PictureCount(), pictures + 5);
    QTest::mouseClick(tasks->WorkerCancelButton(), Qt::LeftButton);
  }
  ASSERT_TRUE(WaitUntil([&] { return !tasks->IsWorkerBusy(); }, 30000));
  EXPECT_EQ(frame.State().m_ePlaybackState.load(), PlaybackState::Playing);
}

// Closing the window while an export runs cancels it and waits for it: nothing half written
// stays behind, no box is shown, and the agent ends.
TEST_F(LongWorkTest, ClosingTheWindowCancelsTheWork) {
  CMainFrame& frame = Make();
  ASSERT_TRUE(OpenAndWaitForPlaying(s_pBig->Media()));
  {
    CFileDialogAnswer answer(QString::fromStdString(m_out.File("closing.flv")));
    ASSERT_TRUE(frame.OnCommand(ID_FILE_EXPORT_FLV));
  }
  ASSERT_TRUE(WaitUntil([&] { return frame.Tasks()->WorkerBar()->value() > 0 || !frame.Tasks()->IsWorkerBusy(); }));
  ASSERT_TRUE(frame.Tasks()->IsWorkerBusy());
  frame.close();
  EXPECT_FALSE(frame.Tasks()->IsWorkerBusy());
  EXPECT_FALSE(fs::exists(m_out.File("closing.flv")));
  EXPECT_TRUE(frame.Agent()->Wait(10000));
  QTest::qWait(100);
  EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Last().first;
}

// The frame index built while a recording opens shows its progress in the same place;
// Cancel gives the open up: no index is left, nothing is opened, no "Missing Frames Index",
// the log says so, and the agent does not move on to another recording by itself.
TEST_F(LongWorkTest, IndexBuildOnOpenShowsProgressAndCancels) {
  CMainFrame& frame = Make();
  const CTempFolder& big = s_pBig->Folder();
  // The big stream under a second name without an index (a hard link: no second copy).
  const std::string unindexed = big.File("10_00_00_1001_2.h264");
  if (!fs::exists(unindexed)) fs::create_hard_link(s_pBig->Media(), unindexed);
  fs::copy_file(kSmall + ".mfd", big.File("10_00_00_1001_2.mfd"), fs::copy_options::overwrite_existing);

  CBackgroundTasks* tasks = frame.Tasks();
  // The build reads fast from the page cache: should it end before Cancel (the window thread
  // lost the processor on a loaded machine), its index is removed and the open repeated.
  bool cancelledMidway = false;
  for (int attempt = 0; attempt < 4 && !cancelledMidway; ++attempt) {
    m_boxes.Clear();
    CWindowThreadActivity activity(tasks->ExternalBar());
    ASSERT_TRUE(frame.OpenMediaPath(U(unindexed)));
    ASSERT_TRUE(WaitUntil([&] {
      return (tasks->ExternalBar()->isVisible() && tasks->ExternalBar()->value() > 0) ||
             frame.State().m_ePlaybackState.load() == PlaybackState::Playing;
    }, 30000));
    if (tasks->ExternalBar()->isVisible() && tasks->IsBusy()) {
      EXPECT_GT(activity.m_ticks, 0);
      EXPECT_TRUE(WaitUntil([&] { return activity.m_paints > 0; }));
      QTest::mouseClick(tasks->ExternalCancelButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(WaitUntil([&] { return !tasks->IsBusy(); }, 30000));
    QTest::qWait(200);
    cancelledMidway = !fs::exists(big.File("10_00_00_1001_2.mif"));
    if (!cancelledMidway) {
      // Built after all: start again from a stopped player without the index.
      ASSERT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Playing; }));
      frame.OnCommand(ID_PLAYBACK_STOP);
      ASSERT_TRUE(WaitUntil([&] { return frame.State().m_ePlaybackState.load() == PlaybackState::Stopped; }));
      fs::remove(big.File("10_00_00_1001_2.mif"));
    }
  }
  ASSERT_TRUE(cancelledMidway);
  EXPECT_EQ(frame.State().m_iFrameCount.load(), 0);
  EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Last().first;
  bool logged = false;
  for (const std::string& text : LogTexts())
    logged = logged || (text.find("10_00_00_1001_2.h264 was cancelled while its frame index was built") != std::string::npos);
  EXPECT_TRUE(logged);
  EXPECT_EQ(frame.State().OpenedRecording()->m_wsFullPath, U(unindexed)) << "no other recording was opened";

  // The next open works as ever.
  CTempFolder small;
  for (const char* ext : {".h264", ".mif", ".mfd"}) fs::copy_file(kSmall + ext, small.File(std::string("10_00_00_1001_1") + ext));
  ASSERT_TRUE(OpenAndWaitForPlaying(small.File("10_00_00_1001_1.h264")));
  EXPECT_EQ(frame.State().m_iFrameCount.load(), 76);
}

// Closing the window while an open builds its frame index: the build is cancelled, the
// agent ends, and no partial index is left (a build that had just ended leaves a whole one).
TEST_F(LongWorkTest, ClosingTheWindowDuringAnIndexBuild) {
  CMainFrame& frame = Make();
  const CTempFolder& big = s_pBig->Folder();
  const std::string unindexed = big.File("10_00_00_1001_3.h264");
  if (!fs::exists(unindexed)) fs::create_hard_link(s_pBig->Media(), unindexed);
  fs::copy_file(kSmall + ".mfd", big.File("10_00_00_1001_3.mfd"), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(frame.OpenMediaPath(U(unindexed)));
  ASSERT_TRUE(WaitUntil([&] { return frame.Tasks()->ExternalBar()->isVisible() || frame.State().m_iFrameCount.load() > 0; }));
  frame.close();
  EXPECT_TRUE(frame.Agent()->Wait(10000));
  const std::string mif = big.File("10_00_00_1001_3.mif");
  if (fs::exists(mif)) {
    CFileAccess media;
    ASSERT_TRUE(media.Open(U(unindexed), efomRead, true));
    ASSERT_TRUE(BuildH264FrameIndex(media, U(m_out.File("whole.mif")), 25, {}));
    EXPECT_EQ(fs::file_size(mif), fs::file_size(m_out.File("whole.mif")));
  }
}

// A section export or an FLV export that runs to its end in the background writes exactly
// what the tools write, with the same message as ever.
TEST_F(LongWorkTest, FinishedExportsMatchTheTools) {
  CMainFrame& frame = Make();
  CTempFolder small;
  for (const char* ext : {".h264", ".mif", ".mfd"}) fs::copy_file(kSmall + ext, small.File(std::string("10_00_00_1001_1") + ext));
  ASSERT_TRUE(OpenAndWaitForPlaying(small.File("10_00_00_1001_1.h264")));
  frame.State().m_iSectionStartFrame = 5;
  frame.State().m_iSectionEndFrame = 60;
  const SSectionSource source = SectionSourceOf(frame.State(), ReadWholeFile(small.File("10_00_00_1001_1.header")));
  ASSERT_TRUE(ExtractSection(source, 5, 60, U(m_out.File("tool.h264"))).bSucceeded);
  ASSERT_TRUE(ExportFlv(U(small.File("10_00_00_1001_1.h264")), "h264", 25, {}, U(m_out.File("tool.flv"))));

  {
    CFileDialogAnswer answer(QString::fromStdString(m_out.File("window.h264")));
    ASSERT_TRUE(frame.OnCommand(ID_SECTION_EXPORT));
  }
  ASSERT_TRUE(WaitUntil([&] { return !frame.Tasks()->IsBusy(); }));
  ASSERT_EQ(m_boxes.Boxes().size(), 1u);
  EXPECT_EQ(m_boxes.Last(), std::make_pair(std::string("Section Extraction Complete"), std::string("Section")));
  EXPECT_TRUE(ReadWholeFile(m_out.File("window.h264")) == ReadWholeFile(m_out.File("tool.h264")));
  EXPECT_TRUE(CheckExport(U(m_out.File("window.h264")), {}, {}).Passed());

  {
    CFileDialogAnswer answer(QString::fromStdString(m_out.File("window.flv")));
    ASSERT_TRUE(frame.OnCommand(ID_FILE_EXPORT_FLV));
  }
  ASSERT_TRUE(WaitUntil([&] { return !frame.Tasks()->IsBusy(); }));
  EXPECT_EQ(m_boxes.Boxes().size(), 1u) << "a finished FLV export shows no message";
  EXPECT_TRUE(ReadWholeFile(m_out.File("window.flv")) == ReadWholeFile(m_out.File("tool.flv")));
  EXPECT_TRUE(CheckExport(U(m_out.File("window.flv")), {}, {}).Passed());

  // Export MP4 takes the marked section's pictures, as the tools count them.
  int32_t first = 0, end = 0;
  ASSERT_TRUE(SectionMarksToPictures(frame.State(), 5, 60, first, end));
  EXPECT_LT(first, end);
  const SMp4ExportTask tool = RunMp4Export(frame.State(), first, end, U(m_out.File("tool.mp4")), "test", nullptr);
  ASSERT_EQ(tool.eOutcome, ewoDone) << tool.sMessage;
  {
    CFileDialogAnswer answer(QString::fromStdString(m_out.File("window.mp4")));
    ASSERT_TRUE(frame.OnCommand(ID_FILE_EXPORT_MP4));
  }
  ASSERT_TRUE(WaitUntil([&] { return !frame.Tasks()->IsBusy(); }));
  const bool moved = tool.result.iFirstWritten != first;
  ASSERT_EQ(m_boxes.Boxes().size(), moved ? 2u : 1u) << "only a section moved to a key picture says so";
  if (moved) {
    EXPECT_EQ(m_boxes.Last().second, "Export MP4");
  }
  EXPECT_TRUE(ReadWholeFile(m_out.File("window.mp4")) == ReadWholeFile(m_out.File("tool.mp4")));
  EXPECT_TRUE(CheckExport(U(m_out.File("window.mp4")), {}, {}).Passed());
  EXPECT_FALSE(frame.Tasks()->isVisible());
}

}  // namespace
