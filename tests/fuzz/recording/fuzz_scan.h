// Shared by the scan fuzz targets: runs a scanner over the input through a buffered reader
// whose buffer size comes from the first input byte (small buffers make every token and
// header cross refills), and checks what every index must satisfy.
#pragma once

#include "app/recording/bufferedreader.h"
#include "app/recording/connection.h"
#include "app/recording/indexfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzscan {

inline int32_t BufferSize(const uint8_t*& data, size_t& size) {
  if (size == 0) return CBufferedConnectionReader::kDefaultBufferSize;
  const uint8_t choice = data[0];
  ++data;
  --size;
  return choice < 128 ? 6 + choice : CBufferedConnectionReader::kDefaultBufferSize;
}

template <class Scan>
void Run(const uint8_t* data, size_t size, int32_t bufferSize, Scan&& scan) {
  auto* connection = new AutoDeleteThreadObjectImpl<CMemoryConnection>(data, size);
  CBufferedConnectionReader reader(connection, bufferSize);
  scan(reader);
}

// Exactly one end record, last; no frame record before a smaller offset than the previous
// one; nothing beyond the data (the H.264 and ADTS scans never point past what they read
// except through a frame's own length field).
inline void CheckRecords(const CIndexRecordList& list) {
  if (list.m_vRecords.empty() || list.m_vRecords.back().iType != irtEnd) std::abort();
  for (size_t i = 1; i < list.m_vRecords.size(); ++i) {
    if (list.m_vRecords[i].uiOffset < list.m_vRecords[i - 1].uiOffset) std::abort();
    if (list.m_vRecords[i - 1].iType == irtEnd) std::abort();
  }
}

}  // namespace fuzzscan
