// quillon-tool export-mp4 MEDIA -o OUT.mp4 [--start N --end N] [--key KEY]: remuxes an H.264
// or FLV recording (or a run of its pictures) into an MP4 file, as File / Export MP4 does.
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "app/recording/commandline.h"
#include "app/recording/keycheck.h"
#include "app/tools/mp4export.h"
#include "app/tools/toolrecording.h"
#include "cli/command.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

namespace {

// Checks the options, opens the recording, checks that the media file exists and that the key
// unscrambles it, then runs RunMp4Export over pictures start up to end, end not included. It
// reports which pictures were written. Each failure after parsing prints to stderr and returns 1.
int RunExportMp4(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool export-mp4 MEDIA -o OUT.mp4 [--start N --end N] [--key KEY]\n"
        "Remuxes the H.264 or FLV recording MEDIA into the MP4 file OUT.mp4 without re-encoding:\n"
        "its video, and its audio (the FLV's, or the \".aac\" beside an H.264 stream when the\n"
        "description names an audio channel). --start N --end N export pictures N up to the\n"
        "end mark, not including it (numbered from 0 in decoding order); a section that starts\n"
        "on a picture that is no key picture starts at the key picture before it. The MP4 gets\n"
        "the recording's starting time as its creation time and the device ID and the source's\n"
        "SHA-256 as metadata; a provenance manifest OUT.mp4.manifest.json names the pictures\n"
        "asked for and written. Nothing is left behind when the export fails.\n"
        "Exit status: 0 done, 1 failed, 2 bad usage.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, {"-o", "--key", "--start", "--end"}, {}, parsed, error))
    return cli::UsageError("export-mp4", error);
  if (!parsed.Has("-o")) return cli::UsageError("export-mp4", "-o OUT.mp4 is needed");
  // --start and --end must both be given or both be left out: comparing the two Has results
  // rejects either one alone.
  if (parsed.Has("--start") != parsed.Has("--end")) return cli::UsageError("export-mp4", "--start and --end go together");
  // When no section is asked for, the pair 0 and -1 is what RunMp4Export receives.
  int32_t start = 0, end = -1;
  if (parsed.Has("--start")) {
    if (!ParseToolCount(parsed.Value("--start"), start)) return cli::UsageError("export-mp4", "--start needs a picture number");
    if (!ParseToolCount(parsed.Value("--end"), end)) return cli::UsageError("export-mp4", "--end needs a picture number");
    // The end is not included, so it must lie past the start. For example, --start 10 --end 10
    // would name no picture and is refused, while --start 10 --end 11 exports the single picture
    // 10.
    if (end <= start) return cli::UsageError("export-mp4", "--end must be after --start");
  }
  const std::string media = parsed.sMedia, out = parsed.Value("-o");
  // FFmpeg's notes (a second pass of the MP4 writer, a length estimated from the bit rate)
  // are no news for the user; its errors still show.
  av_log_set_level(AV_LOG_ERROR);

  CToolRecording recording;
  std::u16string wsError;
  if (!recording.Open(UTF8ToWide(media), UTF8ToWide(parsed.Value("--key")), false, wsError)) {
    std::fprintf(stderr, "export-mp4: %s\n", WideToUTF8(wsError).c_str());
    return 1;
  }
  CRecordingState& state = recording.State();
  if (!FileExists(state.m_wsFullPath)) {
    std::fprintf(stderr, "export-mp4: cannot open media file %s\n", media.c_str());
    return 1;
  }
  // A key that does not unscramble the media would export noise.
  const std::string key = recording.EffectiveKey();
  if (!key.empty()) {
    CFileAccess file;
    if (file.Open(state.m_wsFullPath, efomRead, true) && !KeyUnscramblesMedia(file, state.m_sMediaType, key)) {
      std::fprintf(stderr, "export-mp4: %s\n", WideToUTF8(kKeyDoesNotUnscrambleMessage).c_str());
      return 1;
    }
  }
  const SMp4ExportTask task = RunMp4Export(state, start, end, UTF8ToWide(out), "quillon-tool", nullptr);
  // On any outcome other than done, the task's own message says why, and the help promises that no
  // output is left.
  if (task.eOutcome != ewoDone) {
    std::fprintf(stderr, "export-mp4: %s; nothing was written\n", task.sMessage.c_str());
    return 1;
  }
  // A section that begins on a picture that is no key picture is written from the key picture
  // before it. For example, --start 30 with key pictures at 25 and 50 gives iFirstWritten 25 and
  // prints this note.
  if (task.result.iFirstWritten != start)
    std::printf("The section starts at the key picture %d before picture %d.\n", task.result.iFirstWritten, start);
  // iEndWritten is exclusive, so the last picture shown is iEndWritten - 1. For example, writing
  // pictures 25 up to 60 prints "25 to 59". "with audio" is added only when at least one audio
  // packet was written.
  std::printf("Wrote pictures %d to %d of %d%s to %s\n", task.result.iFirstWritten, task.result.iEndWritten - 1,
              task.result.iPictureCount, task.result.iAudioPackets > 0 ? " with audio" : "", out.c_str());
  return 0;
}

}  // namespace

// Registers RunExportMp4 under the name "export-mp4" with its one-line description.
QUILLON_TOOL_COMMAND("export-mp4", "remux a recording (or a section) into an MP4 file", RunExportMp4);
