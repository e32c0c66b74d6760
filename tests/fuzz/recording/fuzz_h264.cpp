// The H.264 index and stream header scans over arbitrary bytes.
#include "app/recording/indexbuilders.h"
#include "fuzz_scan.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t bufferSize = fuzzscan::BufferSize(data, size);
  CIndexRecordList list;
  fuzzscan::Run(data, size, bufferSize, [&](CBufferedConnectionReader& reader) { ScanH264Frames(reader, 25, list); });
  fuzzscan::CheckRecords(list);
  // Every byte belongs to exactly one frame: the end record sits at the end of the data.
  if (list.m_vRecords.back().uiOffset != size) std::abort();
  // Time stamps count pictures: they never go back, and the end record's is the latest.
  for (size_t i = 1; i < list.m_vRecords.size(); ++i)
    if (list.m_vRecords[i].uiTimestamp < list.m_vRecords[i - 1].uiTimestamp) std::abort();
  std::string header;
  fuzzscan::Run(data, size, bufferSize,
                [&](CBufferedConnectionReader& reader) { ScanH264StreamHeader(reader, header); });
  if (header.size() > 2 * (4 + kMaxParameterSetSize)) std::abort();
  return 0;
}
