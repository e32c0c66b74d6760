// Collects small writes into one block before they reach the file, so that writing a tag or
// a header field does not cost a system call each. Flush (also run by the destructor) writes
// what is left; after a failed or short write every later Write returns 0.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/fileaccess.h"

class CBufferedFileWriter : public IFileWriter {
 public:
  explicit CBufferedFileWriter(IFileWriter& target, size_t blockSize = 256 * 1024) : m_target(target) {
    m_vBlock.reserve(blockSize);
  }
  ~CBufferedFileWriter() { Flush(); }
  CBufferedFileWriter(const CBufferedFileWriter&) = delete;
  CBufferedFileWriter& operator=(const CBufferedFileWriter&) = delete;

  uint32_t Write(const void* pData, uint32_t count) override;
  bool Flush() override;
  bool Failed() const { return m_bFailed; }

 private:
  IFileWriter& m_target;
  std::vector<uint8_t> m_vBlock;
  bool m_bFailed = false;
};
