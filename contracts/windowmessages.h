// The message protocol between the main window and the playback agent thread.
//
// Thread messages go to the agent's queue in the platform layer (addressed by its thread
// id); window messages go back to the main window through IWindowMessageSink, which the Qt
// window implements by turning each call into a queued event on the window thread. The
// numbers are fixed: tests and the shell refer to them by value.
#pragma once

#include <cstdint>
#include <string>

// Thread messages posted to the "Playback Agent" (wParam is always 0).
inline constexpr uint32_t PM_OPEN_RECORDING = 0x403;  // lParam: SOpenRecordingRequest* or 0, see below
inline constexpr uint32_t PM_SEEK_FRAME = 0x404;      // lParam: frame index
inline constexpr uint32_t PM_GO_TO_TIME = 0x405;      // lParam: seconds after the start
inline constexpr uint32_t PM_STOP = 0x406;
inline constexpr uint32_t PM_PAUSE = 0x407;
inline constexpr uint32_t PM_PLAY = 0x408;
inline constexpr uint32_t PM_STEP_FRAME = 0x440;      // lParam: +1 next picture, -1 previous one
inline constexpr uint32_t PM_PREVIEW_FRAME = 0x441;   // lParam: frame index a dragged thumb names

// What PM_OPEN_RECORDING carries: the media path to open and where to start (seconds after
// the start, 0 = the beginning). The poster allocates it with new; once the post succeeds
// the agent owns it and frees it, also when it ends with the message still queued. An
// lParam of 0 opens the recording last asked for again from its beginning (after the
// decryption key was given). Only the agent sets the recording state's path from it.
struct SOpenRecordingRequest {
  std::u16string wsMediaPath;
  int64_t iSeconds = 0;
};

// Window messages handled by the main window.
inline constexpr uint32_t FM_LOG_VIEWER_CLOSED = 0x401;
inline constexpr uint32_t FM_UPDATE_POSITION = 0x409;
inline constexpr uint32_t FM_RUN_UPGRADE = 0x40B;
inline constexpr uint32_t FM_ASK_DECRYPTION_KEY = 0x40C;
inline constexpr uint32_t FM_SHOW_EVENTS = 0x40D;
inline constexpr uint32_t FM_VIEW_RESIZED = 0x40E;
// A frame index is being built while a recording opens (agent thread): the window shows its
// progress with a Cancel button until FM_INDEX_BUILD_ENDED (wParam: EWorkOutcome of
// app/recording/progress.h) arrives.
inline constexpr uint32_t FM_INDEX_BUILD_STARTED = 0x460;
inline constexpr uint32_t FM_INDEX_BUILD_ENDED = 0x461;

// Posting to a window: the one thing code below the shell may do to the main window. Post
// never blocks and never calls back into the caller; the window handles the message later
// on its own thread.
class IWindowMessageSink {
 public:
  virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

 protected:
  ~IWindowMessageSink() = default;
};
