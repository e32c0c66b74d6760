// The integrity report form of "quillon-tool verify": several recordings or a whole folder,
// as JSON (--json) or text, with both digests of each media file.
#pragma once

#include <string>

#include "app/recording/commandline.h"
#include <vector>

namespace cli {

// The verify command's arguments: MEDIA... with --key, --sig-key (exactly 64 hexadecimal
// digits), --dir, --jobs and --json. False with the usage error.
bool ParseVerifyArguments(const std::vector<std::string>& args, SToolArguments& parsed, std::string& sError);
// Whether they ask for the integrity report: --json, --dir, or more than one media file.
bool WantsIntegrityReport(const SToolArguments& parsed);
// Runs it: exit code 0 when every recording was accepted, 1 otherwise, 2 for bad usage.
int RunIntegrityReport(const SToolArguments& parsed);

}  // namespace cli
