// The ADTS index scan over arbitrary bytes.
#include "app/recording/indexbuilders.h"
#include "fuzz_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t bufferSize = fuzzscan::BufferSize(data, size);
  CIndexRecordList list;
  fuzzscan::Run(data, size, bufferSize, [&](CBufferedConnectionReader& reader) { ScanAdtsFrames(reader, list); });
  fuzzscan::CheckRecords(list);
  // A record per whole 7-byte header at most.
  if (list.m_vRecords.size() > size / 7 + 1) std::abort();
  return 0;
}
