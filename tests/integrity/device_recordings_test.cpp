// One device's recordings in a folder, listed for a window: the integrity check's progress
// and per-recording hand-over, the verdict cache (only changed recordings are read again),
// and a listing on its own thread that is cancelled while it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/tools/devicerecordings.h"
#include "app/tools/integrity.h"
#include "app/crypto/signature.h"
#include "app/tools/verdictcache.h"
#include "common/recordingfolder.h"
#include "common/tempfolder.h"
#include "foundation/textutil.h"

namespace fs = std::filesystem;
using namespace recordingfolder;

namespace {

// The recordings of one device (all by default) copied from a made folder.
void CopyRecordings(const std::string& from, const CTempFolder& to, int device) {
  for (const SFolderRecording& r : kFolder) {
    if (device != 0 && r.device != device) continue;
    for (const char* ext : {".h264", ".mif", ".mfd", ".sig"})
      if (fs::exists(from + "/" + r.name + ext)) fs::copy_file(from + "/" + r.name + ext, to.File(std::string(r.name) + ext));
  }
}

const CRecordingFolder& Folder() { return CRecordingFolder::Get(); }

// Collects what a listing hands on (verdicts come from several threads).
class CCollectingSink : public IDeviceRecordingsSink {
 public:
  void OnListed(const SDeviceRecordingsListing& listing) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listing = listing;
    ++m_iListed;
  }
  void OnVerdict(size_t uiEntry, const SIntegrityRecord& record) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checked[BaseName(record.sMediaPath)] = record.sVerdict;
    m_listing.device.vEntries.at(uiEntry).integrity = record;
  }
  std::mutex m_mutex;
  SDeviceRecordingsListing m_listing;
  int m_iListed = 0;
  std::map<std::string, std::string> m_checked;  // name -> verdict of those read this time
};

// Every path is handed over once, with the record the function returns for it, and the
// progress counts all the bytes.
TEST(DeviceRecordings, EachRecordIsHandedOverAsItIsDone) {
  std::vector<std::u16string> paths;
  int64_t bytes = 0;
  for (const SFolderRecording& r : kFolder) {
    paths.push_back(UTF8ToWide(Folder().File(std::string(r.name) + ".h264")));
    bytes += int64_t(fs::file_size(Folder().File(std::string(r.name) + ".h264")));
  }
  SProgress progress;
  std::mutex mutex;
  std::map<size_t, SIntegrityRecord> handed;
  const std::vector<SIntegrityRecord> records = CheckRecordingsIntegrity(
      paths, UTF8ToWide(FixtureKey()), BuiltInSignatureKey(), 3, &progress, [&](size_t i, const SIntegrityRecord& r) {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(handed.emplace(i, r).second) << "path " << i << " handed over twice";
      });
  ASSERT_EQ(handed.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(kFolder[i].name);
    EXPECT_EQ(handed[i].sMediaPath, records[i].sMediaPath);
    EXPECT_EQ(handed[i].sSha256, records[i].sSha256);
    EXPECT_EQ(records[i].sVerdict, kFolder[i].verdict);
  }
  EXPECT_EQ(progress.iTotal.load(), bytes);
  EXPECT_EQ(progress.iDone.load(), bytes);

  // Cancelled before it starts: nothing is read, nothing handed over.
  SProgress cancelled;
  cancelled.Cancel();
  int calls = 0;
  CheckRecordingsIntegrity(paths, u"", BuiltInSignatureKey(), 2, &cancelled,
                           [&](size_t, const SIntegrityRecord&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(cancelled.iDone.load(), 0);
}

// The verdict cache: a second listing reads nothing; after a change only the changed
// recording is read again, whatever of its files changed.
TEST(DeviceRecordings, OnlyChangedRecordingsAreCheckedAgain) {
  CTempFolder copy;
  CopyRecordings(Folder().Path(), copy, 1006);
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
    EXPECT_EQ(cache.Size(), 8u);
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
         std::string media = ReadBytes(base + ".h264");
         media[3000] = char(media[3000] ^ 1);
         WriteBytes(base + ".h264", media);
         fs::last_write_time(base + ".h264", time + std::chrono::seconds(1));
       },
       "rejected"},
      {"media grown", "10_00_05_1006_1",
       [](const std::string& base) { WriteBytes(base + ".h264", ReadBytes(base + ".h264") + "x"); }, "rejected"},
      {"signature removed", "10_00_20_1006_1", [](const std::string& base) { fs::remove(base + ".sig"); }, "failed"},
      {"signature replaced by a good one", "10_00_22_1006_1",
       [](const std::string& base) { Sign(base + ".h264", ""); }, "accepted"},
      {"description rewritten", "10_00_40_1006_1",
       [](const std::string& base) { WriteBytes(base + ".mfd", ReadBytes(base + ".mfd") + " "); }, "accepted"},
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

// A listing on its own thread, cancelled while its checks are held up: nothing more is
// handed over, the thread ends, and a listing started next does its whole work.
TEST(DeviceRecordings, ACancelledListingHandsNothingMoreOver) {
  // A sink whose verdicts wait until the test lets them go.
  class CHeldSink : public CCollectingSink {
   public:
    void OnVerdict(size_t uiEntry, const SIntegrityRecord& record) override {
      std::unique_lock<std::mutex> lock(m_gate);
      ++m_iWaiting;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_bOpen; });
      lock.unlock();
      CCollectingSink::OnVerdict(uiEntry, record);
    }
    void WaitForAWaitingVerdict() {
      std::unique_lock<std::mutex> lock(m_gate);
      ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_iWaiting > 0; }));
    }
    void Open() {
      std::lock_guard<std::mutex> lock(m_gate);
      m_bOpen = true;
      m_changed.notify_all();
    }
    std::mutex m_gate;
    std::condition_variable m_changed;
    int m_iWaiting = 0;
    bool m_bOpen = false;
  };

  CVerdictCache cache;
  CDeviceRecordingsCheck check(cache);
  SDeviceRecordingsRequest request;
  request.wsMediaPath = UTF8ToWide(Folder().File("10_00_00_1005_1.h264"));
  request.wsKeyText = UTF8ToWide(FixtureKey());
  request.sSignatureKey = BuiltInSignatureKey();
  request.iThreads = 2;
  CHeldSink held;
  std::atomic<int> ends{0};
  check.Start(request, held, [&](bool, const std::string&) { ++ends; });
  held.WaitForAWaitingVerdict();
  std::thread opener([&] {
    // Let the held verdicts go once the cancel is under way.
    while (!check.Progress().Cancelled()) std::this_thread::yield();
    held.Open();
  });
  check.CancelAndWait();
  opener.join();
  EXPECT_EQ(held.m_iListed, 1);
  EXPECT_LE(held.m_checked.size(), 2u) << "verdicts begun after the cancel were handed over";
  EXPECT_EQ(ends.load(), 0) << "a cancelled listing reports its end";

  // The next listing reads what the cancelled one did not hand over and ends.
  CCollectingSink whole;
  std::mutex mutex;
  std::condition_variable ended;
  bool bEnded = false;
  check.Start(request, whole, [&](bool bListed, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    bEnded = bListed;
    ended.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(120), [&] { return bEnded; }));
  }
  check.CancelAndWait();
  EXPECT_EQ(whole.m_iListed, 1);
  EXPECT_EQ(whole.m_checked.size() + held.m_checked.size(), 12u);
  for (const SRecordingListEntry& e : whole.m_listing.device.vEntries)
    EXPECT_FALSE(e.integrity.sVerdict.empty()) << e.integrity.sMediaPath;
}

// A folder that cannot be read says so.
TEST(DeviceRecordings, AMissingFolderIsReported) {
  CVerdictCache cache;
  CCollectingSink sink;
  SDeviceRecordingsRequest request;
  request.wsMediaPath = u"/nonexistent-folder-of-quillon/10_00_00_1005_1.h264";
  std::string error;
  EXPECT_FALSE(ListDeviceRecordings(request, cache, sink, nullptr, error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  EXPECT_EQ(sink.m_iListed, 0);
}

}  // namespace
