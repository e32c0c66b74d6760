/*
 * Gathers writes in m_vBlock and passes them on when Flush runs, when a write would overflow the
 * block, or at once for writes at least the block's size.
 */
#include "app/tools/bufferedfilewriter.h"

uint32_t CBufferedFileWriter::Write(const void* pData, uint32_t count) {
  if (m_bFailed) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(pData);
  if (m_vBlock.size() + count > m_vBlock.capacity()) {
    if (!Flush()) return 0;
    // After the flush the block is empty, so a smaller write is buffered anew.
    if (count >= m_vBlock.capacity()) {  // large blocks go straight through
      const uint32_t written = m_target.Write(p, count);
      if (written != count) m_bFailed = true;
      return written;
    }
  }
  m_vBlock.insert(m_vBlock.end(), p, p + count);
  return count;
}

bool CBufferedFileWriter::Flush() {
  if (m_bFailed) return false;
  if (!m_vBlock.empty()) {
    const uint32_t size = uint32_t(m_vBlock.size());
    if (m_target.Write(m_vBlock.data(), size) != size) m_bFailed = true;
    m_vBlock.clear();
  }
  return !m_bFailed;
}
