// quillon-tool export-flv MEDIA -o OUT [--key KEY]: converts an H.264 recording into a
// video-only FLV file, as File / Export FLV does.
#include <cstdio>
#include <string>
#include <vector>

#include "app/tools/flvexport.h"
#include "app/tools/manifest.h"
#include "app/tools/toolrecording.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace {

int RunExportFlv(const std::vector<std::string>& args) {
  if (cli::HasFlag(args, "--help")) {
    std::printf(
        "usage: quillon-tool export-flv MEDIA -o OUT [--key KEY]\n"
        "Converts the H.264 stream MEDIA into the video-only FLV file OUT, one video tag per\n"
        "NAL unit stepped by the recording's frame rate (25 when it has none).\n");
    return 0;
  }
  const std::string media = cli::FirstPositional(args);
  std::string out, keyText;
  if (media.empty() || !cli::FindOption(args, "-o", &out)) {
    std::fprintf(stderr, "export-flv: MEDIA and -o OUT are needed (see --help)\n");
    return 2;
  }
  cli::FindOption(args, "--key", &keyText);

  CToolRecording recording;
  std::u16string wsError;
  if (!recording.Open(UTF8ToWide(media), UTF8ToWide(keyText), false, wsError)) {
    std::fprintf(stderr, "%s\n", WideToUTF8(wsError).c_str());
    return 1;
  }
  if (recording.State().m_sMediaType != "h264") {
    std::fprintf(stderr, "%s\n", WideToUTF8(kExportFlvIncompatibleMessage).c_str());
    return 1;
  }
  if (!ExportFlv(recording.State(), UTF8ToWide(out))) {
    std::fprintf(stderr, "export-flv: the export failed (%s cannot be read or %s cannot be written)\n",
                 media.c_str(), out.c_str());
    return 1;
  }
  std::string manifestError;
  if (!WriteFlvExportManifest(recording.State(), UTF8ToWide(out), "quillon-tool", manifestError)) {
    std::fprintf(stderr, "export-flv: no provenance manifest: %s\n", manifestError.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("export-flv", "convert an H.264 recording to FLV", RunExportFlv);
