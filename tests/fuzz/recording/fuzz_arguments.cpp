// quillon-tool's one argument parser and its strict hexadecimal key check over arbitrary
// argument lists (the input split at NUL bytes), under the specs the commands use.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/recording/commandline.h"

namespace {

// The empty string also passes, since find_first_not_of then returns npos; the callers below add
// their own length checks.
bool AllHex(const std::string& s) { return s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // args starts with one empty string and each NUL byte opens a new one, so "a\0\0b" gives {"a",
  // "", "b"}.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) args.emplace_back();
    else args.back() += char(data[i]);
  }
  SToolArgumentSpec specs[3];
  specs[0].valueOptions = {"--key", "--start", "--end", "-o"};
  specs[1].valueOptions = {"--key", "--sig-key", "--dir", "--jobs"};
  specs[1].flagOptions = {"--json"};
  specs[1].uiMinPositional = 0;
  specs[1].uiMaxPositional = 1000;
  // specs[2] lists no options and allows no positional arguments; specs[0] keeps the default
  // positional bounds.
  specs[2].uiMinPositional = specs[2].uiMaxPositional = 0;
  for (const SToolArgumentSpec& spec : specs) {
    SToolArguments parsed;
    std::string error;
    const bool ok = ParseToolArguments(args, spec, parsed, error);
    // Any rejection must come with a message; an accepted parse that is not a help request must
    // keep the positional count within the spec, expose the first positional as sMedia, and hold
    // only options the spec lists.
    if (!ok && error.empty()) std::abort();
    if (!ok || parsed.bHelp) continue;
    if (parsed.positional.size() < spec.uiMinPositional || parsed.positional.size() > spec.uiMaxPositional)
      std::abort();
    if (!parsed.positional.empty() && parsed.sMedia != parsed.positional.front()) std::abort();
    for (const auto& [option, value] : parsed.values)
      if (!spec.valueOptions.count(option)) std::abort();
    for (const std::string& flag : parsed.flags)
      if (!spec.flagOptions.count(flag)) std::abort();
  }
  for (const std::string& a : args) {
    std::string error;
    // The expected outcome is recomputed from the length and AllHex: --sig-key needs exactly 64
    // hex digits, --private 1 to 64, and a refusal of --sig-key must name the option.
    const bool ok = CheckHexKeyArgument("--sig-key", a, 64, 64, error);
    if (ok != (a.size() == 64 && AllHex(a))) std::abort();
    if (!ok && error.find("--sig-key") == std::string::npos) std::abort();
    if (CheckHexKeyArgument("--private", a, 1, 64, error) != (!a.empty() && a.size() <= 64 && AllHex(a)))
      std::abort();
  }
  return 0;
}
