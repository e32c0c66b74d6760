// The event history: the events of the open recording's device, in file order, as the
// events pane shows them. One history lives as long as the main window. The playback agent
// fills it while it opens a recording; the window reads entries at the same time, so every
// operation takes the history's mutex, and loading builds the new list aside and swaps it in
// at the end (a reader never waits for a whole file to be read).
#pragma once

#include "app/recording/events.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct SRecordingFacts;

struct EventHistoryEntry {
  int32_t m_iSequence = 0;   // 1 for the first event of the last load, counting up
  uint64_t m_uiMoment = 0;   // UTC file time (100 ns units since 1601-01-01)
  SCaptureDeviceEvent m_event;
};

// The texts of one entry: what the pane and quillon-tool show.
struct SEventEntryTexts {
  int32_t iSequence = 0;
  std::u16string wsTime;     // local time "YYYY/MM/DD hh:mm:ss"
  std::u16string wsType;     // the type's name, "Unknown" without one
  std::u16string wsDevice;   // device ID in decimal
  std::u16string wsChannel;  // index + 1 in decimal
  std::u16string wsValue;    // by type, see EventValueText
  std::u16string wsComment;  // the comment unchanged
};

// The text shown for a type: its name, or "Unknown".
std::u16string EventTypeText(int32_t iType);
// The value text of an event, chosen by its type: "Yes"/"No", "Enable"/"Disable",
// "Open"/"Close", the name text, nothing, the value + 1 (type 10), the real value as a
// percentage with one decimal (types 20 and 22), or the integer value in decimal.
std::u16string EventValueText(const SCaptureDeviceEvent& event);

class EventHistory {
 public:
  // Longest line of an event log (CR LF not counted); a longer one ends the reading.
  static constexpr int32_t kMaxLineLength = 1000;

  EventHistory() = default;
  EventHistory(const EventHistory&) = delete;
  EventHistory& operator=(const EventHistory&) = delete;

  // Removes all entries and zeroes the loaded count; the sequence counter is kept.
  void Clear();
  int32_t Count() const;
  int32_t CountForDevice(int32_t iDeviceID) const;
  // Entries added by the last load.
  int32_t LoadedCount() const;
  // Removes every entry of another device; the rest keep their order.
  void KeepOnlyDevice(int32_t iDeviceID);
  // Appends an event with the next sequence number.
  void AddEntry(uint64_t uiMoment, const SCaptureDeviceEvent& event);
  // False for an index outside the list.
  bool GetEntry(int32_t iIndex, EventHistoryEntry& entry) const;
  bool GetEntryTexts(int32_t iIndex, SEventEntryTexts& texts) const;

  // Reads an event log: every line that ParseEventLogLine accepts becomes an entry with
  // sequence numbers from 1. Reading stops at the end of the file or at the first line
  // longer than kMaxLineLength bytes (the events before it stay). False when the file cannot
  // be opened; the history is then left as it was.
  bool LoadEventLogFile(const std::u16string& wsPath);

  // Takes over the entries and counters of `other` in one step (other is left empty).
  void TakeFrom(EventHistory& other);

 private:
  mutable std::mutex m_mutex;
  std::vector<EventHistoryEntry> m_vEntries;
  int32_t m_iSequenceCounter = 0;  // sequence number of the last entry added
  int32_t m_iLoadedCount = 0;
};

// How an event log file name is considered for a device: the prefix it begins with, and for
// "DeviceEvents_" the device number that follows. False when the name has none of the
// prefixes "EventsLog_", "ServerEvents", "DeviceEvents_".
bool ParseEventLogFileName(std::u16string_view wsName, int32_t& iDeviceNumber);

// Chooses and loads the event log of the recording in `wsFolder` for device `iDeviceID` into
// `history`: of the ".txt" files named like event logs that belong to that device (or to
// every device), the one with the most events of the device (the first listed on a tie);
// then only that device's events are kept. The history is emptied when the device ID is not
// above 0 or no file has events of the device. The history sees the result in one step.
void LoadRecordingEvents(const std::u16string& wsFolder, int32_t iDeviceID, EventHistory& history);
// The same for the open recording: its folder and its device ID.
void LoadRecordingEvents(const SRecordingFacts& state, EventHistory& history);
