// The recordings of a folder at a glance: for every recording of every device (or of one
// device) its starting and end time, length, picture count, whether it is scrambled and the
// verdict of its signature, in order of starting time, and the gaps between one device's
// recordings. The signatures are checked by the folder integrity check (all cores). Nothing
// is written: a recording without an index has no picture count here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/tools/integrity.h"

struct SRecordingListEntry {
  SIntegrityRecord integrity;  // path, device, starting/end time, scrambled, verdict, size
  std::string sMediaType;
  std::string sStart, sEnd;    // "YYYY/MM/DD hh:mm:ss.mmm"; empty when unknown
  int64_t iStartMs = -1;       // starting time as milliseconds since 1970 (no time zone); -1 unknown
  uint64_t uiLengthUs = 0;     // from the index's time stamps, else the description's duration
  bool bLengthKnown = false;   // false for a recording without an index or time stamps
  int32_t iPictureCount = -1;  // from the index; -1 without a readable one
};

struct SRecordingGap {
  size_t uiBefore = 0;    // entries of the device: the gap lies between [uiBefore] and [uiBefore + 1]
  int64_t iGapMs = 0;     // next start - this end (negative: the recordings overlap)
};

struct SDeviceRecordings {
  int32_t iDeviceID = 0;
  std::vector<SRecordingListEntry> vEntries;  // by starting time (unknown ones last, by name)
  std::vector<SRecordingGap> vGaps;           // every neighbouring pair whose times are known and differ
};

struct SRecordingList {
  std::u16string wsFolder;
  std::vector<SDeviceRecordings> vDevices;  // by device ID
};

// The device a recording's description (or, without one, its file name) names; 0 when neither.
int32_t RecordingDeviceOf(const std::u16string& wsMediaPath);

// Lists the folder's recordings (every device when iDevice < 0). wsKeyText unscrambles the
// scrambled recordings for their digests; keyText is the verification key. False with the
// reason when the folder cannot be read.
bool ListFolderRecordings(const std::u16string& wsFolder, int32_t iDevice, const std::u16string& wsKeyText,
                          std::string_view keyText, SRecordingList& list, std::string& sError, unsigned iThreads = 0);

// One entry without its signature check (iThreads work is left to the caller); the verdict
// comes from CheckRecordingIntegrity.
SRecordingListEntry RecordingListEntryOf(const SIntegrityRecord& integrity);
// Sorts the entries by starting time and finds the gaps.
void OrderDeviceRecordings(SDeviceRecordings& device);

std::string RecordingListJson(const SRecordingList& list);
std::string RecordingListText(const SRecordingList& list);
// "1 h 02 min 03.040 s", "2.000 s": a length or gap for people.
std::string DurationText(int64_t iMs);
