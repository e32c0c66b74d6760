// The FLV index and stream header scans over arbitrary bytes, and the cut of a frame's bytes
// to its whole tags.
#include "app/recording/flvtags.h"
#include "app/recording/indexbuilders.h"
#include "fuzz_scan.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t bufferSize = fuzzscan::BufferSize(data, size);
  CIndexRecordList list;
  fuzzscan::Run(data, size, bufferSize, [&](CBufferedConnectionReader& reader) { ScanFlvTags(reader, list); });
  fuzzscan::CheckRecords(list);
  std::string header;
  fuzzscan::Run(data, size, bufferSize, [&](CBufferedConnectionReader& reader) { ScanFlvStreamHeader(reader, header); });
  if (header.size() > size) std::abort();
  // The whole tags never reach past the bytes; bytes that do not begin with a tag are kept.
  const size_t whole = WholeFlvTagsLength(data, size);
  if (whole > size || (size >= 11 && !flv::PlausibleTagHeader(data) && whole != size)) std::abort();
  return 0;
}
