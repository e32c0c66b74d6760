// The signature text ("r:s" in hexadecimal, any bytes in practice) and the key text: the
// parser must never write past its numbers, and verification of garbage must simply fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/crypto/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000) return 0;  // the program reads at most 1000 bytes of a signature file
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  SLongNumber number;
  if (ParseHexNumber(text, number)) {
    if (number.Count() > SLongNumber::kWords) abort();
    if (number.Count() > 0 && number.w[number.Count()] == 0) abort();  // normalised
  } else if (!number.IsZero()) {
    abort();
  }

  // As a signature of a fixed message under the built-in key, or (odd first byte) as a key
  // text, which exercises the unpacking of points.
  static const uint8_t kMessage[] = "fuzz";
  CSha1Context context;
  context.Input(kMessage, sizeof(kMessage));
  if (size > 0 && (data[0] & 1)) (void)VerifySignature(text.substr(1, 80), "1:1", context);
  else (void)VerifySignature(BuiltInSignatureKey(), text, context);
  return 0;
}
