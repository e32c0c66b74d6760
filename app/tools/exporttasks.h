// The window's exports as one piece of long work each, for a thread other than the
// window's: the export itself, then its provenance manifest, under one progress and one
// cancel (app/recording/progress.h). A cancel in either step removes the partial output and
// its manifest.
//
// The work reads the recording state it is given and nothing else of the window: the
// window hands over a state made from the agent's published snapshot
// (StateForOpenedRecording), since the agent may open another recording while the export
// runs.
#pragma once

#include <cstdint>
#include <string>

#include "app/recording/progress.h"

class CRecordingState;
struct SSectionSource;

struct SExportTaskResult {
  EWorkOutcome eOutcome = ewoFailed;
  // The message box text, empty for none: a section export always has one (its own
  // messages, with the note on a missing manifest); an FLV export only when cancelled.
  std::u16string wsMessage;
};

// Section / Export after its dialog: marks inside a picture moved to its start (the message
// begins with the note that says so), ExtractSection, then the manifest beside the output.
// The progress total is the copied bytes plus the bytes the manifest digests.
SExportTaskResult RunSectionExport(const CRecordingState& state, const SSectionSource& source, int32_t iStartFrame,
                                   int32_t iEndFrame, const std::u16string& wsTargetPath, const char* pszTool,
                                   SProgress* pProgress);

// File / Export FLV after its dialog: the FLV export, then the manifest.
SExportTaskResult RunFlvExport(const CRecordingState& state, const std::u16string& wsTargetPath, const char* pszTool,
                               SProgress* pProgress);
