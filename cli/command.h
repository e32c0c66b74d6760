// The command dispatcher of quillon-tool. A command is a function that takes its own
// arguments (without the program and command names) and returns the exit code:
// 0 success, 1 failure (one line on standard error), 2 bad usage.
#pragma once

#include <string>
#include <vector>

namespace cli {

using CommandFunction = int (*)(const std::vector<std::string>& args);

struct CommandInfo {
  const char* name;
  const char* summary;  // one line for the command list
  CommandFunction run;
};

// Registers a command; used through QUILLON_TOOL_COMMAND at namespace scope.
bool RegisterCommand(const CommandInfo& info);

// Options begin with "-". Returns true and the value of "--name VALUE" when present;
// removes nothing. Used by commands for their option parsing.
bool FindOption(const std::vector<std::string>& args, const std::string& name, std::string* value);
bool HasFlag(const std::vector<std::string>& args, const std::string& name);
// The first argument that is neither an option nor the value after one (for commands whose
// every option takes a value); empty when there is none.
std::string FirstPositional(const std::vector<std::string>& args);

}  // namespace cli

#define QUILLON_TOOL_COMMAND(name, summary, fn) \
  static const bool registered_##fn = ::cli::RegisterCommand({name, summary, fn})
