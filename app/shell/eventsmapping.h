// What the events pane does, without the window: the texts of its rows, the layout rule
// that places it beside the media view, and the click that opens the recording covering
// the picked event. The Qt pane (app/shell/eventspane.*) shows and forwards only.
#pragma once

#include "app/recording/eventhistory.h"
#include "foundation/stagevars.h"

#include <cstdint>
#include <functional>
#include <string>

class CPlaybackAgent;
struct SRecordingFacts;

// The pane's place in the main window's client area.
struct SEventsPaneLayout {
  bool bShowPane = false;  // false: the media view alone fills the area
  int32_t iMediaWidth = 0;
  int32_t iPaneWidth = 0;
};

inline constexpr int32_t kEventsPaneWidth = 250;
inline constexpr int32_t kEventsPaneMinClientWidth = 500;
// The list control and its two columns.
inline constexpr int32_t kEventsListControlID = 2122;
inline constexpr int32_t kEventsColumnWidth = 120;

// Narrower than 500 pixels: the media view alone. Otherwise the pane is 250 pixels wide at
// the right and the media view takes the rest. Applied when events are shown and on every
// resize while the history is not empty. (Inline: the Qt pane uses it without linking the
// click logic.)
inline SEventsPaneLayout ComputeEventsPaneLayout(int32_t iClientWidth) {
  CExVarsFrame frame("MF::DEBWS");
  if (iClientWidth < kEventsPaneMinClientWidth) return {false, iClientWidth > 0 ? iClientWidth : 0, 0};
  return {true, iClientWidth - kEventsPaneWidth, kEventsPaneWidth};
}

// What a click asks of the playback agent; each is false when the agent does not take it.
struct SAgentOrders {
  // Go to `seconds` after the start of the open recording (PM_GO_TO_TIME).
  std::function<bool(int64_t seconds)> goToTime;
  // Open the media file `path` at `seconds` after its start (PM_OPEN_RECORDING).
  std::function<bool(const std::u16string& path, int64_t seconds)> openRecording;
};

enum class EEventClickResult {
  OpenedRecording,   // another recording of the device covers the event: it opens there
  MovedWithin,       // the open recording covers it: the agent goes to that second
  MediaNotFound,     // no entry at that row, or no recording covers the event
};

// The row click: the recording of the open recording's device whose span contains the
// event's moment (local time) is opened at the event's second, or the open one moves there.
// `open` describes the open recording (the window passes the agent's published snapshot);
// the click never changes it: the agent opens. On MediaNotFound the window shows "Media not
// found" ("Find recording").
EEventClickResult OpenRecordingForEvent(const EventHistory& history, int32_t iRow, const SRecordingFacts& open,
                                        const SAgentOrders& orders);
// The same through the program's playback agent; true unless the media was not found.
bool OpenRecordingForEvent(const EventHistory& history, int32_t iRow, const SRecordingFacts& open,
                           CPlaybackAgent& agent);

// The message box the window shows when the click finds nothing.
inline constexpr char16_t kMediaNotFoundText[] = u"Media not found";
inline constexpr char16_t kFindRecordingCaption[] = u"Find recording";
