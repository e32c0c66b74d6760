// The picture map: index records to the pictures people count, and back.
#include "app/recording/indexfile.h"
#include "app/recording/picturemap.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>

using namespace rectest;

namespace {

constexpr uint64_t kP = 40000;  // 25 fps

// A record list from (type, picture time k) pairs; offsets 10 bytes apart, end record last.
std::vector<SIndexRecord> Records(std::initializer_list<std::pair<int, uint64_t>> spec, uint64_t period = kP) {
  std::vector<SIndexRecord> records;
  uint64_t offset = 0;
  for (const auto& [type, k] : spec) {
    SIndexRecord r;
    r.uiVersion = 1;
    r.iType = type;
    r.uiOffset = offset;
    r.uiSize = 10;
    r.uiTimestamp = k * period;
    records.push_back(r);
    offset += 10;
  }
  return records;
}

struct SMapCase {
  const char* name;
  std::vector<SIndexRecord> records;
  bool timestamps;
  std::vector<int32_t> pictureOfRecord;  // for every record, the end record included
  std::vector<int32_t> firstRecord;      // for every picture
};

TEST(PictureMap, RecordsToPicturesAndBack) {
  const std::vector<SMapCase> cases = {
      // SPS PPS SEI IDR | P | P, the end: parameter sets belong to the picture they precede.
      {"headers before a key picture", Records({{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 2}, {8, 3}}), true,
       {0, 0, 0, 0, 1, 2, 3}, {0, 4, 5}},
      // Two slices per picture: the second slice continues its picture.
      {"two slices per picture", Records({{1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 2}, {1, 2}, {8, 3}}), true,
       {0, 0, 1, 1, 2, 2, 3}, {0, 2, 4}},
      // A record that holds three picture starts (three-byte start codes inside): the
      // following record jumps by three; the pictures inside map to that same record.
      {"several starts in one record", Records({{1, 0}, {1, 0}, {1, 3}, {1, 4}, {8, 5}}), true,
       {0, 0, 3, 4, 5}, {0, 1, 1, 2, 3}},
      // The last record holds three picture starts: the end time says so.
      {"several starts in the last record", Records({{1, 0}, {1, 1}, {8, 4}}), true, {0, 1, 4}, {0, 1, 1, 1}},
      // Trailing SEI after the last picture carries the end time: it continues the last.
      {"trailing unit after the last picture", Records({{1, 0}, {1, 1}, {1, 2}, {8, 2}}), true, {0, 1, 1, 2}, {0, 1}},
      // A time stamp going back (damage) continues the current picture.
      {"time stamp going back", Records({{1, 0}, {1, 1}, {1, 0}, {1, 2}, {8, 3}}), true, {0, 1, 1, 2, 3},
       {0, 1, 3}},
      // Without picture-counting time stamps every video record is a picture; audio tags and
      // other tags belong to the picture they follow into, trailing ones to the last.
      {"FLV tags", Records({{0, 0}, {2, 0}, {1, 0}, {2, 0}, {1, 0}, {2, 0}, {8, 0}}), false,
       {0, 0, 0, 1, 1, 1, 2}, {0, 3}},
      // An index of an old builder (one period per record) reads as one picture per record.
      {"one period per record", Records({{1, 0}, {1, 1}, {1, 2}, {8, 3}}), true, {0, 1, 2, 3}, {0, 1, 2}},
      // No end record (a truncated index): every record is a frame.
      {"no end record", Records({{1, 0}, {1, 0}, {1, 1}}), true, {0, 0, 1}, {0, 2}},
      {"audio only", Records({{2, 0}, {2, 1}, {8, 2}}), false, {0, 0, 0}, {}},
      {"empty", {}, true, {}, {}},
  };
  for (const SMapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CPictureMap map = CPictureMap::Build(c.records, c.timestamps, kP);
    ASSERT_EQ(map.PictureCount(), static_cast<int32_t>(c.firstRecord.size()));
    ASSERT_EQ(map.RecordCount(), static_cast<int32_t>(c.records.size()));
    for (size_t r = 0; r < c.pictureOfRecord.size(); ++r)
      EXPECT_EQ(map.PictureOfRecord(static_cast<int32_t>(r)), c.pictureOfRecord[r]) << "record " << r;
    for (size_t p = 0; p < c.firstRecord.size(); ++p)
      EXPECT_EQ(map.FirstRecordOfPicture(static_cast<int32_t>(p)), c.firstRecord[p]) << "picture " << p;
    // Beyond the ends.
    EXPECT_EQ(map.PictureOfRecord(map.RecordCount()), map.PictureCount());
    EXPECT_EQ(map.PictureOfRecord(-1), 0);
    EXPECT_EQ(map.FirstRecordOfPicture(map.PictureCount()), map.RecordCount());
    // StartsPicture is exactly "the first record of its picture".
    for (int32_t r = 0; r < map.RecordCount(); ++r) {
      const int32_t p = map.PictureOfRecord(r);
      EXPECT_EQ(map.StartsPicture(r), p < map.PictureCount() && map.FirstRecordOfPicture(p) == r) << "record " << r;
    }
  }
}

TEST(PictureMap, PeriodZeroAndRoundedTimeStamps) {
  // A period of 0 cannot count pictures: one picture per video record.
  const auto zero = Records({{1, 0}, {1, 0}, {1, 0}, {8, 0}});
  EXPECT_EQ(CPictureMap::Build(zero, true, 0).PictureCount(), 3);
  // Time stamps a little off the period grid still name their picture.
  auto records = Records({{1, 0}, {1, 1}, {1, 2}, {8, 3}});
  records[1].uiTimestamp += 3;
  records[2].uiTimestamp -= 3;
  const CPictureMap map = CPictureMap::Build(records, true, kP);
  EXPECT_EQ(map.PictureCount(), 3);
  EXPECT_EQ(map.FirstRecordOfPicture(2), 2);
  // A wild jump in a damaged time stamp does not make millions of pictures: a record can hold
  // only as many picture starts as its bytes allow.
  auto damaged = Records({{1, 0}, {1, 1}, {1, 1000000000}, {8, 1000000001}});
  EXPECT_LE(CPictureMap::Build(damaged, true, kP).PictureCount(), 2 + 10 / 4 + 1);
  // Nor do damaged offsets: at most 1024 pictures inside one record (and never more than 4
  // per record and 65536 in all).
  damaged[2].uiOffset = UINT64_MAX / 2;
  damaged[3].uiOffset = UINT64_MAX;
  EXPECT_EQ(CPictureMap::Build(damaged, true, kP).PictureCount(), 2 + 1024 + 1);
}

TEST(PictureMap, WhichIndexesCountPictures) {
  EXPECT_TRUE(IndexTimestampsCountPictures("h264", 1, kP));
  EXPECT_FALSE(IndexTimestampsCountPictures("h264", 1, 0));
  EXPECT_FALSE(IndexTimestampsCountPictures("h264", 0, kP));
  EXPECT_FALSE(IndexTimestampsCountPictures("h264", 2, kP));
  EXPECT_FALSE(IndexTimestampsCountPictures("flv", 1, kP));
}

TEST(PictureMap, LoadsAnIndexFile) {
  CTempFolder folder;
  // Enough records to cross the loader's block several times, and a torn last record.
  std::vector<SIndexRecord> records;
  for (uint64_t k = 0; k < 5000; ++k) {
    for (int slice = 0; slice < 3; ++slice) {
      SIndexRecord r;
      r.uiVersion = 1;
      r.iType = irtVideo;
      r.uiOffset = (k * 3 + static_cast<uint64_t>(slice)) * 100;
      r.uiTimestamp = k * kP;
      records.push_back(r);
    }
  }
  SIndexRecord end;
  end.uiVersion = 1;
  end.iType = irtEnd;
  end.uiOffset = 5000 * 300;
  end.uiTimestamp = 5000 * kP;
  records.push_back(end);
  std::string bytes(4, '\0');
  bytes[0] = 1;
  for (const SIndexRecord& r : records) {
    uint8_t out[kMaxIndexRecordSize];
    bytes.append(reinterpret_cast<char*>(out), EncodeIndexRecord(r, out));
  }
  WriteFile(folder.Dir() / "clip.mif", bytes + std::string(7, '\x55'));
  CFileAccess file;
  ASSERT_TRUE(file.Open(W(folder.Dir() / "clip.mif"), efomRead, true));
  CPictureMap map;
  std::vector<SIndexRecord> loaded;
  ASSERT_TRUE(LoadPictureMap(file, 1, true, kP, map, &loaded));
  EXPECT_EQ(loaded, records);
  EXPECT_EQ(map.PictureCount(), 5000);
  EXPECT_EQ(map.RecordCount(), 15001);
  EXPECT_EQ(map.FirstRecordOfPicture(4321), 4321 * 3);
  EXPECT_EQ(map.PictureOfRecord(4321 * 3 + 2), 4321);
  EXPECT_EQ(map.PictureOfRecord(15000), 5000);
  // Without the records handed back (the file read twice, nothing kept): the same map.
  CPictureMap lean;
  ASSERT_TRUE(LoadPictureMap(file, 1, true, kP, lean));
  ASSERT_EQ(lean.PictureCount(), map.PictureCount());
  ASSERT_EQ(lean.RecordCount(), map.RecordCount());
  for (int32_t r = 0; r < map.RecordCount(); ++r) ASSERT_EQ(lean.PictureOfRecord(r), map.PictureOfRecord(r)) << r;
  for (int32_t p = 0; p < map.PictureCount(); ++p) ASSERT_EQ(lean.FirstRecordOfPicture(p), map.FirstRecordOfPicture(p)) << p;
  // A legacy index read the same way: one picture per video record.
  WriteFile(folder.Dir() / "clip.index", std::string("\x01\0\0\0\0\x02\5\0\0\0\x01\x09\0\0\0", 15));
  CFileAccess legacy;
  ASSERT_TRUE(legacy.Open(W(folder.Dir() / "clip.index"), efomRead, true));
  ASSERT_TRUE(LoadPictureMap(legacy, 0, false, kP, lean));
  EXPECT_EQ(lean.PictureCount(), 2);
  EXPECT_EQ(lean.FirstRecordOfPicture(1), 1);  // the audio record leads up to the second picture
  EXPECT_FALSE(LoadPictureMap(legacy, 7, false, kP, lean));
}

}  // namespace
