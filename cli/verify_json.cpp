// quillon-tool verify --json MEDIA... | verify [--json] --dir FOLDER [--key KEY]
// [--sig-key HEX64] [--jobs N]: the integrity report of many recordings.
#include "cli/verify_json.h"

#include <cstdio>
#include <cstdlib>

#include "app/tools/integrity.h"
#include "app/tools/signature.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace cli {

bool WantsIntegrityReport(const std::vector<std::string>& args) {
  if (HasFlag(args, "--json") || HasFlag(args, "--dir")) return true;
  // More than one media file: the report of all of them.
  size_t media = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" || args[i] == "--sig-key" || args[i] == "--jobs") ++i;
    else if (args[i].rfind("-", 0) != 0) ++media;
  }
  return media > 1;
}

int RunIntegrityReport(const std::vector<std::string>& args) {
  std::string keyText, sigKey = BuiltInSignatureKey(), folder, jobsText;
  std::vector<std::u16string> media;
  const bool json = HasFlag(args, "--json");
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") continue;
    if (a == "--key" || a == "--sig-key" || a == "--dir" || a == "--jobs") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "verify: %s needs a value (see --help)\n", a.c_str());
        return 2;
      }
      const std::string& v = args[++i];
      if (a == "--key") keyText = v;
      else if (a == "--sig-key") sigKey = v;
      else if (a == "--dir") folder = v;
      else jobsText = v;
      continue;
    }
    if (a.rfind("-", 0) == 0) {
      std::fprintf(stderr, "verify: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
    media.push_back(UTF8ToWide(a));
  }
  unsigned jobs = 0;
  if (!jobsText.empty()) {
    char* end = nullptr;
    const long v = std::strtol(jobsText.c_str(), &end, 10);
    if (*end != '\0' || v < 1 || v > 1024) {
      std::fprintf(stderr, "verify: --jobs needs a number from 1 to 1024\n");
      return 2;
    }
    jobs = unsigned(v);
  }
  if (!folder.empty() && !ListRecordingMedia(UTF8ToWide(folder), media)) {
    std::fprintf(stderr, "verify: cannot read the folder %s\n", folder.c_str());
    return 1;
  }
  if (media.empty()) {
    std::fprintf(stderr, folder.empty() ? "verify: no media file given (see --help)\n"
                                        : "verify: no recordings (.h264, .flv, .aac) in the folder\n");
    return folder.empty() ? 2 : 1;
  }
  const std::vector<SIntegrityRecord> records = CheckRecordingsIntegrity(media, UTF8ToWide(keyText), sigKey, jobs);
  std::fputs((json ? IntegrityReportJson(records) : IntegrityReportText(records)).c_str(), stdout);
  for (const SIntegrityRecord& r : records)
    if (!r.Accepted()) return 1;
  return 0;
}

}  // namespace cli
