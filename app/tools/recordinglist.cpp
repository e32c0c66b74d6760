/*
 * Builds a folder's list of recordings, grouped by device, with each one's start, end, length,
 * picture count and signature verdict, and writes that list as JSON or as text.
 * ListFolderRecordings picks the media files, optionally for one device only, and runs the
 * integrity check over them. RecordingListEntryOf turns each integrity record into an entry. A
 * std::map groups the entries by device ID, so devices come out in ascending ID order.
 * OrderDeviceRecordings then sorts each device's entries and finds the gaps between neighbours. A
 * gap's uiBefore is the index of the entry it follows, so gaps must be worked out after the sort;
 * the two writers depend on that.
 */
#include "app/tools/recordinglist.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/recording/description.h"
#include "app/recording/mediafileset.h"
#include "app/recording/picturemap.h"
#include "app/recording/summary.h"
#include "app/tools/damagereport.h"
#include "app/tools/json.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

namespace {

// An unknown time (negative) gives an empty string, which the writers show as null or "?". For
// example, 1500 gives the date-time of second 1 followed by ".500".
std::string ClockOfMs(int64_t iMs) {
  if (iMs < 0) return {};
  char millis[8];
  std::snprintf(millis, sizeof(millis), ".%03d", int(iMs % 1000));
  return FormatDateTimeUTF8(UnixSecondsToDateTime(iMs / 1000)) + millis;
}

// Only '/' counts as a separator; a path without one is returned whole.
std::string BaseName(const std::u16string& wsPath) {
  const size_t slash = wsPath.find_last_of(u'/');
  return WideToUTF8(slash == std::u16string::npos ? wsPath : wsPath.substr(slash + 1));
}

}  // namespace

// The device ID comes from the summary when it can be read, and otherwise from the base path's
// file name. The result is 0 when the path cannot be set.
int32_t RecordingDeviceOf(const std::u16string& wsMediaPath) {
  CRecordingState state;
  if (!SetRecordingPath(state, wsMediaPath)) return 0;
  SRecordingSummary summary;
  if (ReadRecordingSummary(state.m_wsBasePath, summary)) return summary.iDeviceID;
  int32_t device = 0, channel = 0;
  const size_t slash = state.m_wsBasePath.find_last_of(u'/');
  ParseRecordingFileName(slash == std::u16string::npos ? state.m_wsBasePath : state.m_wsBasePath.substr(slash + 1),
                         device, channel);
  return device;
}

SRecordingListEntry RecordingListEntryOf(const SIntegrityRecord& integrity) {
  CExVarsFrame frame("RL::Entry");
  SRecordingListEntry entry;
  entry.integrity = integrity;
  CRecordingState state;
  // The integrity record is copied into the entry even when the path fails, so that entry keeps
  // the other fields at their defaults.
  if (!SetRecordingPath(state, UTF8ToWide(integrity.sMediaPath))) return entry;
  entry.sMediaType = state.m_sMediaType;
  LoadRecordingDescription(state, state.m_wsBasePath);
  SRecordingSummary summary;
  const bool bSummary = ReadRecordingSummary(state.m_wsBasePath, summary);
  SDateTime start;
  if (bSummary && ParseDateTime(summary.wsStartingTime, start)) entry.iStartMs = DateTimeToUnixSeconds(start) * 1000;
  // The summary's microsecond length is used first; otherwise its whole-second duration is used,
  // so a duration of 12 gives 12000000.
  if (bSummary) entry.uiLengthUs = summary.uiLengthUs > 0 ? summary.uiLengthUs : uint64_t(summary.iDuration) * 1000000;

  // The pictures, counted from the index the way the player counts them.
  SFrameIndexFile index;
  std::string problem;
  if (ReadFrameIndexFile(state, index, problem) && !index.vRecords.empty()) {
    const int32_t rate = state.m_iFrameRate.load();
    // The picture period in microseconds uses integer division: 25 pictures per second gives
    // 40000, and a rate of 0 or less gives 0.
    const uint64_t period = rate > 0 ? uint64_t(1000000 / rate) : 0;
    const CPictureMap map = CPictureMap::Build(
        index.vRecords, IndexTimestampsCountPictures(state.m_sMediaType, index.uiVersion, period), period);
    entry.iPictureCount = map.PictureCount();
  }
  // Without an index (none is built here) and without time stamps the length is unknown.
  entry.bLengthKnown = bSummary && (summary.uiLengthUs > 0 || entry.iPictureCount >= 0);
  entry.sStart = ClockOfMs(entry.iStartMs);
  // The end is the start plus the length in milliseconds, with the leftover microseconds dropped.
  if (entry.iStartMs >= 0 && entry.bLengthKnown) entry.sEnd = ClockOfMs(entry.iStartMs + int64_t(entry.uiLengthUs / 1000));
  return entry;
}

void OrderDeviceRecordings(SDeviceRecordings& device) {
  // Entries with an unknown start sort last, then entries go by start time. Ties are broken by
  // path so the order does not depend on the input order.
  std::stable_sort(device.vEntries.begin(), device.vEntries.end(),
                   [](const SRecordingListEntry& a, const SRecordingListEntry& b) {
                     if ((a.iStartMs < 0) != (b.iStartMs < 0)) return b.iStartMs < 0;
                     if (a.iStartMs != b.iStartMs) return a.iStartMs < b.iStartMs;
                     return a.integrity.sMediaPath < b.integrity.sMediaPath;
                   });
  device.vGaps.clear();
  for (size_t i = 0; i + 1 < device.vEntries.size(); ++i) {
    const SRecordingListEntry& a = device.vEntries[i];
    const SRecordingListEntry& b = device.vEntries[i + 1];
    // No gap is recorded unless both starts are known and the earlier entry's length is known,
    // which also means the earlier entry's sEnd is set.
    if (a.iStartMs < 0 || b.iStartMs < 0 || !a.bLengthKnown) continue;
    // A negative value is an overlap. For example, a start of 0 with a length of 60000 ms,
    // followed by a start of 61000, gives a gap of 1000. Exact joins (0) are not stored.
    const int64_t gap = b.iStartMs - (a.iStartMs + int64_t(a.uiLengthUs / 1000));
    if (gap != 0) device.vGaps.push_back({i, gap});
  }
}

// This returns false only when the folder cannot be read; an empty folder succeeds with no
// devices.
bool ListFolderRecordings(const std::u16string& wsFolder, int32_t iDevice, const std::u16string& wsKeyText,
                          std::string_view keyText, SRecordingList& list, std::string& sError, unsigned iThreads) {
  CExVarsFrame frame("RL::List");
  list = SRecordingList();
  list.wsFolder = wsFolder;
  std::vector<std::u16string> media;
  if (!ListRecordingMedia(wsFolder, media)) {
    sError = "the folder " + WideToUTF8(wsFolder) + " cannot be read";
    return false;
  }
  std::vector<std::u16string> chosen;
  for (const std::u16string& path : media)
    if (iDevice < 0 || RecordingDeviceOf(path) == iDevice) chosen.push_back(path);
  const std::vector<SIntegrityRecord> records = CheckRecordingsIntegrity(chosen, wsKeyText, keyText, iThreads);
  std::map<int32_t, SDeviceRecordings> devices;
  for (const SIntegrityRecord& record : records) {
    SRecordingListEntry entry = RecordingListEntryOf(record);
    // Grouping uses the ID from the integrity record, not the one looked up for the filter.
    SDeviceRecordings& device = devices[record.iDeviceID];
    device.iDeviceID = record.iDeviceID;
    device.vEntries.push_back(std::move(entry));
  }
  for (auto& [id, device] : devices) {
    OrderDeviceRecordings(device);
    list.vDevices.push_back(std::move(device));
  }
  return true;
}

// The sign is put in front and the magnitude is split up. For example, 3723456 ms gives "1 h 02
// min 03.456 s", and 3456 ms gives "3.456 s".
std::string DurationText(int64_t iMs) {
  const bool negative = iMs < 0;
  const int64_t ms = negative ? -iMs : iMs;
  const int64_t hours = ms / 3600000, minutes = ms / 60000 % 60;
  const double seconds = double(ms % 60000) / 1000.0;
  char text[64];
  if (hours > 0)
    std::snprintf(text, sizeof(text), "%s%lld h %02lld min %06.3f s", negative ? "-" : "", (long long)hours,
                  (long long)minutes, seconds);
  else if (minutes > 0)
    std::snprintf(text, sizeof(text), "%s%lld min %06.3f s", negative ? "-" : "", (long long)minutes, seconds);
  else
    std::snprintf(text, sizeof(text), "%s%.3f s", negative ? "-" : "", seconds);
  return text;
}

std::string RecordingListJson(const SRecordingList& list) {
  std::string j = "{\n  \"folder\": " + JsonString(WideToUTF8(list.wsFolder)) + ",\n  \"devices\": [";
  for (size_t d = 0; d < list.vDevices.size(); ++d) {
    const SDeviceRecordings& device = list.vDevices[d];
    // A comma and newline go before every item except the first.
    j += d ? ",\n" : "\n";
    j += "    {\"device_id\": " + std::to_string(device.iDeviceID) + ",\n     \"recordings\": [";
    for (size_t i = 0; i < device.vEntries.size(); ++i) {
      const SRecordingListEntry& e = device.vEntries[i];
      j += i ? ",\n" : "\n";
      // An unknown start, end, length or picture count is written as null instead of as a string
      // or number.
      j += "      {\"media\": " + JsonString(e.integrity.sMediaPath) + ", \"media_type\": " + JsonString(e.sMediaType) +
           ", \"start\": " + (e.sStart.empty() ? "null" : JsonString(e.sStart)) +
           ", \"end\": " + (e.sEnd.empty() ? "null" : JsonString(e.sEnd)) +
           ", \"length_ms\": " + (e.bLengthKnown ? std::to_string(e.uiLengthUs / 1000) : std::string("null")) +
           ", \"pictures\": " + (e.iPictureCount < 0 ? "null" : std::to_string(e.iPictureCount)) +
           ", \"scrambled\": " + (e.integrity.bScrambled ? "true" : "false") +
           ", \"signature\": " + JsonString(e.integrity.sVerdict) +
           ", \"signature_message\": " + JsonString(e.integrity.sVerdictMessage) + "}";
    }
    j += "],\n     \"gaps\": [";
    for (size_t g = 0; g < device.vGaps.size(); ++g) {
      const SRecordingGap& gap = device.vGaps[g];
      const SRecordingListEntry& a = device.vEntries[gap.uiBefore];
      const SRecordingListEntry& b = device.vEntries[gap.uiBefore + 1];
      j += g ? ",\n" : "\n";
      // Both from and to are always set here, because a gap exists only when the earlier entry's
      // end and the later entry's start are known.
      j += "      {\"after\": " + JsonString(a.integrity.sMediaPath) + ", \"before\": " + JsonString(b.integrity.sMediaPath) +
           ", \"from\": " + JsonString(a.sEnd) + ", \"to\": " + JsonString(b.sStart) +
           ", \"gap_ms\": " + std::to_string(gap.iGapMs) + "}";
    }
    j += "]}";
  }
  j += "\n  ]\n}\n";
  return j;
}

// Unknown values are printed as "?". Each gap is printed under the entry it follows.
std::string RecordingListText(const SRecordingList& list) {
  std::string t;
  for (const SDeviceRecordings& device : list.vDevices) {
    t += "Device " + std::to_string(device.iDeviceID) + ": " + std::to_string(device.vEntries.size()) +
         (device.vEntries.size() == 1 ? " recording\n" : " recordings\n");
    size_t gap = 0;
    for (size_t i = 0; i < device.vEntries.size(); ++i) {
      const SRecordingListEntry& e = device.vEntries[i];
      t += "  " + (e.sStart.empty() ? std::string("?") : e.sStart) + " - " + (e.sEnd.empty() ? std::string("?") : e.sEnd) +
           "  " + (e.bLengthKnown ? DurationText(int64_t(e.uiLengthUs / 1000)) : std::string("?")) + "  " +
           (e.iPictureCount < 0 ? std::string("? pictures") : std::to_string(e.iPictureCount) + " pictures") +
           (e.integrity.bScrambled ? "  scrambled" : "") + "  signature " + e.integrity.sVerdict + "  " +
           BaseName(UTF8ToWide(e.integrity.sMediaPath)) + "\n";
      // One cursor through vGaps is enough, because gaps were recorded in ascending uiBefore
      // order.
      if (gap < device.vGaps.size() && device.vGaps[gap].uiBefore == i) {
        const int64_t ms = device.vGaps[gap].iGapMs;
        // A positive gap is printed as a gap; a negative one is printed as an overlap of its
        // magnitude.
        t += ms > 0 ? "    gap of " + DurationText(ms) + "\n" : "    overlap of " + DurationText(-ms) + "\n";
        ++gap;
      }
    }
  }
  if (list.vDevices.empty()) t += "No recordings.\n";
  return t;
}
