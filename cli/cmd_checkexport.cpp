// quillon-tool check-export OUT [--key KEY] [--source MEDIA]: checks an exported file against
// the manifest written beside it, and the source range against it when the source is at hand.
#include <cstdio>
#include <string>
#include <vector>

#include "app/tools/manifest.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace {

int RunCheckExport(const std::vector<std::string>& args) {
  if (cli::HasFlag(args, "--help")) {
    std::printf(
        "usage: quillon-tool check-export OUT [--key KEY] [--source MEDIA]\n"
        "Reads OUT.manifest.json and checks OUT against it (size, SHA-256, and which blocks\n"
        "differ); when the source media is at hand (the manifest's path, or --source) its range\n"
        "is compared with OUT and the first difference is named. --key unscrambles a scrambled\n"
        "source. Exits 0 when the export checks out, 1 when it does not.\n");
    return 0;
  }
  std::string out, keyText, source;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" || args[i] == "--source") {
      ++i;
      continue;
    }
    if (args[i].rfind("-", 0) == 0) {
      std::fprintf(stderr, "check-export: unknown option %s (see --help)\n", args[i].c_str());
      return 2;
    }
    if (out.empty()) out = args[i];
  }
  if (out.empty()) {
    std::fprintf(stderr, "check-export: no exported file given (see --help)\n");
    return 2;
  }
  cli::FindOption(args, "--key", &keyText);
  cli::FindOption(args, "--source", &source);
  const SExportCheck check = CheckExport(UTF8ToWide(out), UTF8ToWide(keyText), UTF8ToWide(source));
  std::fputs(FormatExportCheck(check, out).c_str(), stdout);
  return check.Passed() ? 0 : 1;
}

}  // namespace

QUILLON_TOOL_COMMAND("check-export", "check an exported file against its provenance manifest", RunCheckExport);
