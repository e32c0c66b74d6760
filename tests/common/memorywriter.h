// A file writer for tests: keeps everything written in memory.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/fileaccess.h"

namespace testsupport {

class CMemoryWriter : public IFileWriter {
 public:
  uint32_t Write(const void* p, uint32_t n) override {
    m_data.append(static_cast<const char*>(p), n);
    return n;
  }
  bool Flush() override { return true; }
  std::string m_data;
};

}  // namespace testsupport
