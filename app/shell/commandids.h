// The main window's command numbers (menu, toolbar and accelerators). Tests and the menu
// refer to commands by these numbers; the values never change.
#pragma once

#include <cstdint>

enum EShellCommand : int32_t {
  ID_FILE_OPEN = 57601,
  ID_FILE_EXPORT_FLV = 32777,
  ID_FILE_CLOSE = 57602,
  ID_MISC_VERIFY_SIGNATURE = 32787,
  ID_MISC_DECRYPTION = 32792,
  ID_MISC_OPTIONS = 32801,
  ID_EFFECTS_SPEED = 32790,
  ID_EFFECTS_FRAME_RATE = 32851,
  ID_EFFECTS_GO_TO_TIME = 32800,
  ID_SECTION_SET_START = 32779,
  ID_SECTION_SET_END = 32781,
  ID_SECTION_EXPORT = 32783,
  ID_VIEW_MESSAGES_LOG = 32785,
  ID_APP_ABOUT = 57664,
  ID_HELP_UPGRADE = 32788,
  ID_HELP_WEBSITE_CMD = 32794,
  ID_HELP_EMAIL_SUPPORT_CMD = 32796,
  ID_HELP_DIAGNOSTIC_INFORMATION_CMD = 32798,
  ID_PLAYBACK_PLAY = 32834,
  ID_PLAYBACK_PAUSE = 32835,
  ID_PLAYBACK_STOP = 32836,
  ID_VIEW_TOOLBAR = 59392,    // 0xE800
  ID_VIEW_STATUS_BAR = 59393, // 0xE801
};

// Message posted by the log viewer to its owner when its window is destroyed (first user
// message + 1).
inline constexpr uint32_t kLogViewerClosedMessage = 1025;

// The events list's control number (the widget carries it as its "controlId" property).
inline constexpr int32_t IDC_EVENTS_LIST = 2122;

// Commands of the program's own beyond the classic menu (numbers above the classic ones).
enum EShellExtraCommand : int32_t {
  ID_FILE_SAVE_SNAPSHOT = 32900,   // File / Save Snapshot (Ctrl+S)
  ID_PLAYBACK_PLAY_PAUSE = 32901,  // Space: play while paused or stopped, pause while playing
  ID_PLAYBACK_BACK_5S = 32902,     // Left: five seconds back
  ID_PLAYBACK_FORWARD_5S = 32903,  // Right: five seconds forward
  ID_VIEW_FULL_SCREEN = 32904,     // F11: the video alone on the whole screen
  ID_PLAYBACK_PREVIOUS_FRAME = 32905,  // Comma: pause and show the picture before
  ID_PLAYBACK_NEXT_FRAME = 32906,      // Period: pause and show the picture after
  ID_FILE_EXPORT_MP4 = 32907,      // File / Export MP4: the recording or its section remuxed
  ID_EFFECTS_KEEP_PITCH = 32920,   // Effects / Keep Pitch: other speeds change the tempo only
  ID_VIEW_RECORDINGS = 32930,      // View / Recordings: the device's recordings in the folder
  ID_EFFECTS_PICTURE_ADJUSTMENTS = 32921,  // Effects / Picture Adjustments: the sliders window
  ID_EFFECTS_RESET_ADJUSTMENTS = 32922,    // Effects / Reset Picture Adjustments
  ID_VIEW_WHOLE_PICTURE = 32923,           // Ctrl+0: out of the zoom, the whole picture again
  ID_FILE_MRU_FIRST = 57616,       // File / Recent Files: 57616 (newest) .. 57625
  ID_FILE_MRU_LAST = 57625,
};
