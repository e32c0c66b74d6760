// quillon-tool export-flv MEDIA -o OUT [--key KEY]: converts an H.264 recording into a
// video-only FLV file, as File / Export FLV does.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/recording/keycheck.h"
#include "app/tools/flvexport.h"
#include "app/tools/manifest.h"
#include "app/tools/toolrecording.h"
#include "cli/command.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

namespace {

// Opens the recording through CToolRecording, refuses anything but H.264, checks that the media
// file exists and that a given key really unscrambles it, then runs ExportFlvFile. Only when that
// reports done is the provenance manifest written beside OUT. Every failure prints one line to
// stderr and returns 1.
int RunExportFlv(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool export-flv MEDIA -o OUT [--key KEY]\n"
        "Converts the H.264 stream MEDIA into the video-only FLV file OUT, one video tag per\n"
        "NAL unit stepped by the recording's frame rate (25 when it has none).\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, {"-o", "--key"}, {}, parsed, error)) return cli::UsageError("export-flv", error);
  // The parser accepts -o as a value option but does not require it, so its absence is caught
  // here.
  if (!parsed.Has("-o")) return cli::UsageError("export-flv", "-o OUT is needed");
  const std::string media = parsed.sMedia, out = parsed.Value("-o"), keyText = parsed.Value("--key");

  CToolRecording recording;
  std::u16string wsError;
  if (!recording.Open(UTF8ToWide(media), UTF8ToWide(keyText), false, wsError)) {
    std::fprintf(stderr, "export-flv: %s\n", WideToUTF8(wsError).c_str());
    return 1;
  }
  CRecordingState& state = recording.State();
  // The media type comes from the opened recording's state, so this check can only run after Open
  // has succeeded.
  if (state.m_sMediaType != "h264") {
    std::fprintf(stderr, "%s\n", WideToUTF8(kExportFlvIncompatibleMessage).c_str());
    return 1;
  }
  if (!FileExists(state.m_wsFullPath)) {
    std::fprintf(stderr, "export-flv: cannot open media file %s\n", media.c_str());
    return 1;
  }
  // A key that does not unscramble the media would export noise.
  const std::string key = state.ScramblingInEffect() ? state.m_key.GetBytes() : std::string();
  // The key is empty when scrambling is not in effect, so unscrambled media skips the probe. If
  // the file cannot be opened here, the probe is skipped and the export itself reports the
  // failure.
  if (!key.empty()) {
    CFileAccess file;
    if (file.Open(state.m_wsFullPath, efomRead, true) && !KeyUnscramblesMedia(file, state.m_sMediaType, key)) {
      std::fprintf(stderr, "export-flv: %s\n", WideToUTF8(kKeyDoesNotUnscrambleMessage).c_str());
      return 1;
    }
  }
  const EWorkOutcome outcome = ExportFlvFile(state.m_wsFullPath, state.m_sMediaType, state.m_iFrameRate.load(), key,
                                             UTF8ToWide(out), nullptr);
  // ewoNothing is kept apart from the other outcomes: the export ran but found nothing to write,
  // so the user gets that message rather than a read or write error.
  if (outcome == ewoNothing) {
    std::fprintf(stderr, "export-flv: %s (%s); nothing was written\n", WideToUTF8(kExportFlvNothingMessage).c_str(),
                 media.c_str());
    return 1;
  }
  if (outcome != ewoDone) {
    std::fprintf(stderr, "export-flv: the export failed (%s cannot be read or %s cannot be written)\n",
                 media.c_str(), out.c_str());
    return 1;
  }
  std::string manifestError;
  // The manifest is written only after a finished export. If writing it fails, the command returns
  // 1 even though OUT is already on disk.
  if (!WriteFlvExportManifest(recording.State(), UTF8ToWide(out), "quillon-tool", manifestError)) {
    std::fprintf(stderr, "export-flv: no provenance manifest: %s\n", manifestError.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("export-flv", "convert an H.264 recording to FLV", RunExportFlv);
