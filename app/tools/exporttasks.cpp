#include "app/tools/exporttasks.h"

#include "app/recording/recordingstate.h"
#include "app/tools/flvexport.h"
#include "app/tools/manifest.h"
#include "app/tools/sectionextraction.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

SExportTaskResult RunSectionExport(const CRecordingState& state, const SSectionSource& source, int32_t iStartFrame,
                                   int32_t iEndFrame, const std::u16string& wsTargetPath, const char* pszTool,
                                   SProgress* pProgress) {
  CExVarsFrame frame("ET::RSE");
  // A mark inside a picture moves to the picture's start; the message says so.
  const std::u16string wsMoved = AlignSectionMarksToPictures(source, state.m_iFrameRate.load(), iStartFrame, iEndFrame);
  const std::u16string wsRefused = CheckSectionMarks(iStartFrame, iEndFrame, source.iFrameCount);
  if (!wsRefused.empty()) return {ewoFailed, wsMoved + u"\n" + wsRefused};
  // The facts come from the index at the marks; they also size the whole job: the copy,
  // then the manifest's digests of the source and of the output.
  SExportFacts facts;
  std::string sFactsError;
  const bool bFacts = SectionExportFacts(state, source, iStartFrame, iEndFrame, facts, sFactsError);
  if (bFacts && facts.uiEndByte > facts.uiFirstByte) {
    const int64_t copied = int64_t(facts.uiEndByte - facts.uiFirstByte);
    const int64_t sourceSize = int64_t(GetFileSizeByPath(source.wsMediaPath));
    ProgressExpect(pProgress, copied + sourceSize + int64_t(source.header.size()) + copied);
  }

  SSectionResult result = ExtractSection(source, iStartFrame, iEndFrame, wsTargetPath, pProgress);
  if (result.bCancelled) return {ewoCancelled, result.wsMessage};
  if (!result.bSucceeded) return {ewoFailed, wsMoved.empty() ? result.wsMessage : wsMoved + u"\n" + result.wsMessage};

  // The provenance manifest beside the section: where it came from and its digests.
  std::string sError = sFactsError;
  if (!bFacts || !WriteExportManifest(facts, wsTargetPath, pszTool, sError, pProgress)) {
    if (ProgressCancelled(pProgress)) return {ewoCancelled, RemovePartialOutput(wsTargetPath)};
    result.wsMessage += u"\nNo provenance manifest: " + UTF8ToWide(sError);
  }
  return {ewoDone, wsMoved.empty() ? result.wsMessage : wsMoved + u"\n" + result.wsMessage};
}

SExportTaskResult RunFlvExport(const CRecordingState& state, const std::u16string& wsTargetPath, const char* pszTool,
                               SProgress* pProgress) {
  CExVarsFrame frame("ET::RFE");
  // The walks read the media twice, the manifest digests it and the output (about as long).
  ProgressExpect(pProgress, 4 * int64_t(GetFileSizeByPath(state.m_wsFullPath)));
  const std::string sKey = state.ScramblingInEffect() ? state.m_key.GetBytes() : std::string();
  const EWorkOutcome outcome = ExportFlvFile(state.m_wsFullPath, state.m_sMediaType, state.m_iFrameRate.load(), sKey,
                                             wsTargetPath, pProgress);
  // The export itself leaves nothing behind when it does not complete.
  if (outcome == ewoCancelled) return {ewoCancelled, kExportCancelledMessage};
  if (outcome == ewoNothing) return {ewoNothing, kExportFlvNothingMessage};
  if (outcome != ewoDone)
    return {ewoFailed, u"Export failed: " + state.m_wsFullPath + u" cannot be read or " + wsTargetPath +
                           u" cannot be written. Nothing was written."};
  std::string sError;
  if (!WriteFlvExportManifest(state, wsTargetPath, pszTool, sError, pProgress)) {
    if (ProgressCancelled(pProgress)) return {ewoCancelled, RemovePartialOutput(wsTargetPath)};
    return {ewoFailed, {}};
  }
  return {ewoDone, {}};
}
