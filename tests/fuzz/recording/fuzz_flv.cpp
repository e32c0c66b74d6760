// The FLV index and stream header scans over arbitrary bytes.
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
  return 0;
}
