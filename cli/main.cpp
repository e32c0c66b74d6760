// quillon-tool COMMAND [ARGS...]: dispatches to the registered commands.
#include "cli/command.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace cli {
namespace {

std::map<std::string, CommandInfo>& Registry() {
  static std::map<std::string, CommandInfo> commands;
  return commands;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: quillon-tool COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& [name, info] : Registry())
    std::fprintf(out, "  %-12s %s\n", name.c_str(), info.summary);
  std::fprintf(out, "\n'quillon-tool COMMAND --help' describes one command.\n");
}

}  // namespace

bool RegisterCommand(const CommandInfo& info) {
  Registry()[info.name] = info;
  return true;
}

bool FindOption(const std::vector<std::string>& args, const std::string& name, std::string* value) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      if (value) *value = args[i + 1];
      return true;
    }
  }
  return false;
}

bool HasFlag(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

std::string FirstPositional(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("-", 0) == 0) {
      ++i;  // skips the option's value
      continue;
    }
    return args[i];
  }
  return {};
}

}  // namespace cli

int main(int argc, char** argv) {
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
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.run(args);
}
