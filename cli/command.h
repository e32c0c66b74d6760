// The command dispatcher of quillon-tool. A command is a function that takes its own
// arguments (without the program and command names) and returns the exit code:
// 0 success, 1 failure (one line on standard error), 2 bad usage.
#pragma once

#include <string>
#include <vector>

class CMediaFileSet;
class CRecordingState;
struct SToolArguments;

namespace cli {

using CommandFunction = int (*)(const std::vector<std::string>& args);

struct CommandInfo {
  const char* name;
  const char* summary;  // one line for the command list
  CommandFunction run;
};

// Registers a command; used through QUILLON_TOOL_COMMAND at namespace scope.
bool RegisterCommand(const CommandInfo& info);

// "--help" is among the options (before any "--"): the command prints its usage and exits 0.
bool WantsHelp(const std::vector<std::string>& args);
// Bad usage: "COMMAND: ERROR (see --help)" on standard error; returns 2.
int UsageError(const char* pszCommand, const std::string& sError);
// Opens MEDIA (with --key when it is given) as the player would. On failure says why as
// "COMMAND: WHY" on standard error and returns false (the command then exits 1).
bool OpenCommandRecording(const char* pszCommand, const SToolArguments& parsed, CRecordingState& state,
                          CMediaFileSet& files);

}  // namespace cli

#define QUILLON_TOOL_COMMAND(name, summary, fn) \
  static const bool registered_##fn = ::cli::RegisterCommand({name, summary, fn})
