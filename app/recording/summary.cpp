/*
 * Reads a recording's description file (base path + ".mfd") into an SRecordingSummary and works
 * out its length, duration and end time from an index file. The length comes from the last
 * record's time stamp of a versioned index; failing that, the duration comes from the index file's
 * creation and last-write times. IndexFileTimes picks which index file to use, and ReadIndexLength
 * reads its last record. When the description has no device ID, the device and channel are taken
 * from the file name. Two folder scans build on the same descriptions: FindNextRecordingPath reads
 * each ".mfd" itself, while FindRecordingForTime goes through ReadRecordingSummary.
 */
#include "app/recording/summary.h"

#include "app/recording/description.h"
#include "app/recording/indexcache.h"
#include "app/recording/indexfile.h"
#include "foundation/fileaccess.h"
#include "foundation/logger.h"
#include "foundation/stagevars.h"
#include "foundation/xml.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Splits at the last '/' or '\\': "rec\\12_34_56_7_2" gives "12_34_56_7_2". A path without a
// separator comes back whole.
std::u16string FileNamePart(const std::u16string& wsPath) {
  size_t slash = wsPath.find_last_of(u"/\\");
  return slash == std::u16string::npos ? wsPath : wsPath.substr(slash + 1);
}

// Seconds since midnight with the date ignored: 13:05:09 gives 46800 + 300 + 9 = 47109.
int32_t TimeOfDay(const SDateTime& dt) { return dt.iHour * 3600 + dt.iMinute * 60 + dt.iSecond; }

// The index whose times give the recording's duration: B.mif, else B.index, else the
// player's own ".mif" in the cache folder (recordings on write-protected media).
bool IndexFileTimes(const std::u16string& wsBasePath, const std::u16string& wsMediaExtension, uint64_t& creation,
                    uint64_t& lastWrite, std::u16string& wsPath) {
  // ".mif" is tried before ".index". A file that exists but whose times cannot be read falls
  // through to the next candidate.
  for (const char16_t* suffix : {u".mif", u".index"}) {
    wsPath = wsBasePath + suffix;
    if (FileExists(wsPath) && GetFileTimes(wsPath, &creation, nullptr, &lastWrite)) return true;
  }
  // The cache path is built from the media path (base + extension), so it can only be tried once
  // the extension is known.
  if (!wsMediaExtension.empty()) {
    wsPath = IndexCachePath(wsBasePath + wsMediaExtension, u".mif");
    if (FileExists(wsPath) && GetFileTimes(wsPath, &creation, nullptr, &lastWrite)) return true;
  }
  // On false, wsPath is left empty.
  wsPath.clear();
  return false;
}

}  // namespace

bool ReadIndexLength(const std::u16string& wsIndexPath, uint64_t& uiLengthUs) {
  // Reset first, so every false return leaves a length of 0.
  uiLengthUs = 0;
  // A legacy ".index" has no version word: its first record could read as one.
  const std::u16string_view legacy = u".index";
  // Plain, case-sensitive comparison of the path's tail.
  if (wsIndexPath.size() >= legacy.size() && wsIndexPath.compare(wsIndexPath.size() - legacy.size(), legacy.size(), legacy) == 0)
    return false;
  CFileAccess file;
  if (!file.Open(wsIndexPath, efomRead, true)) return false;
  const uint64_t size = file.GetSize();
  uint8_t bytes[kMaxIndexRecordSize];
  // A file shorter than 4 bytes has no version word to read.
  if (size < 4 || file.Read(bytes, 4) != 4) return false;
  const uint32_t version = ReadU32LE(bytes);
  if (version == 0 || !IsKnownIndexVersion(version)) return false;
  // The record count comes from the version and file size; the last record is number records - 1.
  const int32_t records = IndexFrameCount(version, size);
  if (records == 0 || !file.SetPosition(static_cast<int64_t>(IndexRecordPosition(version, records - 1))) ||
      file.Read(bytes, IndexRecordSize(version)) != IndexRecordSize(version))
    return false;
  // An end record stamped 12,500,000 gives a length of 12.5 s.
  uiLengthUs = DecodeIndexRecord(version, bytes).uiTimestamp;
  // A zero time stamp counts as no length, so the caller falls back to the file times.
  return uiLengthUs > 0;
}

bool ReadRecordingSummary(const std::u16string& wsBasePath, SRecordingSummary& summary, ITextLogger* logger) {
  CExVarsFrame frame("MR::GMFS");
  const char* szState = "initial";
  EXV_ATTACH_NAMED(frame, "wszBaseFilePath", wsBasePath.c_str(), evtWString);
  EXV_ATTACH(frame, szState, evtString);
  // Only these numeric fields are reset before the early returns; the strings and the type are set
  // further down.
  summary.iDeviceID = 0;
  summary.iDuration = 0;
  summary.uiLengthUs = 0;
  summary.iVideoChannelIndex = summary.iAudioChannelIndex = -1;

  szState = "load mfd";
  const std::u16string path = wsBasePath + u".mfd";
  CXMLDocument document;
  // The load result is not checked: a failed load shows up as an empty root element below.
  document.LoadFromFile(path);
  szState = "parse mfd";
  CXMLElement root = document.GetRootElement();
  if (!root) {
    if (LoggerWants(logger, lsWarning))
      logger->LogFormat(lsWarning, "Invalid XML description file: %s", WideToUTF8(path).c_str());
    return false;
  }
  std::u16string text;
  CXMLElement type = root.FindChild(mfd::kMediaFileType);
  if (!type || !type.GetText(text) || !ParseMediaFileType(text, summary.eMediaFileType)) {
    if (LoggerWants(logger, lsWarning)) logger->Log(lsWarning, "Missing valid media file type information");
    return false;
  }
  CXMLElement deviceID = root.FindChild(mfd::kDeviceID);
  if (deviceID) deviceID.GetText(summary.iDeviceID);
  // A missing ID is only a warning. An ID that stays 0 makes the file-name fallback further down
  // apply.
  if (summary.iDeviceID < 1 && LoggerWants(logger, lsWarning))
    logger->LogFormat(lsWarning, "Missing or invalid media file device ID: %d", summary.iDeviceID);
  // Cleared so that absent elements read as empty rather than as values left from an earlier call.
  summary.wsStartingTime.clear();
  summary.wsMediaFileExtension.clear();
  summary.wsEndTime.clear();
  if (CXMLElement e = root.FindChild(mfd::kStartingTime)) e.GetText(summary.wsStartingTime);
  if (CXMLElement e = root.FindChild(mfd::kMediaFileExtension)) e.GetText(summary.wsMediaFileExtension);
  summary.bLocalDevice = false;
  root.GetAttribute(mfd::kLocalDevice, summary.bLocalDevice);

  szState = "check mif";
  uint64_t creation = 0, lastWrite = 0;
  std::u16string indexPath;
  // Without any index file, iDuration stays 0 and wsEndTime stays empty.
  if (IndexFileTimes(wsBasePath, summary.wsMediaFileExtension, creation, lastWrite, indexPath)) {
    szState = "check index";
    SDateTime start;
    int64_t duration = 0;
    if (ReadIndexLength(indexPath, summary.uiLengthUs)) {
      // The index's own time: its end record's time stamp is the recording's length. The
      // duration is its whole seconds; the end time is the second in which the recording ends.
      duration = static_cast<int64_t>(std::min<uint64_t>(summary.uiLengthUs / 1000000u, INT32_MAX));
    } else {
      // File times are in ticks. If the last write precedes the creation, the result is negative
      // and is rejected below.
      duration = (static_cast<int64_t>(lastWrite) - static_cast<int64_t>(creation)) /
                 static_cast<int64_t>(kFileTimeTicksPerSecond);
    }
    // An index length is taken as it is, but a file-time duration only counts from 1 to 86399 s.
    // Anything else gives duration 0 and the last-write time as the end time.
    if (summary.uiLengthUs > 0 || (duration > 0 && duration < 86400)) {
      summary.iDuration = static_cast<int32_t>(duration);
      // A starting time that does not parse counts as missing: no end time either.
      if (ParseDateTime(summary.wsStartingTime, start))
        summary.wsEndTime = FormatDateTime(UnixSecondsToDateTime(DateTimeToUnixSeconds(start) + duration));
    } else {
      summary.iDuration = 0;
      summary.wsEndTime = FormatDateTime(FileTimeToLocalDateTime(lastWrite));
    }
  }

  szState = "read attributes";
  SAudioChannelDescription audio;
  SVideoChannelDescription video;
  // The struct defaults of -1 stand where a description leaves a channel unset.
  ReadAudioChannel(root, audio);
  ReadVideoChannel(root, video);
  summary.iAudioChannelIndex = audio.iIndex;
  summary.iVideoChannelIndex = video.iIndex;

  // Only an ID that is still 0 triggers this; a negative ID from the description does not. The
  // name's channel then overrides the description's index for the matching file type.
  if (summary.iDeviceID == 0) {
    int32_t device = 0, channel = 0;
    if (ParseRecordingFileName(FileNamePart(wsBasePath), device, channel)) {
      summary.iDeviceID = device;
      if (summary.eMediaFileType == mftAudioFile) {
        summary.iAudioChannelIndex = channel;
      } else if (summary.eMediaFileType == mftVideoFile) {
        summary.iVideoChannelIndex = channel;
      } else if (summary.eMediaFileType == mftMixedFile) {
        summary.iVideoChannelIndex = channel;
        // A mixed file takes its video channel from the name, and its audio channel is set to 0.
        summary.iAudioChannelIndex = 0;
      }
    }
  }
  return true;
}

// "12_34_56_7_2" has underscores at 2, 5, 8 and 10, so it gives device 7 and channel 2 - 1 = 1.
// The fourth underscore may sit anywhere after the third.
bool ParseRecordingFileName(std::u16string_view wsName, int32_t& iDeviceID, int32_t& iChannel) {
  CExVarsFrame frame("MR::GMIFBFN");
  size_t underscores[4];
  size_t count = 0;
  for (size_t i = 0; i < wsName.size(); ++i) {
    char16_t c = wsName[i];
    if (c == u'_') {
      // A fifth underscore is rejected before it is stored, which keeps the writes within the
      // four-slot array.
      if (count == 4) return false;
      underscores[count++] = i;
    } else if (c < u'0' || c > u'9') {
      return false;
    }
  }
  if (count != 4 || underscores[0] != 2 || underscores[1] != 5 || underscores[2] != 8) return false;
  const std::u16string_view device = wsName.substr(underscores[2] + 1, underscores[3] - underscores[2] - 1);
  const std::u16string_view channel = wsName.substr(underscores[3] + 1);
  // "12_34_56__2" has an empty device and is rejected.
  if (device.empty() || channel.empty()) return false;
  iDeviceID = ParseInt(device);
  // A channel of 0 in the name gives -1.
  iChannel = ParseInt(channel) - 1;
  return true;
}

bool FindNextRecordingPath(const CRecordingState& state, std::u16string& wsNextPath) {
  CExVarsFrame frame("MF::FNFTP");
  SDateTime current;
  // Both the device ID and a parsable starting time are needed to compare against.
  if (state.m_iDeviceID <= 0 || state.m_wsStartingTime.empty()) return false;
  if (!ParseDateTime(state.m_wsStartingTime, current)) return false;
  const std::u16string folder = FolderOfPath(state.m_wsBasePath);
  const std::u16string ownName = FileNamePart(state.m_wsBasePath);
  std::vector<std::u16string> names;
  // An empty folder is listed as "."; names found there are then used relative to it.
  if (ListFilesByExtension(folder.empty() ? u"." : folder, u".mfd", names) <= 0) return false;

  bool found = false;
  SDateTime best;
  std::u16string bestName;
  for (const std::u16string& file : names) {
    // Strips ".mfd" (4 characters) so the name can be compared with the open recording's base
    // name, which skips the open recording itself.
    const std::u16string name = file.substr(0, file.size() - 4);
    if (name == ownName) continue;
    CXMLDocument document;
    if (!document.LoadFromFile(folder + file)) continue;
    CXMLElement root = document.GetRootElement();
    int32_t device = 0;
    CXMLElement deviceID = root.FindChild(mfd::kDeviceID);
    // The device must match as written in the description; unlike ReadRecordingSummary, there is
    // no fallback to the file name here.
    if (!deviceID || !deviceID.GetText(device) || device != state.m_iDeviceID) continue;
    SVideoChannelDescription video;
    SAudioChannelDescription audio;
    ReadVideoChannel(root, video);
    ReadAudioChannel(root, audio);
    // Both indices must match, including -1 against -1 when neither recording has that channel.
    if (video.iIndex != state.m_videoChannel.iIndex || audio.iIndex != state.m_audioChannel.iIndex) continue;
    std::u16string startText;
    SDateTime start;
    CXMLElement startElement = root.FindChild(mfd::kStartingTime);
    if (!startElement || !startElement.GetText(startText) || !ParseDateTime(startText, start)) continue;
    // Only starting times strictly later than the open one are candidates.
    if (!(current < start)) continue;
    if (!found || start <= best) {  // equal starting times: the one listed later wins
      found = true;
      best = start;
      bestName = name;
    }
  }
  if (!found) return false;
  wsNextPath = folder + bestName;
  // The extension gets a dot added here, whereas wsMediaFileExtension in a summary is appended as
  // it is.
  if (!state.m_wsExtension.empty()) wsNextPath += u"." + state.m_wsExtension;
  return true;
}

bool FindRecordingForTime(const SRecordingFacts& state, const SDateTime& localTime, std::u16string& wsMediaPath,
                          int64_t& iOffsetSeconds, bool& bSameRecording) {
  CExVarsFrame frame("MF::FRFDAT");
  const std::u16string folder = FolderOfPath(state.m_wsBasePath);
  std::vector<std::u16string> names;
  if (ListFilesByExtension(folder.empty() ? u"." : folder, u".mfd", names) <= 0) return false;
  // The first match in listing order is returned, not the earliest one. The open recording is not
  // skipped.
  for (const std::u16string& file : names) {
    const std::u16string base = folder + file.substr(0, file.size() - 4);
    SRecordingSummary summary;
    SDateTime start, end;
    if (!ReadRecordingSummary(base, summary)) continue;
    if (summary.iDeviceID != state.m_iDeviceID) continue;
    // A recording without an end time (no index file, or no parsable start) cannot match.
    if (!ParseDateTime(summary.wsStartingTime, start) || !ParseDateTime(summary.wsEndTime, end)) continue;
    // Both ends are strict: a time exactly at the start or at the end does not match.
    if (!(start < localTime && localTime < end)) continue;
    wsMediaPath = base + summary.wsMediaFileExtension;
    // Start 10:00:30 and localTime 10:15:00 give 36900 - 36030 = 870 s.
    iOffsetSeconds = static_cast<int64_t>(TimeOfDay(localTime)) - TimeOfDay(start);
    bSameRecording = (wsMediaPath == state.m_wsFullPath);
    return true;
  }
  return false;
}
