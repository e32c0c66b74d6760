// quillon-tool check MEDIA [--key KEY]: the damage report of a recording.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/tools/damagereport.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace {

// Parses MEDIA and an optional --key, hands both as wide strings to CheckRecordingDamage, prints
// the formatted report and turns the report's IsIntact into the exit status: 0 intact, 1 damaged.
// Asking for help returns 0 without touching any file.
int RunCheck(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool check MEDIA [--key KEY]\n"
        "Prints the damage report of the recording MEDIA: missing files of the set (media,\n"
        "description, signature, frame index), index records that point past the end of the\n"
        "media or go backwards, time stamp jumps of a second or more, a truncated last frame,\n"
        "parameter sets missing before the first picture. Nothing is written. --key is the key\n"
        "of a scrambled recording. Exits 0 when no damage was found, 1 when some was.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  // Only --key takes a value and no flags are accepted; any other option, or a missing MEDIA, goes
  // to cli::UsageError.
  if (!ParseToolArguments(args, {"--key"}, {}, parsed, error)) return cli::UsageError("check", error);
  const std::string media = parsed.sMedia, keyText = parsed.Value("--key");
  const SDamageReport report = CheckRecordingDamage(UTF8ToWide(media), UTF8ToWide(keyText));
  std::fputs(FormatDamageReport(report).c_str(), stdout);
  // The whole report is printed before the status is chosen, so a damaged recording still gets its
  // full listing on stdout.
  return report.IsIntact() ? 0 : 1;
}

}  // namespace

QUILLON_TOOL_COMMAND("check", "damage report of a recording", RunCheck);
