/*
 * Keeps the event history as a mutex-guarded list of numbered entries, turns entries into the
 * pane's texts, reads event log files line by line into a fresh list, and picks the log of a
 * recording's device. LoadRecordingEvents loads each candidate file into a local history in turn,
 * keeps the one with the most events of the device, and hands it over through TakeFrom. Entry
 * formatting copies the entry under the lock and formats it after the lock is released. Sequence
 * numbers come from one counter, which a load resets to the number of loaded entries.
 */
#include "app/recording/eventhistory.h"

#include "app/recording/bufferedreader.h"
#include "app/recording/connection.h"
#include "app/recording/eventtypes.h"
#include "app/recording/indexcache.h"
#include "app/recording/recordingstate.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"
#include "foundation/threads.h"

#include <algorithm>
#include <charconv>

namespace {

bool IsOneOf(int32_t iType, std::initializer_list<int32_t> codes) {
  return std::find(codes.begin(), codes.end(), iType) != codes.end();
}

bool InRange(int32_t iType, int32_t iFirst, int32_t iLast) { return iType >= iFirst && iType <= iLast; }

// to_chars writes plain ASCII digits whatever the locale; 24 bytes hold any int64, which needs at
// most 20 characters with its sign.
std::u16string Decimal(int64_t iValue) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, iValue);
  return UTF8ToWide(std::string_view(buffer, size_t(result.ptr - buffer)));
}

// The real value as a percentage with one decimal, "45.7%", whatever the process locale.
std::u16string Percent(double dValue) {
  char buffer[512];
  // Fixed format can write over 300 digits for a huge double, so the buffer is far larger than a
  // percentage needs. Example: 0.4567 gives "45.7" and then "45.7%"; a failed conversion gives a
  // lone "%".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, dValue * 100.0, std::chars_format::fixed, 1);
  if (result.ec != std::errc()) return u"%";
  return UTF8ToWide(std::string_view(buffer, size_t(result.ptr - buffer))) + u"%";
}

}  // namespace

std::u16string EventTypeText(int32_t iType) {
  const char16_t* pwszName = GetEventTypeName(iType);
  return pwszName ? std::u16string(pwszName) : std::u16string(u"Unknown");
}

std::u16string EventValueText(const SCaptureDeviceEvent& event) {
  const int32_t t = event.m_iType;
  const bool bOn = event.m_iValue != 0;
  // The branches are checked in order, so the first list that holds a type decides its text; a
  // type in none of them falls through to the plain decimal value.
  if (IsOneOf(t, {1, 32, 33, 49, 74}) || InRange(t, 56, 62)) return bOn ? u"Yes" : u"No";
  if (IsOneOf(t, {3, 13, 48, 51, 65, 75})) return bOn ? u"Enable" : u"Disable";
  // These types carry their value in the name field, so it is shown as it is.
  if (IsOneOf(t, {4, 14, 23, 24, 34, 47, 50, 53, 66, 72, 79, 84}) || InRange(t, 28, 30)) return event.m_wsName;
  if (IsOneOf(t, {5, 15, 52, 67})) return bOn ? u"Open" : u"Close";
  // These types have no value worth showing: the value column stays empty.
  if (IsOneOf(t, {6, 11, 16, 19, 21, 31, 36, 37, 38, 39, 42, 44, 64, 68, 76, 82, 83}) || InRange(t, 25, 27))
    return {};
  // Computed in 64 bits: the value comes from a file and may be the largest int32.
  if (t == 10) return Decimal(int64_t(event.m_iValue) + 1);
  // Example: 0.125 shows as "12.5%".
  if (t == 20 || t == 22) return Percent(event.m_dRealValue);
  return Decimal(event.m_iValue);
}

void EventHistory::Clear() {
  CExVarsFrame frame("EH::Clear");
  // The sequence counter is left alone, so entries added after a Clear keep counting on from the
  // last number.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_vEntries.clear();
  m_iLoadedCount = 0;
}

int32_t EventHistory::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int32_t>(m_vEntries.size());
}

int32_t EventHistory::CountForDevice(int32_t iDeviceID) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int32_t>(std::count_if(m_vEntries.begin(), m_vEntries.end(), [&](const EventHistoryEntry& e) {
    return e.m_event.m_iDeviceID == iDeviceID;
  }));
}

int32_t EventHistory::LoadedCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_iLoadedCount;
}

void EventHistory::KeepOnlyDevice(int32_t iDeviceID) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::erase_if(m_vEntries, [&](const EventHistoryEntry& e) { return e.m_event.m_iDeviceID != iDeviceID; });
}

void EventHistory::AddEntry(uint64_t uiMoment, const SCaptureDeviceEvent& event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The counter is bumped under the same lock as the append, so two adders never share a number.
  m_vEntries.push_back(EventHistoryEntry{++m_iSequenceCounter, uiMoment, event});
}

bool EventHistory::GetEntry(int32_t iIndex, EventHistoryEntry& entry) const {
  CExVarsFrame frame("EH::GEE1");
  EXV_ATTACH(frame, iIndex, evtInt);
  std::lock_guard<std::mutex> lock(m_mutex);
  // A negative index is rejected before the size_t cast, which would otherwise turn it into a huge
  // valid-looking index.
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= m_vEntries.size()) return false;
  entry = m_vEntries[static_cast<size_t>(iIndex)];
  return true;
}

bool EventHistory::GetEntryTexts(int32_t iHistoryIndex, SEventEntryTexts& texts) const {
  CExVarsFrame frame("EH::GEE2");
  EXV_ATTACH(frame, iHistoryIndex, evtInt);
  EventHistoryEntry entry;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (iHistoryIndex < 0 || static_cast<size_t>(iHistoryIndex) >= m_vEntries.size()) return false;
    // Only the copy is made under the lock, so the lock is held briefly.
    entry = m_vEntries[static_cast<size_t>(iHistoryIndex)];
  }
  // Formatting (local time conversion included) runs outside the lock.
  const SCaptureDeviceEvent& event = entry.m_event;
  texts.iSequence = entry.m_iSequence;
  texts.wsTime = FormatDateTime(FileTimeToLocalDateTime(entry.m_uiMoment));
  texts.wsType = EventTypeText(event.m_iType);
  texts.wsDevice = Decimal(event.m_iDeviceID);
  // Widened first so the largest int32 index does not overflow; the default index -1 shows as "0".
  texts.wsChannel = Decimal(int64_t(event.m_iIndex) + 1);
  texts.wsValue = EventValueText(event);
  texts.wsComment = event.m_wsComment;
  return true;
}

bool EventHistory::LoadEventLogFile(const std::u16string& wsPath) {
  CExVarsFrame frame("EH::RELF");
  CFileAccess file;
  // Failing here returns before anything is touched, so the current entries survive.
  if (!file.Open(wsPath, efomRead, true)) return false;

  // The new entries are collected aside and swapped in at the end.
  std::vector<EventHistoryEntry> vEntries;
  {
    CExVarsFrame addFrame("EH::AEFF");
    // The reader lives in an inner scope, so it is gone before the reference taken here is
    // released.
    auto* connection = new AutoDeleteThreadObjectImpl<CFileConnection>();
    connection->AddRef();
    connection->AttachFile(&file);
    {
      CBufferedConnectionReader reader(connection);
      std::string sLine;
      // One event object is reused for every line; ParseEventLogLine resets it before each read.
      SCaptureDeviceEvent event;
      auto add = [&] {
        uint64_t uiMoment = 0;
        if (ParseEventLogLine(sLine, uiMoment, event))
          vEntries.push_back(EventHistoryEntry{static_cast<int32_t>(vEntries.size()) + 1, uiMoment, event});
      };
      for (;;) {
        sLine.clear();
        const int32_t result = reader.ReadStringEndingWith(sLine, "\r\n", false, kMaxLineLength);
        if (result == ebrFound) {
          add();
          // Found means the line stops before its CR LF, which is skipped here so the next read
          // starts on the next line.
          reader.Skip(2, true);
          continue;
        }
        if (result == ebrEndOfData) {
          // A last line without CR LF: the search keeps its final byte back, take it too.
          char tail[2];
          const int32_t n = reader.Read(tail, static_cast<int32_t>(sizeof tail), true);
          if (n > 0) sLine.append(tail, static_cast<size_t>(n));
          // The length limit is checked again because the appended tail bytes could carry the line
          // past it.
          if (!sLine.empty() && sLine.size() <= static_cast<size_t>(kMaxLineLength)) add();
        }
        break;  // end of the file, or a line longer than the limit
      }
    }
    connection->Release();
  }

  std::lock_guard<std::mutex> lock(m_mutex);
  // The counters follow the new list, so the next AddEntry gets number size + 1.
  m_vEntries = std::move(vEntries);
  m_iSequenceCounter = static_cast<int32_t>(m_vEntries.size());
  m_iLoadedCount = m_iSequenceCounter;
  return true;
}

void EventHistory::TakeFrom(EventHistory& other) {
  // Locking the same mutex twice below would not work, so a self-transfer returns first.
  if (&other == this) return;
  // scoped_lock takes both mutexes without deadlock even if two histories take from each other at
  // once.
  std::scoped_lock lock(m_mutex, other.m_mutex);
  m_vEntries = std::move(other.m_vEntries);
  // A moved-from vector has an unspecified state, so it is cleared to leave `other` surely empty.
  other.m_vEntries.clear();
  m_iSequenceCounter = other.m_iSequenceCounter;
  m_iLoadedCount = other.m_iLoadedCount;
  other.m_iSequenceCounter = 0;
  other.m_iLoadedCount = 0;
}

bool ParseEventLogFileName(std::u16string_view wsName, int32_t& iDeviceNumber) {
  static constexpr std::u16string_view kPrefixes[] = {u"EventsLog_", u"ServerEvents", u"DeviceEvents_"};
  for (std::u16string_view prefix : kPrefixes) {
    if (!wsName.starts_with(prefix)) continue;
    // Only the device prefix carries a number; the other prefixes give 0, a log for every device.
    iDeviceNumber = prefix == u"DeviceEvents_" ? ParseInt(wsName.substr(prefix.size())) : 0;
    return true;
  }
  return false;
}

void LoadRecordingEvents(const std::u16string& wsFolder, int32_t iDeviceID, EventHistory& history) {
  CExVarsFrame frame("MF::PEFD");
  EventHistory chosen;  // the window keeps seeing the old events until the choice is made
  if (iDeviceID > 0) {
    std::vector<std::u16string> vNames;
    // An empty folder is listed as the current folder, and joining it to a name keeps that name
    // relative.
    ListFilesByExtension(wsFolder.empty() ? std::u16string(u".") : wsFolder, u".txt", vNames);
    std::u16string wsBest, wsLoadedLast;
    int32_t iBestCount = 0;
    for (const std::u16string& wsName : vNames) {
      int32_t iNumber = 0;
      if (!ParseEventLogFileName(wsName, iNumber)) continue;
      // Files numbered for another device are skipped; numbers below 1, such as the 0 of the
      // general prefixes, are kept.
      if (iNumber != iDeviceID && iNumber >= 1) continue;
      const std::u16string wsPath = wsFolder + wsName;
      if (!chosen.LoadEventLogFile(wsPath)) continue;
      wsLoadedLast = wsPath;
      // Each candidate is loaded in full into `chosen` and then counted; only a strictly larger
      // count replaces the best, so the first listed file wins a tie.
      const int32_t iCount = chosen.CountForDevice(iDeviceID);
      if (iCount > iBestCount) {
        iBestCount = iCount;
        wsBest = wsPath;
      }
    }
    // When the best file was also the last one loaded it is already in `chosen`. With no events of
    // the device anywhere, the last file stays loaded and the next step removes all of it.
    if (iBestCount > 0 && wsBest != wsLoadedLast) chosen.LoadEventLogFile(wsBest);
    chosen.KeepOnlyDevice(iDeviceID);
  }
  // The window's history changes only here, under its lock; a device ID of 0 or less hands over an
  // empty history.
  history.TakeFrom(chosen);
}

void LoadRecordingEvents(const SRecordingFacts& state, EventHistory& history) {
  LoadRecordingEvents(FolderOfPath(state.m_wsBasePath), state.m_iDeviceID, history);
}
