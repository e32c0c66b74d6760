/*
 * Lists the recordings of one device found in the folder of a given recording, hands that list to
 * a sink, and then reads only the media whose verdict the cache does not hold, storing and passing
 * on each new verdict. Entries start out with what the description gives (path, device,
 * scrambling); cached verdicts replace them before OnListed, so the sink receives those with the
 * list. CDeviceRecordingsCheck runs the same work on one thread of its own, cancelling and joining
 * any earlier run first.
 */
#include "app/tools/devicerecordings.h"

#include <utility>
#include <vector>

#include "app/recording/description.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

namespace {

// What is known of a recording before its media are read: path, device, scrambling.
SIntegrityRecord UncheckedRecord(const std::u16string& wsMediaPath, int32_t iDevice) {
  SIntegrityRecord record;
  record.sMediaPath = WideToUTF8(wsMediaPath);
  record.iDeviceID = iDevice;
  CRecordingState state;
  // bScrambled stays at its default when the path cannot be set.
  if (SetRecordingPath(state, wsMediaPath)) {
    LoadRecordingDescription(state, state.m_wsBasePath);
    record.bScrambled = state.m_bEncryptionEnabled;
  }
  return record;
}

std::u16string FolderOf(const std::u16string& wsPath) {
  const size_t slash = wsPath.find_last_of(u'/');
  // For example "rec.mp4" gives ".", "/a.mp4" gives "/", and "/d/a.mp4" gives "/d".
  if (slash == std::u16string::npos) return u".";
  return slash == 0 ? u"/" : wsPath.substr(0, slash);
}

}  // namespace

bool ListDeviceRecordings(const SDeviceRecordingsRequest& request, CVerdictCache& cache, IDeviceRecordingsSink& sink,
                          SProgress* pProgress, std::string& sError) {
  CExVarsFrame frame("DR::List");
  SDeviceRecordingsListing listing;
  listing.wsFolder = FolderOf(request.wsMediaPath);
  std::vector<std::u16string> media;
  if (!ListRecordingMedia(listing.wsFolder, media)) {
    sError = "the folder " + WideToUTF8(listing.wsFolder) + " cannot be read";
    return false;
  }
  const int32_t device = RecordingDeviceOf(request.wsMediaPath);
  listing.device.iDeviceID = device;
  for (const std::u16string& path : media) {
    // A cancel counts as success, not a folder error; the sink hears nothing.
    if (ProgressCancelled(pProgress)) return true;
    if (RecordingDeviceOf(path) == device)
      listing.device.vEntries.push_back(RecordingListEntryOf(UncheckedRecord(path, device)));
  }
  OrderDeviceRecordings(listing.device);

  // Remembered verdicts go out with the list; the others are read.
  std::vector<std::u16string> toCheck;
  std::vector<size_t> entryOf;
  std::vector<SVerdictCacheKey> keys;
  // This runs after ordering, so the i kept in entryOf is the position the sink sees in the
  // listing.
  for (size_t i = 0; i < listing.device.vEntries.size(); ++i) {
    SRecordingListEntry& entry = listing.device.vEntries[i];
    const std::u16string path = UTF8ToWide(entry.integrity.sMediaPath);
    SVerdictCacheKey key = SVerdictCacheKey::Of(path, request.wsKeyText, request.sSignatureKey);
    if (std::optional<SIntegrityRecord> known = cache.Find(key)) {
      entry.integrity = std::move(*known);
      continue;
    }
    toCheck.push_back(path);
    entryOf.push_back(i);
    keys.push_back(std::move(key));
  }
  listing.uiToCheck = toCheck.size();
  // A cancel here means OnListed is never called.
  if (ProgressCancelled(pProgress)) return true;
  sink.OnListed(listing);
  CheckRecordingsIntegrity(toCheck, request.wsKeyText, request.sSignatureKey, request.iThreads, pProgress,
                           [&](size_t uiPath, const SIntegrityRecord& record) {
                             cache.Store(keys[uiPath], record);
                             sink.OnVerdict(entryOf[uiPath], record);
                           });
  return true;
}

void CDeviceRecordingsCheck::Start(const SDeviceRecordingsRequest& request, IDeviceRecordingsSink& sink,
                                   std::function<void(bool, const std::string&)> onEnd) {
  CancelAndWait();
  // Reset only after the old thread has joined, so it no longer counts into this progress.
  m_progress.Reset();
  // The sink is captured by reference and must outlive the thread until CancelAndWait returns.
  m_thread = std::thread([this, request, &sink, onEnd = std::move(onEnd)] {
    CExVarsFrame frame("DR::Thread");
    std::string error;
    const bool listed = ListDeviceRecordings(request, m_cache, sink, &m_progress, error);
    if (!m_progress.Cancelled() && onEnd) onEnd(listed, error);
  });
}

void CDeviceRecordingsCheck::CancelAndWait() {
  m_progress.Cancel();
  if (m_thread.joinable()) m_thread.join();
}
