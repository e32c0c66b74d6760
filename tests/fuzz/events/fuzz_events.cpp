// One event log line: ParseEventLogLine, then everything the history and the pane do with
// the event (the texts of the entry), and the XML form written and read back.
#include "app/recording/eventhistory.h"
#include "app/recording/events.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  uint64_t uiMoment = 0;
  SCaptureDeviceEvent event;
  if (!ParseEventLogLine(line, uiMoment, event)) return 0;
  EventHistory history;
  history.AddEntry(uiMoment, event);
  SEventEntryTexts texts;
  history.GetEntryTexts(0, texts);
  SCaptureDeviceEvent again;
  again.FromXMLText(event.ToXMLText());
  return 0;
}
