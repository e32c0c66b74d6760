// Display numbers of pictures over arbitrary bytes, fed record by record as the agent feeds
// the player (records split at four-byte start codes), with restarts in between.
#include "app/recording/displayorder.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kFour[4] = {0, 0, 0, 1};
  CDisplayOrder order;
  int32_t coded = 0;
  size_t begin = 0;
  for (size_t i = 1; i <= size; ++i) {
    const bool atCode = i + 4 <= size && std::memcmp(data + i, kFour, 4) == 0;
    if (!atCode && i != size) continue;
    order.Feed(coded, data + begin, i - begin);
    // A record whose first byte after the start code is 0xFF stands for a seek.
    if (i - begin > 4 && data[begin + 4] == 0xFF) order.Restart();
    ++coded;
    begin = i;
  }
  // A picture moves at most as far as the pictures kept around it.
  for (int32_t c = -2; c <= coded + 2; ++c) {
    const int32_t shown = order.DisplayNumber(c);
    if (shown < c - 128 || shown > c + 128) std::abort();
  }
  return 0;
}
