// The plausibility check of unscrambled media bytes (H.264 unit headers and parameter sets,
// FLV header and tag chain, ADTS frame chain) over arbitrary bytes; the first byte picks the
// media type.
#include <cstdlib>
#include <string>

#include "app/recording/keycheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kTypes[] = {"h264", "flv", "aac", "other"};
  const std::string type = kTypes[data[0] % 4];
  const bool looks = LooksLikeMediaType(type, data + 1, size - 1);
  if (type == "other" && !looks) std::abort();
  return 0;
}
