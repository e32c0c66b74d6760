// The picture map over arbitrary index records (a damaged ".mif"): the first input byte picks
// the record layout and whether time stamps count pictures; what the map answers must stay
// inside the index and agree with itself.
#include "app/recording/indexfile.h"
#include "app/recording/picturemap.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t version = data[0] % 3;
  const bool timestamps = (data[0] & 0x80) != 0;
  const uint64_t period = (data[0] & 0x40) ? 40000 : 0;
  std::vector<SIndexRecord> records;
  const uint32_t recordSize = IndexRecordSize(version);
  for (size_t at = 1; at + recordSize <= size; at += recordSize) records.push_back(DecodeIndexRecord(version, data + at));
  const CPictureMap map = CPictureMap::Build(records, timestamps, period);
  const int32_t n = static_cast<int32_t>(records.size());
  if (map.RecordCount() != n || map.PictureCount() < 0 || map.PictureCount() > 5 * n + 65536) std::abort();
  int32_t previousFirst = 0;
  for (int32_t p = 0; p < map.PictureCount(); ++p) {
    const int32_t first = map.FirstRecordOfPicture(p);
    if (first < previousFirst || first >= n) std::abort();
    if (map.PictureOfRecord(first) > p) std::abort();
    previousFirst = first;
  }
  int32_t previousPicture = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t p = map.PictureOfRecord(r);
    if (p < previousPicture || p > map.PictureCount()) std::abort();
    if (map.StartsPicture(r) && map.FirstRecordOfPicture(p) != r) std::abort();
    previousPicture = p;
  }
  if (map.PictureOfRecord(n) != map.PictureCount() || map.FirstRecordOfPicture(map.PictureCount()) != n) std::abort();
  return 0;
}
