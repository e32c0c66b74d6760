#include "app/recording/picturemap.h"

#include "app/recording/indexfile.h"

#include <algorithm>
#include <climits>

namespace {

bool IsVideoRecord(const SIndexRecord& record) { return record.iType == irtVideo || record.iType == 3; }

// What the map needs to know of the whole index before it takes the records one by one.
struct SIndexOutline {
  int64_t iRecords = 0;
  uint64_t uiStep = 0;  // the smallest rise of the time stamp from one record to the next
  bool bHasEnd = false;  // the last record is the end record
  uint64_t uiEndTime = 0;
  SIndexRecord last;

  void Add(const SIndexRecord& record) {
    if (iRecords > 0 && record.uiTimestamp > last.uiTimestamp) {
      const uint64_t rise = record.uiTimestamp - last.uiTimestamp;
      if (uiStep == 0 || rise < uiStep) uiStep = rise;
    }
    last = record;
    ++iRecords;
    bHasEnd = record.iType == irtEnd;
    uiEndTime = record.uiTimestamp;
  }
};

}  // namespace

// Takes the records of an index in file order, the end record last, and fills a map.
class CPictureMapBuilder {
 public:
  CPictureMapBuilder(CPictureMap& map, const SIndexOutline& outline, bool bTimestampsCountPictures, uint64_t period)
      : m_map(map) {
    m_iRecords = static_cast<int32_t>(std::min<int64_t>(outline.iRecords, INT32_MAX));
    m_iFrames = outline.bHasEnd ? m_iRecords - 1 : m_iRecords;
    m_bHasEnd = outline.bHasEnd;
    map.m_vFirstRecord.clear();
    map.m_vPictureOfRecord.assign(static_cast<size_t>(m_iRecords), 0);
    // The builder may have taken the stream's own frame period rather than the described
    // one: the smallest step between the time stamps is the period it used.
    if (bTimestampsCountPictures && outline.uiStep > 0) period = outline.uiStep;
    m_uiPeriod = bTimestampsCountPictures ? period : 0;
    // Records at or after the end record's time follow the last picture (trailing SEI, say).
    m_uiEndK = m_uiPeriod > 0 && outline.bHasEnd ? PictureTime(outline.uiEndTime) : UINT64_MAX;
  }

  void Add(const SIndexRecord& record) {
    const int32_t r = m_iNext++;
    if (r >= m_iFrames) return;  // the end record, or beyond what the map can number
    if (m_uiPeriod > 0)
      AddTimed(record, r);
    else
      AddCounted(record, r);
    m_previous = record;
  }

  void Finish(uint64_t uiEndOffset) {
    // The last record of the last picture's group may hold more picture starts, up to the end
    // time; the records after it continue the last of them.
    if (m_uiPeriod > 0 && m_bStarted && m_uiEndK != UINT64_MAX && m_uiEndK > m_uiLastK + 1) {
      const uint64_t next = m_iGroupEnd + 1 < m_iFrames ? m_uiAfterGroupEnd : uiEndOffset;
      AddInside(m_iGroupEnd, m_groupEnd.uiOffset, next, m_uiEndK - m_uiLastK - 1);
      for (int32_t i = m_iGroupEnd + 1; i < m_iFrames; ++i)
        m_map.m_vPictureOfRecord[static_cast<size_t>(i)] = m_map.PictureCount() - 1;
    }
    if (m_uiPeriod == 0) {
      // Records after the last picture continue it.
      const int32_t last = std::max(0, m_map.PictureCount() - 1);
      for (int32_t i = m_iPrecedingFrom; i < m_iFrames; ++i) m_map.m_vPictureOfRecord[static_cast<size_t>(i)] = last;
    }
    if (m_bHasEnd && m_iRecords > 0) m_map.m_vPictureOfRecord[static_cast<size_t>(m_iRecords) - 1] = m_map.PictureCount();
  }

 private:
  uint64_t PictureTime(uint64_t timestamp) const { return (timestamp + m_uiPeriod / 2) / m_uiPeriod; }

  // `count` more pictures start inside record `r` (at `offset`, followed by a record at
  // `nextOffset`). A picture takes at least a three-byte start code and a byte, at most
  // kMaxInside are taken from one record, and the map never holds more than 4 pictures per
  // record and 65536 more: bounds that only damaged time stamps reach, which must not make
  // the map grow without end.
  void AddInside(int32_t r, uint64_t offset, uint64_t nextOffset, uint64_t count) {
    const uint64_t bytes = nextOffset > offset ? nextOffset - offset : 0;
    const uint64_t room = 4 * static_cast<uint64_t>(m_iRecords) + 65536;
    const uint64_t held = m_map.m_vFirstRecord.size();
    count = std::min<uint64_t>({count, bytes / 4, kMaxInside, room > held ? room - held : 0});
    for (uint64_t i = 0; i < count; ++i) m_map.m_vFirstRecord.push_back(r);
  }

  // Picture k's records carry k periods: the first record with a new k begins that picture
  // (parameter sets and SEI carry the time stamp of the picture they precede); later records
  // with the same k continue it. When k jumps by more than one, the record before the jump
  // held several picture starts; it is the last record of its group, since a slice that
  // continues the last of its pictures would carry that picture's time stamp.
  void AddTimed(const SIndexRecord& record, int32_t r) {
    const uint64_t k = PictureTime(record.uiTimestamp);
    if (IsVideoRecord(record) && k < m_uiEndK && (!m_bStarted || k > m_uiLastK)) {
      // Pictures whose start sits inside the previous record.
      if (m_bStarted && r > 0) AddInside(r - 1, m_previous.uiOffset, record.uiOffset, k - m_uiLastK - 1);
      m_map.m_vFirstRecord.push_back(r);
      m_bStarted = true;
      m_uiLastK = k;
    }
    if (m_bStarted && r == m_iGroupEnd + 1) m_uiAfterGroupEnd = record.uiOffset;
    if (m_bStarted && IsVideoRecord(record) && k == m_uiLastK) {
      m_iGroupEnd = r;
      m_groupEnd = record;
    }
    m_map.m_vPictureOfRecord[static_cast<size_t>(r)] = std::max(0, m_map.PictureCount() - 1);
  }

  // Every video record is a picture; other records belong to the picture they precede.
  void AddCounted(const SIndexRecord& record, int32_t r) {
    if (!IsVideoRecord(record)) return;
    const int32_t picture = m_map.PictureCount();
    m_map.m_vFirstRecord.push_back(m_iPrecedingFrom);
    for (int32_t i = m_iPrecedingFrom; i <= r; ++i) m_map.m_vPictureOfRecord[static_cast<size_t>(i)] = picture;
    m_iPrecedingFrom = r + 1;
  }

  CPictureMap& m_map;
  int32_t m_iRecords = 0, m_iFrames = 0, m_iNext = 0;
  bool m_bHasEnd = false;
  uint64_t m_uiPeriod = 0, m_uiEndK = UINT64_MAX;
  static constexpr uint64_t kMaxInside = 1024;
  bool m_bStarted = false;
  uint64_t m_uiLastK = 0;
  // The last record with the last picture's time, and the offset of the record after it.
  int32_t m_iGroupEnd = -2;
  SIndexRecord m_groupEnd;
  uint64_t m_uiAfterGroupEnd = 0;
  SIndexRecord m_previous;
  int32_t m_iPrecedingFrom = 0;  // first record not yet given to a picture
};

CPictureMap CPictureMap::Build(const std::vector<SIndexRecord>& records, bool bTimestampsCountPictures,
                               uint64_t uiPeriodUs) {
  SIndexOutline outline;
  for (const SIndexRecord& record : records) outline.Add(record);
  CPictureMap map;
  CPictureMapBuilder builder(map, outline, bTimestampsCountPictures, uiPeriodUs);
  for (const SIndexRecord& record : records) builder.Add(record);
  builder.Finish(outline.last.uiOffset);
  return map;
}

int32_t CPictureMap::PictureOfRecord(int32_t r) const {
  if (r < 0) return 0;
  if (r >= RecordCount()) return PictureCount();
  return m_vPictureOfRecord[static_cast<size_t>(r)];
}

int32_t CPictureMap::FirstRecordOfPicture(int32_t p) const {
  if (p >= PictureCount()) return RecordCount();
  return m_vFirstRecord[static_cast<size_t>(std::max(p, 0))];
}

bool CPictureMap::StartsPicture(int32_t r) const {
  return r >= 0 && r < RecordCount() && r == FirstRecordOfPicture(PictureOfRecord(r));
}

bool IndexTimestampsCountPictures(const std::string& sMediaType, uint32_t uiIndexVersion, uint64_t uiPeriodUs) {
  return sMediaType == "h264" && uiIndexVersion == 1 && uiPeriodUs > 0;
}

namespace {

// Reads every record of an open index file from its first record on, in blocks, handing each
// to `take`. False when the file cannot be positioned.
template <class Take>
bool ForEachIndexRecord(IFileReader& index, uint32_t uiVersion, Take&& take) {
  if (!IsKnownIndexVersion(uiVersion) || !index.SetPosition(static_cast<int64_t>(IndexHeaderSize(uiVersion))))
    return false;
  const uint32_t recordSize = IndexRecordSize(uiVersion);
  std::vector<uint8_t> block(static_cast<size_t>(recordSize) * 4096);
  for (;;) {
    const uint32_t got = index.Read(block.data(), static_cast<uint32_t>(block.size()));
    for (uint32_t pos = 0; pos + recordSize <= got; pos += recordSize) take(DecodeIndexRecord(uiVersion, block.data() + pos));
    if (got < block.size()) return true;
  }
}

}  // namespace

bool LoadPictureMap(IFileReader& index, uint32_t uiVersion, bool bTimestampsCountPictures, uint64_t uiPeriodUs,
                    CPictureMap& map, std::vector<SIndexRecord>* pRecords) {
  if (pRecords != nullptr) {
    pRecords->clear();
    if (!ForEachIndexRecord(index, uiVersion, [&](const SIndexRecord& r) { pRecords->push_back(r); })) return false;
    map = CPictureMap::Build(*pRecords, bTimestampsCountPictures, uiPeriodUs);
    return true;
  }
  // Two passes over the file, so that a long recording's records are never all in memory:
  // the outline first, then the records one by one.
  SIndexOutline outline;
  if (!ForEachIndexRecord(index, uiVersion, [&](const SIndexRecord& r) { outline.Add(r); })) return false;
  CPictureMap built;
  CPictureMapBuilder builder(built, outline, bTimestampsCountPictures, uiPeriodUs);
  if (!ForEachIndexRecord(index, uiVersion, [&](const SIndexRecord& r) { builder.Add(r); })) return false;
  builder.Finish(outline.last.uiOffset);
  map = std::move(built);
  return true;
}
