// quillon-tool verify --json MEDIA... | verify [--json] --dir FOLDER [--key KEY]
// [--sig-key HEX64] [--jobs N]: the integrity report of many recordings.
#include "cli/verify_json.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "app/tools/integrity.h"
#include "app/crypto/signature.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace cli {

// Any number of positionals is parsed; the check below then requires a media file or --dir, and
// --sig-key must be exactly 64 hexadecimal digits (minimum and maximum both 64).
bool ParseVerifyArguments(const std::vector<std::string>& args, SToolArguments& parsed, std::string& sError) {
  SToolArgumentSpec spec;
  spec.valueOptions = {"--key", "--sig-key", "--dir", "--jobs"};
  spec.flagOptions = {"--json"};
  spec.uiMinPositional = 0;
  spec.uiMaxPositional = SIZE_MAX;
  if (!ParseToolArguments(args, spec, parsed, sError)) return false;
  if (parsed.Has("--sig-key") && !CheckHexKeyArgument("--sig-key", parsed.Value("--sig-key"), 64, 64, sError))
    return false;
  if (!parsed.Has("--dir") && parsed.positional.empty()) {
    sError = "no media file given";
    return false;
  }
  return true;
}

// One media file without --json or --dir is not a report request; the caller handles that case.
bool WantsIntegrityReport(const SToolArguments& parsed) {
  return parsed.Has("--json") || parsed.Has("--dir") || parsed.positional.size() > 1;
}

int RunIntegrityReport(const SToolArguments& parsed) {
  // Without --sig-key the built-in signature key is used.
  const std::string keyText = parsed.Value("--key"), sigKey = parsed.Value("--sig-key", BuiltInSignatureKey());
  const std::string folder = parsed.Value("--dir"), jobsText = parsed.Value("--jobs");
  const bool json = parsed.Has("--json");
  std::vector<std::u16string> media;
  for (const std::string& m : parsed.positional) media.push_back(UTF8ToWide(m));
  // jobs stays 0 when --jobs is absent and is passed on as 0.
  unsigned jobs = 0;
  if (parsed.Has("--jobs")) {
    char* end = nullptr;
    const long v = std::strtol(jobsText.c_str(), &end, 10);
    // The end check rejects trailing text: "8x" stops at 'x'. An empty value leaves end at the
    // start with v = 0, so v < 1 rejects it, as it does "0"; "2000" fails the upper bound.
    if (*end != '\0' || v < 1 || v > 1024) {
      std::fprintf(stderr, "verify: --jobs needs a number from 1 to 1024\n");
      return 2;
    }
    jobs = unsigned(v);
  }
  // The folder's recordings are appended after any media files named on the command line.
  if (!folder.empty() && !ListRecordingMedia(UTF8ToWide(folder), media)) {
    std::fprintf(stderr, "verify: cannot read the folder %s\n", folder.c_str());
    return 1;
  }
  // With no folder, an empty list is bad usage (2); a folder without recordings is a failure (1).
  if (media.empty()) {
    std::fprintf(stderr, folder.empty() ? "verify: no media file given (see --help)\n"
                                        : "verify: no recordings (.h264, .flv, .aac) in the folder\n");
    return folder.empty() ? 2 : 1;
  }
  const std::vector<SIntegrityRecord> records = CheckRecordingsIntegrity(media, UTF8ToWide(keyText), sigKey, jobs);
  std::fputs((json ? IntegrityReportJson(records) : IntegrityReportText(records)).c_str(), stdout);
  // The whole report is printed first; any one rejected recording then makes the exit code 1.
  for (const SIntegrityRecord& r : records)
    if (!r.Accepted()) return 1;
  return 0;
}

}  // namespace cli
