// The integrity report form of "quillon-tool verify": several recordings or a whole folder,
// as JSON (--json) or text, with both digests of each media file.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Whether the verify command's arguments ask for the integrity report: --json, --dir, or
// more than one media file.
bool WantsIntegrityReport(const std::vector<std::string>& args);
// Runs it: exit code 0 when every recording was accepted, 1 otherwise, 2 for bad usage.
int RunIntegrityReport(const std::vector<std::string>& args);

}  // namespace cli
