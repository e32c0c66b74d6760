// quillon-tool list FOLDER [--device ID] [--json] [--key KEY] [--sig-key HEX64] [--jobs N]:
// the recordings of a folder by device, with their times, lengths, picture counts,
// scrambling, signature verdicts and the gaps between them.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/tools/recordinglist.h"
#include "app/crypto/signature.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace {

// Validates the options, lists the folder through ListFolderRecordings and writes the text or JSON
// rendering to stdout. Option errors go through UsageError; only a failed listing returns 1.
int RunList(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool list FOLDER [--device ID] [--json] [--key KEY] [--sig-key HEX64] [--jobs N]\n"
        "Lists the recordings (.h264, .flv, .aac) of FOLDER grouped by device, in order of\n"
        "starting time: starting and end time, length, picture count (from the frame index;\n"
        "\"?\" without one), whether the recording is scrambled, the verdict of its signature\n"
        "(accepted, rejected, failed), and the gaps (or overlaps) between one device's\n"
        "recordings. --device ID lists one device; --json prints the same as JSON. --key\n"
        "unscrambles scrambled recordings for their signature check; --sig-key replaces the\n"
        "verification key built into the program; --jobs N checks N recordings at a time\n"
        "(default: one per processor core). Nothing is written.\n"
        "Exit status: 0 listed, 1 the folder cannot be read, 2 bad usage.\n");
    return 0;
  }
  // Uses the full spec form so the one positional argument is named FOLDER in usage errors rather
  // than MEDIA.
  SToolArgumentSpec spec;
  spec.valueOptions = {"--device", "--key", "--sig-key", "--jobs"};
  spec.flagOptions = {"--json"};
  spec.sPositionalName = "FOLDER";
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, spec, parsed, error)) return cli::UsageError("list", error);
  // A replacement verification key must be exactly 64 hex digits, and this is checked before any
  // recording is read.
  if (parsed.Has("--sig-key") && !CheckHexKeyArgument("--sig-key", parsed.Value("--sig-key"), 64, 64, error))
    return cli::UsageError("list", error);
  // When the options are absent, -1 and 0 are passed on as they are.
  int32_t device = -1, jobs = 0;
  if (parsed.Has("--device") && !ParseToolCount(parsed.Value("--device"), device))
    return cli::UsageError("list", "--device needs a device ID");
  // Both a number that does not parse and one outside 1..1024 give the same usage message; 0 is
  // refused.
  if (parsed.Has("--jobs") && (!ParseToolCount(parsed.Value("--jobs"), jobs) || jobs < 1 || jobs > 1024))
    return cli::UsageError("list", "--jobs needs a number from 1 to 1024");

  SRecordingList list;
  if (!ListFolderRecordings(UTF8ToWide(parsed.sMedia), device, UTF8ToWide(parsed.Value("--key")),
                            parsed.Value("--sig-key", BuiltInSignatureKey()), list, error, unsigned(jobs))) {
    std::fprintf(stderr, "list: %s\n", error.c_str());
    return 1;
  }
  const std::string text = parsed.Has("--json") ? RecordingListJson(list) : RecordingListText(list);
  // The rendered text is written with fwrite, not printf, so it is copied out as is, with no
  // format processing.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("list", "list a folder's recordings by device, with gaps and signature verdicts", RunList);
