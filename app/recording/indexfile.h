// The two frame index formats. All integers are little-endian, fields without gaps.
//
//   legacy ".index" (version 0): no header; 5-byte records  type(s8) offset(u32)
//   ".mif" versions 1 and 2: a 4-byte version header, then records of
//     v1, 21 bytes: timestamp_us(u64) offset(u64) size(u32) type(s8)
//     v2, 25 bytes: timestamp_us(u64) offset(u64) size(u32) extra(u32) type(s8)
//
// Frame i of a recording runs from record i's offset to record i+1's offset; the size field
// is informational.
#pragma once

#include "app/recording/recordingtypes.h"
#include "foundation/fileaccess.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kIndexRecordSize[3] = {5, 21, 25};
constexpr uint32_t kMaxIndexRecordSize = 25;

inline bool IsKnownIndexVersion(uint32_t version) { return version <= 2; }
inline uint32_t IndexHeaderSize(uint32_t version) { return version == 0 ? 0 : 4; }
inline uint32_t IndexRecordSize(uint32_t version) { return kIndexRecordSize[version <= 2 ? version : 0]; }
// Number of records of an index file of `fileSize` bytes; 0 when it cannot hold one.
int32_t IndexFrameCount(uint32_t version, uint64_t fileSize);
// Byte position of record n.
inline uint64_t IndexRecordPosition(uint32_t version, int64_t n) {
  return IndexHeaderSize(version) + static_cast<uint64_t>(n) * IndexRecordSize(version);
}

// Encodes a record in `record.uiVersion`'s layout; returns the bytes written to pOut
// (which holds at least kMaxIndexRecordSize bytes).
size_t EncodeIndexRecord(const SIndexRecord& record, uint8_t* pOut);
// Decodes one record of `version` from pIn (IndexRecordSize(version) bytes).
SIndexRecord DecodeIndexRecord(uint32_t version, const uint8_t* pIn);

// Writes the 4-byte version header (nothing for version 0); false on a short write.
bool WriteIndexHeader(IFileWriter& file, uint32_t version);
// Writes one record in its own version's layout; false on a short write.
bool WriteIndexRecord(IFileWriter& file, const SIndexRecord& record);
// Reads one record of `version` at the file's position; false on a short read.
bool ReadIndexRecord(IFileReader& file, uint32_t version, SIndexRecord& record);

// Where the index builders put their records.
class IIndexRecordSink {
 public:
  // False when the record could not be stored: the builder then ends its scan.
  virtual bool WriteRecord(const SIndexRecord& record) = 0;

 protected:
  ~IIndexRecordSink() = default;
};

// A sink that writes records to an index file through a 64 KiB block, so that a long scan
// does not make one system call per frame. Flush (also run by the destructor) writes what is
// left; after a failed write every later WriteRecord returns false.
class CIndexFileSink : public IIndexRecordSink {
 public:
  explicit CIndexFileSink(IFileWriter& file) : m_file(file) { m_vBlock.reserve(kBlockSize); }
  ~CIndexFileSink() { Flush(); }
  bool WriteHeader(uint32_t version);
  bool WriteRecord(const SIndexRecord& record) override;
  bool Flush();
  bool Failed() const { return m_bFailed; }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  IFileWriter& m_file;
  std::vector<uint8_t> m_vBlock;
  bool m_bFailed = false;
};

// A sink that keeps the records in memory (tests, fuzz targets, quillon-tool).
class CIndexRecordList : public IIndexRecordSink {
 public:
  bool WriteRecord(const SIndexRecord& record) override {
    m_vRecords.push_back(record);
    return true;
  }
  std::vector<SIndexRecord> m_vRecords;
};
