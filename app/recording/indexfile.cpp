/*
 * Encodes, decodes and writes frame index records in the three layouts described in the header.
 * CIndexFileSink gathers encoded records in a block and writes the block when it fills up or at
 * Flush. Its WriteHeader must come before any WriteRecord so that the version header lands first
 * in the file.
 */
#include "app/recording/indexfile.h"

#include "foundation/textutil.h"

#include <cstring>

int32_t IndexFrameCount(uint32_t version, uint64_t fileSize) {
  if (!IsKnownIndexVersion(version)) return 0;
  uint64_t header = IndexHeaderSize(version);
  // A file that holds only the header, or less, has no records; a trailing partial record is
  // dropped, e.g. a 77-byte v1 file gives (77 − 4) / 21 = 3.
  if (fileSize <= header) return 0;
  uint64_t count = (fileSize - header) / IndexRecordSize(version);
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

size_t EncodeIndexRecord(const SIndexRecord& record, uint8_t* pOut) {
  const int8_t type = static_cast<int8_t>(record.iType);
  // Version 0 stores only type and offset, and the offset is cut to its low 32 bits; the time
  // stamp and size are not written.
  if (record.uiVersion == 0) {
    pOut[0] = static_cast<uint8_t>(type);
    WriteU32LE(static_cast<uint32_t>(record.uiOffset), pOut + 1);
    return 5;
  }
  WriteU64LE(record.uiTimestamp, pOut);
  WriteU64LE(record.uiOffset, pOut + 8);
  WriteU32LE(record.uiSize, pOut + 16);
  if (record.uiVersion == 1) {
    pOut[20] = static_cast<uint8_t>(type);
    return 21;
  }
  WriteU32LE(record.uiExtra, pOut + 20);
  pOut[24] = static_cast<uint8_t>(type);
  return 25;
}

SIndexRecord DecodeIndexRecord(uint32_t version, const uint8_t* pIn) {
  SIndexRecord record;
  record.uiVersion = version;
  if (version == 0) {
    record.iType = static_cast<int8_t>(pIn[0]);
    record.uiOffset = ReadU32LE(pIn + 1);
    return record;
  }
  record.uiTimestamp = ReadU64LE(pIn);
  record.uiOffset = ReadU64LE(pIn + 8);
  record.uiSize = ReadU32LE(pIn + 16);
  if (version == 1) {
    record.iType = static_cast<int8_t>(pIn[20]);
  } else {
    record.uiExtra = ReadU32LE(pIn + 20);
    record.iType = static_cast<int8_t>(pIn[24]);
  }
  return record;
}

bool WriteIndexHeader(IFileWriter& file, uint32_t version) {
  if (version == 0) return true;
  uint8_t bytes[4];
  WriteU32LE(version, bytes);
  return file.Write(bytes, 4) == 4;
}

bool WriteIndexRecord(IFileWriter& file, const SIndexRecord& record) {
  uint8_t bytes[kMaxIndexRecordSize];
  size_t n = EncodeIndexRecord(record, bytes);
  return file.Write(bytes, static_cast<uint32_t>(n)) == n;
}

bool ReadIndexRecord(IFileReader& file, uint32_t version, SIndexRecord& record) {
  if (!IsKnownIndexVersion(version)) return false;
  uint8_t bytes[kMaxIndexRecordSize];
  uint32_t size = IndexRecordSize(version);
  if (file.Read(bytes, size) != size) return false;
  record = DecodeIndexRecord(version, bytes);
  return true;
}

bool CIndexFileSink::WriteHeader(uint32_t version) {
  uint8_t bytes[4];
  // The header goes through the block and is flushed at once, so it is written before any record;
  // version 0 has no header.
  if (version == 0) return true;
  WriteU32LE(version, bytes);
  m_vBlock.insert(m_vBlock.end(), bytes, bytes + 4);
  return Flush();
}

bool CIndexFileSink::WriteRecord(const SIndexRecord& record) {
  if (m_bFailed) return false;
  uint8_t bytes[kMaxIndexRecordSize];
  size_t n = EncodeIndexRecord(record, bytes);
  m_vBlock.insert(m_vBlock.end(), bytes, bytes + n);
  // Flushes when one more record of the largest size might not fit, so the block never grows past
  // its reserved 64 KiB. With v1 records, the flush comes at the 3,120th record: 65,520 + 25 >
  // 65,536.
  if (m_vBlock.size() + kMaxIndexRecordSize > kBlockSize) return Flush();
  return true;
}

bool CIndexFileSink::Flush() {
  // An empty block writes nothing but still reports an earlier failure.
  if (m_vBlock.empty()) return !m_bFailed;
  if (!m_bFailed) {
    uint32_t n = static_cast<uint32_t>(m_vBlock.size());
    if (m_file.Write(m_vBlock.data(), n) != n) m_bFailed = true;
  }
  // The block is emptied even after a failure, so later records do not pile up in memory.
  m_vBlock.clear();
  return !m_bFailed;
}
