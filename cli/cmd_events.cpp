// quillon-tool events MEDIA [--json]: the events the player's events pane would list for a
// recording: the event log of the recording's device chosen among the ".txt" files beside
// it, only that device's events, with the texts the player shows.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/recording/description.h"
#include "app/recording/eventhistory.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "app/tools/json.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace {

std::string JsonString(const std::u16string& wsText) { return ::JsonString(WideToUTF8(wsText)); }

// Tabs and line breaks inside a text would split the line: shown as spaces.
std::string Field(const std::u16string& wsText) {
  std::string s = WideToUTF8(wsText);
  for (char& c : s)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return s;
}

int RunEvents(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool events MEDIA [--json]\n"
        "Lists the events the player shows beside MEDIA: the event log (EventsLog_*.txt,\n"
        "ServerEvents*.txt, DeviceEvents_<device>.txt) with the most events of the recording's\n"
        "device, only that device's events. One line each, fields separated by tabs:\n"
        "sequence, time, type, device, channel, value, comment. --json prints an array.\n"
        "Exit status: 0 done (also with no events), 1 failed (bad path), 2 bad usage.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, {}, {"--json"}, parsed, error)) {
    std::fprintf(stderr, "events: %s (see --help)\n", error.c_str());
    return 2;
  }
  CRecordingState state;
  if (!SetRecordingPath(state, UTF8ToWide(parsed.sMedia))) {
    std::fprintf(stderr, "events: Bad File Name: %s\n", parsed.sMedia.c_str());
    return 1;
  }
  // The device ID comes from the description; without one there are no events to show.
  LoadRecordingDescription(state, state.m_wsBasePath);
  EventHistory history;
  LoadRecordingEvents(state, history);

  const bool bJson = parsed.flags.count("--json") > 0;
  if (bJson) std::printf("[");
  for (int32_t i = 0; i < history.Count(); ++i) {
    SEventEntryTexts t;
    if (!history.GetEntryTexts(i, t)) break;
    if (bJson) {
      std::printf("%s\n {\"sequence\": %d, \"time\": %s, \"type\": %s, \"device\": %s, \"channel\": %s, "
                  "\"value\": %s, \"comment\": %s}",
                  i ? "," : "", t.iSequence, JsonString(t.wsTime).c_str(), JsonString(t.wsType).c_str(),
                  JsonString(t.wsDevice).c_str(), JsonString(t.wsChannel).c_str(), JsonString(t.wsValue).c_str(),
                  JsonString(t.wsComment).c_str());
    } else {
      std::printf("%d\t%s\t%s\t%s\t%s\t%s\t%s\n", t.iSequence, Field(t.wsTime).c_str(), Field(t.wsType).c_str(),
                  Field(t.wsDevice).c_str(), Field(t.wsChannel).c_str(), Field(t.wsValue).c_str(),
                  Field(t.wsComment).c_str());
    }
  }
  if (bJson) std::printf("%s]\n", history.Count() ? "\n" : "");
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("events", "the events the player lists for a recording", RunEvents);
