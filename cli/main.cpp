// quillon-tool COMMAND [ARGS...]: dispatches to the registered commands.
#include "cli/command.h"

#include "app/recording/commandline.h"
#include "app/recording/mediafileset.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace cli {
namespace {

// A function-local static, so the map already exists when a QUILLON_TOOL_COMMAND initializer in
// another file calls RegisterCommand, whatever order the files are initialized in.
std::map<std::string, CommandInfo>& Registry() {
  static std::map<std::string, CommandInfo> commands;
  return commands;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: quillon-tool COMMAND [ARGS...]\n\ncommands:\n");
  // The map is ordered by name, so commands are listed alphabetically; %-12s pads each name to 12
  // columns so the summaries line up.
  for (const auto& [name, info] : Registry())
    std::fprintf(out, "  %-12s %s\n", name.c_str(), info.summary);
  std::fprintf(out, "\n'quillon-tool COMMAND --help' describes one command.\n");
}

}  // namespace

bool RegisterCommand(const CommandInfo& info) {
  // A second registration under the same name replaces the first.
  Registry()[info.name] = info;
  return true;
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    // Arguments after "--" are operands, so a literal "--help" there does not ask for help.
    if (a == "--") return false;
    if (a == "--help") return true;
  }
  return false;
}

int UsageError(const char* pszCommand, const std::string& sError) {
  std::fprintf(stderr, "%s: %s (see --help)\n", pszCommand, sError.c_str());
  return 2;
}

bool OpenCommandRecording(const char* pszCommand, const SToolArguments& parsed, CRecordingState& state,
                          CMediaFileSet& files) {
  // Whether --key was given is passed apart from its value, so that no option and an empty value
  // stay distinguishable.
  const bool keyGiven = parsed.Has("--key");
  const std::string error = OpenRecordingForTool(state, files, parsed.sMedia, parsed.Value("--key"), keyGiven);
  if (error.empty()) return true;
  std::fprintf(stderr, "%s: %s\n", pszCommand, error.c_str());
  return false;
}

}  // namespace cli

int main(int argc, char** argv) {
  // With no command the usage goes to standard error with exit 2; an explicit --help or -h prints
  // it to standard output with exit 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    cli::PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  auto it = cli::Registry().find(argv[1]);
  if (it == cli::Registry().end()) {
    std::fprintf(stderr, "quillon-tool: unknown command '%s'\n", argv[1]);
    cli::PrintUsage(stderr);
    return 2;
  }
  // The command sees only its own arguments: "quillon-tool verify a.flv" gives {"a.flv"}.
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.run(args);
}
