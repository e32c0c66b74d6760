/*
 * Turns a click on an event-history row into a playback request. The row's moment is converted to
 * local time and matched to a recording, and then either a seek within that recording or the
 * opening of another recording is posted, with the offset as the message parameter. The agent
 * overload sends these posts to a playback agent and reports success for both outcomes.
 */
#include "app/playback/eventspane.h"

#include "app/playback/agent.h"
#include "app/playback/windowmessages.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "app/recording/summary.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

EEventClickResult OpenRecordingForEvent(const EventHistory& history, int32_t iRow, CRecordingState& state,
                                        const AgentMessagePoster& post) {
  CExVarsFrame frame("MF::OEC");
  EventHistoryEntry entry;
  if (!history.GetEntry(iRow, entry)) return EEventClickResult::MediaNotFound;
  std::u16string wsMediaPath;
  int64_t iOffset = 0;
  bool bSame = false;
  if (!FindRecordingForTime(state, FileTimeToLocalDateTime(entry.m_uiMoment), wsMediaPath, iOffset, bSame))
    return EEventClickResult::MediaNotFound;
  // When the search flags the match as the same recording, state is left untouched and only a seek
  // is posted.
  if (bSame) {
    post(PM_GO_TO_TIME, static_cast<intptr_t>(iOffset));
    return EEventClickResult::MovedWithin;
  }
  // The found path has the shape of a media path (base + extension); should it not split,
  // nothing can be opened.
  if (!SetRecordingPath(state, wsMediaPath)) return EEventClickResult::MediaNotFound;
  post(PM_OPEN_RECORDING, static_cast<intptr_t>(iOffset));
  return EEventClickResult::OpenedRecording;
}

bool OpenRecordingForEvent(const EventHistory& history, int32_t iRow, CRecordingState& state,
                           CPlaybackAgent& agent) {
  return OpenRecordingForEvent(history, iRow, state, [&agent](uint32_t message, intptr_t lParam) {
           return agent.PostMessage(message, lParam);
         }) != EEventClickResult::MediaNotFound;
}
