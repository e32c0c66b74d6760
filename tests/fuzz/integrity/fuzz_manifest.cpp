// The JSON reader of provenance manifests on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/tools/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SJsonValue value;
  std::string error;
  if (ParseJson(std::string(reinterpret_cast<const char*>(data), size), value, error)) {
    uint64_t u = 0;
    int64_t s = 0;
    // Every member name the parser recorded is read through all three typed accessors, whatever
    // its kind; the results are ignored, so only crashes or sanitizer faults count.
    for (const std::string& name : value.vMemberNames) {
      value.Unsigned(name, u);
      value.Signed(name, s);
      (void)value.String(name);
    }
  }
  return 0;
}
