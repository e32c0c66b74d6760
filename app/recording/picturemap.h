// Picture numbering of a recording's frame index. The index counts records (NAL units, FLV
// tags, ADTS frames); people count pictures. A CPictureMap turns one into the other.
//
// Pictures are numbered from 0 internally; what a person reads is picture number + 1
// ("Picture 1 / 1500" is the first).
#pragma once

#include "app/recording/recordingtypes.h"
#include "foundation/fileaccess.h"

#include <cstdint>
#include <string>
#include <vector>

class CPictureMap {
 public:
  // records: every record of the index, the end record included, in file order.
  // bTimestampsCountPictures: the index carries time stamps that count pictures (an H.264
  //   ".mif" built by the picture-aware builder: picture k has time stamp k * uiPeriodUs);
  //   otherwise every video record (FLV video tag, legacy-index record) is one picture.
  //   The period the index was built with is its smallest step between time stamps;
  //   uiPeriodUs serves only when the time stamps do not change. With neither, the time
  //   stamps cannot count anything and every video record is one picture.
  static CPictureMap Build(const std::vector<SIndexRecord>& records, bool bTimestampsCountPictures,
                           uint64_t uiPeriodUs);
  int32_t PictureCount() const { return static_cast<int32_t>(m_vFirstRecord.size()); }
  int32_t RecordCount() const { return static_cast<int32_t>(m_vPictureOfRecord.size()); }
  // The picture record r starts or continues (parameter sets/SEI belong to the picture they
  // precede); records before the first picture give 0; records after the last picture (but
  // before the end record) give the last picture; the end record and r >= record count give
  // PictureCount().
  int32_t PictureOfRecord(int32_t r) const;
  // The first record of picture p (its parameter sets and SEI included), so that feeding from
  // it shows picture p; p >= PictureCount() gives the record count (the end), p < 0 gives the
  // first record of picture 0.
  int32_t FirstRecordOfPicture(int32_t p) const;
  bool StartsPicture(int32_t r) const;  // r == FirstRecordOfPicture(PictureOfRecord(r))

 private:
  friend class CPictureMapBuilder;
  std::vector<int32_t> m_vFirstRecord;      // per picture
  std::vector<int32_t> m_vPictureOfRecord;  // per record
};

// Whether an index's time stamps count pictures: an H.264 ".mif" of version 1 (what the
// builder writes) with a frame period. An index built before the builder counted pictures
// gave every record its own period, which reads the same as one picture per record.
bool IndexTimestampsCountPictures(const std::string& sMediaType, uint32_t uiIndexVersion, uint64_t uiPeriodUs);

// Reads every record of an open index file of `uiVersion` (from its first record to the end
// of the file, through a block buffer) and builds the map. Without pRecords the file is read
// twice (an outline, then the records one at a time) so that the records of a long
// recording are never held at once (the map keeps 4 bytes per record and per picture); with
// pRecords they are read once and handed back. The file's position is left after the last
// record. False when the file cannot be positioned; a short last record ends the read.
bool LoadPictureMap(IFileReader& index, uint32_t uiVersion, bool bTimestampsCountPictures, uint64_t uiPeriodUs,
                    CPictureMap& map, std::vector<SIndexRecord>* pRecords = nullptr);
