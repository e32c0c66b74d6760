// The recordings of one device in the folder of a recording, with their signature verdicts,
// for a window that shows them while it keeps running: the list (times, lengths, picture
// counts, scrambling, gaps) comes first, the verdicts follow one by one as the folder
// integrity check reads the media on all cores. Verdicts of recordings unchanged since they
// were last checked come from a CVerdictCache and are not read again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "app/recording/progress.h"
#include "app/tools/integrity.h"
#include "app/tools/recordinglist.h"
#include "app/tools/verdictcache.h"

struct SDeviceRecordingsRequest {
  std::u16string wsMediaPath;  // a recording of the device, in the folder to list
  std::u16string wsKeyText;    // unscrambles scrambled recordings for their digests
  std::string sSignatureKey;   // the verification key
  unsigned iThreads = 0;       // checking threads (0: one per processor core)
};

struct SDeviceRecordingsListing {
  std::u16string wsFolder;
  // By starting time, with the gaps. An entry whose verdict is not known yet has an empty
  // integrity.sVerdict; its path, device and scrambling are filled in.
  SDeviceRecordings device;
  size_t uiToCheck = 0;  // entries whose media are still to be read
};

// Where the results go. OnVerdict is called on the checking threads, several at a time.
class IDeviceRecordingsSink {
 public:
  virtual void OnListed(const SDeviceRecordingsListing& listing) = 0;
  // The verdict of entry uiEntry of the listing, just read.
  virtual void OnVerdict(size_t uiEntry, const SIntegrityRecord& record) = 0;

 protected:
  ~IDeviceRecordingsSink() = default;
};

// Lists and checks on the calling thread (the checks on iThreads more). False with the reason
// when the folder cannot be read. pProgress counts the bytes read and cancels: after a cancel
// no further verdict is handed on.
bool ListDeviceRecordings(const SDeviceRecordingsRequest& request, CVerdictCache& cache, IDeviceRecordingsSink& sink,
                          SProgress* pProgress, std::string& sError);

// The same on a thread of its own, one listing at a time.
class CDeviceRecordingsCheck {
 public:
  explicit CDeviceRecordingsCheck(CVerdictCache& cache) : m_cache(cache) {}
  ~CDeviceRecordingsCheck() { CancelAndWait(); }
  CDeviceRecordingsCheck(const CDeviceRecordingsCheck&) = delete;
  CDeviceRecordingsCheck& operator=(const CDeviceRecordingsCheck&) = delete;

  // Stops a listing still running, then starts this one. `onEnd` runs on that thread last
  // (not after a cancel) with the outcome of ListDeviceRecordings.
  void Start(const SDeviceRecordingsRequest& request, IDeviceRecordingsSink& sink,
             std::function<void(bool bListed, const std::string& sError)> onEnd);
  // Cancels the running listing and waits for its threads.
  void CancelAndWait();
  // Bytes read of those to read, for a progress bar.
  const SProgress& Progress() const { return m_progress; }

 private:
  CVerdictCache& m_cache;
  SProgress m_progress;
  std::thread m_thread;
};
