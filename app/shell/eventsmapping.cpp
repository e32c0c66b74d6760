/*
 * Turns a click on an events-list row into a playback order: the event's moment picks a recording,
 * and then either the open recording seeks or another one is opened. The order callbacks keep this
 * decision testable, and the agent overload binds them to the playback agent.
 */
#include "app/shell/eventsmapping.h"

#include "app/playback/agent.h"
#include "windowmessages.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "app/recording/summary.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

EEventClickResult OpenRecordingForEvent(const EventHistory& history, int32_t iRow, const SRecordingFacts& open,
                                        const SAgentOrders& orders) {
  CExVarsFrame frame("MF::OEC");
  EventHistoryEntry entry;
  // A row the history cannot supply counts as no media.
  if (!history.GetEntry(iRow, entry)) return EEventClickResult::MediaNotFound;
  std::u16string wsMediaPath;
  int64_t iOffset = 0;
  bool bSame = false;
  if (!FindRecordingForTime(open, FileTimeToLocalDateTime(entry.m_uiMoment), wsMediaPath, iOffset, bSame))
    return EEventClickResult::MediaNotFound;
  // The event lies within the recording already open, so only a seek is needed.
  if (bSame) {
    orders.goToTime(iOffset);
    return EEventClickResult::MovedWithin;
  }
  // The found path has the shape of a media path (base + extension); should it not split,
  // nothing can be opened.
  std::u16string wsBase, wsExtension;
  if (!SplitRecordingPath(wsMediaPath, wsBase, wsExtension)) return EEventClickResult::MediaNotFound;
  orders.openRecording(wsMediaPath, iOffset);
  return EEventClickResult::OpenedRecording;
}

bool OpenRecordingForEvent(const EventHistory& history, int32_t iRow, const SRecordingFacts& open,
                           CPlaybackAgent& agent) {
  SAgentOrders orders;
  // The lambdas capture the agent by reference and are called only within this call.
  orders.goToTime = [&agent](int64_t seconds) { return agent.PostMessage(PM_GO_TO_TIME, static_cast<intptr_t>(seconds)); };
  orders.openRecording = [&agent](const std::u16string& path, int64_t seconds) {
    return agent.OpenRecording(path, seconds);
  };
  // Both a seek and an open count as success.
  return OpenRecordingForEvent(history, iRow, open, orders) != EEventClickResult::MediaNotFound;
}
