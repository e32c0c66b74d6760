// quillon-tool check-export OUT [--key KEY] [--source MEDIA]: checks an exported file against
// the manifest written beside it, and the source range against it when the source is at hand.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/tools/manifest.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace {

int RunCheckExport(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool check-export OUT [--key KEY] [--source MEDIA]\n"
        "Reads OUT.manifest.json and checks OUT against it (size, SHA-256, and which blocks\n"
        "differ); when the source media is at hand (the manifest's path, or --source) its range\n"
        "is compared with OUT and the first difference is named. --key unscrambles a scrambled\n"
        "source. Exits 0 when the export checks out, 1 when it does not.\n");
    return 0;
  }
  SToolArgumentSpec spec;
  spec.valueOptions = {"--key", "--source"};
  spec.sPositionalName = "OUT";
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, spec, parsed, error)) return cli::UsageError("check-export", error);
  const std::string out = parsed.sMedia, keyText = parsed.Value("--key"), source = parsed.Value("--source");
  const SExportCheck check = CheckExport(UTF8ToWide(out), UTF8ToWide(keyText), UTF8ToWide(source));
  std::fputs(FormatExportCheck(check, out).c_str(), stdout);
  return check.Passed() ? 0 : 1;
}

}  // namespace

QUILLON_TOOL_COMMAND("check-export", "check an exported file against its provenance manifest", RunCheckExport);
