#include "app/recording/picturemap.h"

#include "app/recording/indexfile.h"

#include <algorithm>
#include <climits>

namespace {

bool IsVideoRecord(const SIndexRecord& record) { return record.iType == irtVideo || record.iType == 3; }

}  // namespace

void CPictureMap::AddPicture(int32_t iFirstRecord) { m_vFirstRecord.push_back(iFirstRecord); }

CPictureMap CPictureMap::Build(const std::vector<SIndexRecord>& records, bool bTimestampsCountPictures,
                               uint64_t uiPeriodUs) {
  CPictureMap map;
  const int32_t n = static_cast<int32_t>(std::min<size_t>(records.size(), INT32_MAX));
  map.m_vPictureOfRecord.assign(static_cast<size_t>(n), 0);
  const bool hasEnd = n > 0 && records[static_cast<size_t>(n) - 1].iType == irtEnd;
  const int32_t frames = hasEnd ? n - 1 : n;

  if (bTimestampsCountPictures) {
    // The builder may have taken the stream's own frame period rather than the described
    // one: the smallest step between the time stamps is the period it used.
    uint64_t step = 0;
    for (int32_t r = 1; r < n; ++r) {
      const uint64_t a = records[static_cast<size_t>(r) - 1].uiTimestamp, b = records[static_cast<size_t>(r)].uiTimestamp;
      if (b > a && (step == 0 || b - a < step)) step = b - a;
    }
    if (step > 0) uiPeriodUs = step;
  }
  if (bTimestampsCountPictures && uiPeriodUs > 0) {
    // Picture k's records carry k periods: the first record with a new k begins that picture
    // (parameter sets and SEI carry the time stamp of the picture they precede); later records
    // with the same k continue it. When k jumps by more than one, the record before the jump
    // held several picture starts; it is the last record of its group, since a slice that
    // continues the last of its pictures would carry that picture's time stamp.
    auto pictureTime = [&](const SIndexRecord& r) { return (r.uiTimestamp + uiPeriodUs / 2) / uiPeriodUs; };
    // Records at or after the end record's time follow the last picture (trailing SEI, say).
    const uint64_t endK = hasEnd ? pictureTime(records[static_cast<size_t>(n) - 1]) : UINT64_MAX;
    bool started = false;
    uint64_t lastK = 0;
    for (int32_t r = 0; r < frames; ++r) {
      const SIndexRecord& record = records[static_cast<size_t>(r)];
      const uint64_t k = pictureTime(record);
      if (IsVideoRecord(record) && k < endK && (!started || k > lastK)) {
        if (started && r > 0) {
          // Pictures whose start sits inside the previous record; a picture takes at least a
          // three-byte start code and a byte, which bounds the count on damaged time stamps.
          const SIndexRecord& previous = records[static_cast<size_t>(r) - 1];
          const uint64_t bytes = record.uiOffset > previous.uiOffset ? record.uiOffset - previous.uiOffset : 0;
          const uint64_t inside = std::min<uint64_t>(k - lastK - 1, bytes / 4);
          for (uint64_t i = 0; i < inside; ++i) map.AddPicture(r - 1);
        }
        map.AddPicture(r);
        started = true;
        lastK = k;
      }
      map.m_vPictureOfRecord[static_cast<size_t>(r)] = std::max(0, map.PictureCount() - 1);
    }
    // Records before the first picture's first record cannot exist here: the first video
    // record always begins picture 0.
  } else {
    // Every video record is a picture; other records belong to the picture they precede.
    int32_t precedingFrom = 0;  // first record not yet given to a picture
    for (int32_t r = 0; r < frames; ++r) {
      if (!IsVideoRecord(records[static_cast<size_t>(r)])) continue;
      const int32_t picture = map.PictureCount();
      map.AddPicture(precedingFrom);
      for (int32_t i = precedingFrom; i <= r; ++i) map.m_vPictureOfRecord[static_cast<size_t>(i)] = picture;
      precedingFrom = r + 1;
    }
    // Records after the last picture continue it.
    const int32_t last = std::max(0, map.PictureCount() - 1);
    for (int32_t i = precedingFrom; i < frames; ++i) map.m_vPictureOfRecord[static_cast<size_t>(i)] = last;
  }
  if (hasEnd) map.m_vPictureOfRecord[static_cast<size_t>(n) - 1] = map.PictureCount();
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

bool LoadPictureMap(IFileReader& index, uint32_t uiVersion, bool bTimestampsCountPictures, uint64_t uiPeriodUs,
                    CPictureMap& map, std::vector<SIndexRecord>* pRecords) {
  if (!IsKnownIndexVersion(uiVersion) || !index.SetPosition(static_cast<int64_t>(IndexHeaderSize(uiVersion))))
    return false;
  const uint32_t recordSize = IndexRecordSize(uiVersion);
  std::vector<SIndexRecord> records;
  std::vector<uint8_t> block(static_cast<size_t>(recordSize) * 4096);
  for (;;) {
    const uint32_t got = index.Read(block.data(), static_cast<uint32_t>(block.size()));
    for (uint32_t pos = 0; pos + recordSize <= got; pos += recordSize)
      records.push_back(DecodeIndexRecord(uiVersion, block.data() + pos));
    if (got < block.size()) break;
  }
  map = CPictureMap::Build(records, bTimestampsCountPictures, uiPeriodUs);
  if (pRecords != nullptr) *pRecords = std::move(records);
  return true;
}
