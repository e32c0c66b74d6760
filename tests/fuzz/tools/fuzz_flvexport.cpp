// The H.264 walk of the FLV export over arbitrary bytes: it must end, and what it writes must
// be a well-formed FLV file (header, tags with consistent sizes and previous-tag-sizes,
// picture tags filled exactly by their length-prefixed units).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/recording/bufferedreader.h"
#include "app/recording/connection.h"
#include "app/tools/flvexport.h"
#include "foundation/threads.h"
#include "tests/common/memorywriter.h"

namespace {

using testsupport::CMemoryWriter;

uint32_t BigEndian(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(s[at + i]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the frame rate, so that odd rates are walked too.
  const int32_t frameRate = int8_t(data[0]);
  CStickyRef<AutoDeleteThreadObjectImpl<CMemoryConnection>> connection(
      new AutoDeleteThreadObjectImpl<CMemoryConnection>(data + 1, size - 1));
  // Both walks of the export: the first gives the composition offsets of the pictures the
  // second writes, one each, none negative.
  std::vector<int32_t> composition;
  {
    CBufferedConnectionReader reader(connection.Get(), 64);
    if (!CollectFlvCompositionFrames(reader, frameRate, composition)) abort();
  }
  for (int32_t frames : composition)
    if (frames < 0) abort();
  CStickyRef<AutoDeleteThreadObjectImpl<CMemoryConnection>> again(
      new AutoDeleteThreadObjectImpl<CMemoryConnection>(data + 1, size - 1));
  CMemoryWriter out;
  {
    // A small buffer makes start codes straddle refills.
    CBufferedConnectionReader reader(again.Get(), 64);
    if (!WriteFlvFromH264(reader, frameRate, out, nullptr, &composition)) abort();
  }
  size_t pictures = 0;
  const std::string& flv = out.m_data;
  if (flv.size() < 13 || flv.compare(0, 3, "FLV") != 0) abort();
  size_t at = 13;
  uint32_t lastTimestamp = 0;
  while (at < flv.size()) {
    if (at + 11 > flv.size() || flv[at] != 9) abort();
    const uint32_t dataSize = BigEndian(flv, at + 1, 3);
    const uint32_t timestamp = BigEndian(flv, at + 4, 3) | (uint32_t(uint8_t(flv[at + 7])) << 24);
    if (timestamp < lastTimestamp) abort();
    lastTimestamp = timestamp;
    if (at + 11 + dataSize + 4 > flv.size()) abort();
    if (BigEndian(flv, at + 11 + dataSize, 4) != dataSize + 11) abort();
    const uint8_t packetType = uint8_t(flv[at + 12]);
    if (packetType == 1) {
      ++pictures;
      // A picture tag: its units, each behind a 32-bit length, fill the data exactly.
      size_t unit = at + 16;
      const size_t dataEnd = at + 11 + dataSize;
      if (unit >= dataEnd) abort();
      while (unit < dataEnd) {
        if (unit + 4 > dataEnd) abort();
        const uint32_t length = BigEndian(flv, unit, 4);
        if (length == 0 || unit + 4 + length > dataEnd) abort();
        unit += 4 + length;
      }
    } else if (packetType != 0) {
      abort();
    }
    at += 11 + dataSize + 4;
  }
  if (pictures != composition.size()) abort();
  return 0;
}
