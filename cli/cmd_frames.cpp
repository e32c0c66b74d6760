// quillon-tool frames MEDIA [--key KEY] [--from N] [--count N]: one line per index record,
// "N TYPE OFFSET SIZE TIMESTAMP_US".
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "cli/command.h"

namespace {

// Parses the options, opens the recording with its index, seeks to the first wanted record and
// prints records one after another. Usage errors return 2 and open, seek or read failures return
// 1.
int RunFrames(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool frames MEDIA [--key KEY] [--from N] [--count N]\n"
        "Lists the frame index records of the recording MEDIA (the index is opened, or built,\n"
        "as by \"quillon-tool index\"), one line each: \"N TYPE OFFSET SIZE TIMESTAMP_US\" with\n"
        "the record number, the type (1 video, 2 audio, 8 end, 0 other), the media offset, the\n"
        "size field and the time stamp in microseconds (0 for a legacy \".index\").\n"
        "--from N starts at record N (default 0); --count N lists at most N records.\n"
        "Exit status: 0 done, 1 failed, 2 bad usage.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  // When --count is not given, count is INT32_MAX and the loop is limited only by the record
  // total.
  int32_t from = 0, count = INT32_MAX;
  bool usage = ParseToolArguments(args, {"--key", "--from", "--count"}, {}, parsed, error);
  // Each number is parsed only if the option was given and the earlier parsing succeeded, so the
  // error reported is the first one found.
  if (usage && parsed.values.count("--from") && !ParseToolCount(parsed.values["--from"], from)) {
    usage = false;
    error = "--from needs a record number";
  }
  if (usage && parsed.values.count("--count") && !ParseToolCount(parsed.values["--count"], count)) {
    usage = false;
    error = "--count needs a number";
  }
  if (!usage) {
    std::fprintf(stderr, "frames: %s (see --help)\n", error.c_str());
    return 2;
  }
  CRecordingState state;
  CMediaFileSet files(state);
  if (!cli::OpenCommandRecording("frames", parsed, state, files)) return 1;
  const int32_t total = state.m_iFrameCount.load();
  // A from equal to the total is allowed and lists nothing, with no seek attempted. For example,
  // with 10 records, --from 10 prints nothing and exits 0, while --from 11 fails here.
  if (from > total || (from < total && !files.SetPositionByFrameIndex(from))) {
    std::fprintf(stderr, "frames: record %d is beyond the index (%d records)\n", from, total);
    return 1;
  }
  SIndexRecord record;
  // Records are read one after another from the sought position. The loop stops at the end of the
  // index or after count lines, so --count 0 prints nothing.
  for (int32_t n = from; n < total && n - from < count; ++n) {
    if (!files.ReadIndexRecord(record)) {
      std::fprintf(stderr, "frames: cannot read record %d of the index\n", n);
      return 1;
    }
    std::printf("%d %d %" PRIu64 " %u %" PRIu64 "\n", n, record.iType, record.uiOffset, record.uiSize,
                record.uiTimestamp);
  }
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("frames", "list the frame index records of a recording", RunFrames);
