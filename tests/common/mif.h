// Reading and writing a recording's ".mif" frame index in tests, to damage it on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/recording/indexfile.h"
#include "common/toolrun.h"

namespace testsupport {

// The records of a .mif file; `version` gets its version word.
inline std::vector<SIndexRecord> ReadMif(const std::string& path, uint32_t& version) {
  const std::string bytes = ReadAll(path);
  version = bytes.size() >= 4 ? ReadU32LE(reinterpret_cast<const uint8_t*>(bytes.data())) : 0;
  std::vector<SIndexRecord> records;
  for (size_t pos = 4; pos + IndexRecordSize(version) <= bytes.size(); pos += IndexRecordSize(version))
    records.push_back(DecodeIndexRecord(version, reinterpret_cast<const uint8_t*>(bytes.data() + pos)));
  return records;
}

inline void WriteMif(const std::string& path, uint32_t version, const std::vector<SIndexRecord>& records) {
  std::string bytes(4, '\0');
  bytes[0] = char(version);
  for (const SIndexRecord& r : records) {
    uint8_t out[kMaxIndexRecordSize];
    bytes.append(reinterpret_cast<char*>(out), EncodeIndexRecord(r, out));
  }
  WriteAll(path, bytes);
}

}  // namespace testsupport
