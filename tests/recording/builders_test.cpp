// The index record formats and the scanners behind the index and header builders, on small
// hand-made streams that each show one rule.
#include "app/recording/bufferedreader.h"
#include "app/recording/connection.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/indexfile.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>

using namespace rectest;

// Readable failures: a record as its fields.
void PrintTo(const SIndexRecord& r, std::ostream* os) {
  *os << "{type " << r.iType << ", offset " << r.uiOffset << ", size " << r.uiSize << ", time " << r.uiTimestamp
      << "}";
}

namespace {

using MemoryConnection = AutoDeleteThreadObjectImpl<CMemoryConnection>;

// Builds an expected record in version 1, the 21-byte layout that the test below checks byte by
// byte; uiExtra stays at its default, which is what comparing against the scanners' records relies
// on.
SIndexRecord Rec(int32_t type, uint64_t offset, uint32_t size, uint64_t timestamp) {
  SIndexRecord r;
  r.uiVersion = 1;
  r.iType = type;
  r.uiOffset = offset;
  r.uiSize = size;
  r.uiTimestamp = timestamp;
  return r;
}

// Wraps the bytes in a memory connection read through a CBufferedConnectionReader of bufferSize
// bytes, then runs the scanner into a fresh list. The tiny sizes passed by the tests (6 to 16)
// make start codes, tags and headers straddle buffer refills, so every scanner has to give the
// same records at any buffer size.
template <class Scan>
std::vector<SIndexRecord> ScanBytes(const std::string& data, Scan&& scan, int32_t bufferSize = 128 * 1024) {
  auto* connection = new MemoryConnection(data.data(), data.size());
  CBufferedConnectionReader reader(connection, bufferSize);
  CIndexRecordList list;
  scan(reader, list);
  return list.m_vRecords;
}

// Each int becomes one char, so 0..255 map to those bytes, embedded zeros included.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Four-byte and three-byte start codes. The H.264 tests expect only the four-byte form to begin a
// record.
const std::string kSC4 = Bytes({0, 0, 0, 1});
const std::string kSC3 = Bytes({0, 0, 1});

// FLV tag layout: type, 24-bit big-endian data size, the low 24 bits of the time in big-endian
// then its top byte, a zero 3-byte stream id, the data, and a 4-byte big-endian previous-tag size
// of data plus 11. For example, 0x01000023 ms is written as 00 00 23 then 01.
std::string FlvTag(int type, uint32_t milliseconds, const std::string& data) {
  std::string tag;
  tag += static_cast<char>(type);
  tag += static_cast<char>(data.size() >> 16);
  tag += static_cast<char>(data.size() >> 8);
  tag += static_cast<char>(data.size());
  tag += static_cast<char>(milliseconds >> 16);
  tag += static_cast<char>(milliseconds >> 8);
  tag += static_cast<char>(milliseconds);
  tag += static_cast<char>(milliseconds >> 24);
  tag += std::string(3, '\0');
  tag += data;
  const uint32_t previous = static_cast<uint32_t>(data.size() + 11);
  tag += Bytes({int(previous >> 24), int((previous >> 16) & 255), int((previous >> 8) & 255), int(previous & 255)});
  return tag;
}

// The 9-byte FLV file header followed by the first, zero, previous-tag size: 13 bytes, of which
// the last test keeps only 12.
const std::string kFlvHeader = std::string("FLV\x01\x05\x00\x00\x00\x09", 9) + std::string(4, '\0');

// A 7-byte ADTS header without CRC: the sampling index sits in bits 2..5 of the third byte and the
// 13-bit frame length is spread over bytes 4 to 6. For length 30 these are 0x40, 0x03, 0xDF. The
// payload pads with 0x55 up to length; a length below 7 gets no payload, so the header then claims
// less than its own size.
std::string AdtsFrame(int samplingIndex, uint32_t length) {
  std::string f = Bytes({0xFF, 0xF1, (1 << 6) | (samplingIndex << 2), int(0x40 | ((length >> 11) & 3)),
                         int((length >> 3) & 0xFF), int(((length & 7) << 5) | 0x1F), 0xFC});
  f += std::string(length > 7 ? length - 7 : 0, '\x55');
  return f;
}

}  // namespace

// Version 0 keeps only type and a 32-bit offset, so its time stamp and size stay 0; only version 2
// carries uiExtra.
TEST(IndexFormats, RecordsRoundTripInEveryVersion) {
  for (uint32_t version : {0u, 1u, 2u}) {
    SCOPED_TRACE(version);
    SIndexRecord r;
    r.uiVersion = version;
    r.iType = -3;
    r.uiOffset = version == 0 ? 0xFEDCBA98u : 0x0123456789ABCDEFull;
    r.uiTimestamp = version == 0 ? 0 : 0x1122334455667788ull;
    r.uiSize = version == 0 ? 0 : 0xA0B0C0D0u;
    r.uiExtra = version == 2 ? 0x01020304u : 0;
    uint8_t bytes[kMaxIndexRecordSize];
    ASSERT_EQ(EncodeIndexRecord(r, bytes), IndexRecordSize(version));
    EXPECT_EQ(DecodeIndexRecord(version, bytes), r);
  }
  // The layout of a version-1 record, byte by byte (little-endian, type last).
  uint8_t bytes[kMaxIndexRecordSize];
  // Version 1 is time stamp (8 bytes), offset (8), size (4), type (1), 21 bytes in all.
  EncodeIndexRecord(Rec(8, 0x0102, 0x03, 0x0405), bytes);
  const std::string expected = Bytes({5, 4, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 8});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 21), expected);
}

// The cases show the record sizes: version 0 is 5 bytes with no file header (11 bytes give 2
// records), version 1 is 21 after a 4-byte header (46 = 4 + 42), and version 2 is 25 after 4. An
// unknown version or a short file counts 0 records.
TEST(IndexFormats, FrameCountsFromFileSizes) {
  struct Case {
    uint32_t version;
    uint64_t size;
    int32_t frames;
  };
  const Case cases[] = {{0, 0, 0}, {0, 4, 0}, {0, 5, 1}, {0, 11, 2}, {1, 4, 0},  {1, 24, 0},
                        {1, 25, 1}, {1, 46, 2}, {2, 28, 0}, {2, 29, 1}, {2, 3, 0}, {7, 100, 0}};
  for (const Case& c : cases) EXPECT_EQ(IndexFrameCount(c.version, c.size), c.frames) << c.version << " " << c.size;
  EXPECT_EQ(IndexRecordPosition(0, 3), 15u);
  EXPECT_EQ(IndexRecordPosition(2, 3), 4u + 75u);
}

// The period is 1000000 / frameRate µs, truncated (3 fps gives 333333). A zero or negative rate
// gives period 0, so every time is 0. The end record (type 8) sits at the stream's size with the
// time after both pictures.
TEST(H264Scanner, EveryFourByteStartCodeBeginsARecord) {
  // Two bytes before the first start code, then SPS, PPS and an IDR slice with a second
  // picture's slice behind a 3-byte start code inside, which does not split the record. The
  // parameter sets are not real ones: every slice with first_mb_in_slice 0 (a first payload
  // byte with its top bit set) begins a picture.
  const std::string data = Bytes({0xAA, 0xBB}) + kSC4 + Bytes({0x67, 1, 2}) + kSC4 + Bytes({0x68, 3}) + kSC4 +
                           Bytes({0x65, 0x84}) + kSC3 + Bytes({0x41, 0x85, 6});
  struct Case {
    int32_t frameRate;
    uint64_t period;
  };
  for (const Case c : {Case{25, 40000}, Case{0, 0}, Case{-5, 0}, Case{3, 333333}}) {
    for (int32_t bufferSize : {6, 9, 128 * 1024}) {
      SCOPED_TRACE(testing::Message() << c.frameRate << " " << bufferSize);
      auto records = ScanBytes(data, [&](auto& reader, auto& sink) { ScanH264Frames(reader, c.frameRate, sink); },
                               bufferSize);
      const std::vector<SIndexRecord> expected = {
          Rec(1, 0, 2, 0),    // the bytes before the first start code: they precede picture 0
          Rec(1, 2, 7, 0),    // SPS
          Rec(1, 9, 6, 0),    // PPS
          Rec(1, 15, 12, 0),  // pictures 0 and 1 start here: the first one's time
          Rec(8, 27, 0, 2 * c.period),  // the time after the last picture
      };
      EXPECT_EQ(records, expected);
    }
  }
}

// Dividing by 40000, the 25 fps period, turns each time into a picture number. The first payload
// byte's leading bits give first_mb_in_slice: 0x88 reads as 0, 0x44 as 1. Units before a key
// picture take that picture's number, so the second SPS, PPS and SEI get 3 and the end record gets
// 4.
TEST(H264Scanner, TimeStampsCountPictures) {
  const std::string idr0 = kSC4 + Bytes({0x65, 0x88, 0x11});  // first_mb_in_slice 0
  const std::string idr1 = kSC4 + Bytes({0x65, 0x44, 0x11});  // first_mb_in_slice 1
  const std::string p0 = kSC4 + Bytes({0x41, 0x9A, 0x22});
  const std::string p1 = kSC4 + Bytes({0x41, 0x5A, 0x22});
  const std::string sps = kSC4 + Bytes({0x67, 0x42, 0, 0x0B});
  const std::string pps = kSC4 + Bytes({0x68, 0xCE});
  const std::string sei = kSC4 + Bytes({0x06, 5, 1, 0x80});
  const std::string aud = kSC4 + Bytes({0x09, 0x10});
  struct Case {
    const char* name;
    std::string data;
    std::vector<uint64_t> pictures;  // the picture time of every record, the end record last
  };
  const std::vector<Case> cases = {
      {"parameter sets and SEI before every key picture", sps + pps + sei + idr0 + p0 + p0 + sps + pps + sei + idr0,
       {0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 4}},
      {"two slices per picture", idr0 + idr1 + p0 + p1 + p0 + p1, {0, 0, 1, 1, 2, 2, 3}},
      {"a delimiter before every picture", aud + idr0 + aud + p0 + aud + p0, {0, 0, 1, 1, 2, 2, 3}},
      // A unit between two slices of one picture continues it; SEI at the end follows the last.
      {"units between slices and after the last", idr0 + sei + idr1 + p0 + sei, {0, 0, 0, 1, 2, 2}},
      {"a stream starting inside a picture", p1 + p0 + p1, {0, 0, 0, 1}},
  };
  // The last case shows that a slice with first_mb_in_slice 1 at the very start does not open a
  // picture: p1, p0 and p1 all get 0 and the end record gets 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t bufferSize : {7, 128 * 1024}) {
      auto records = ScanBytes(c.data, [&](auto& reader, auto& sink) { ScanH264Frames(reader, 25, sink); },
                               bufferSize);
      std::vector<uint64_t> pictures;
      for (const SIndexRecord& r : records) pictures.push_back(r.uiTimestamp / 40000);
      EXPECT_EQ(pictures, c.pictures) << "buffer " << bufferSize;
      ASSERT_FALSE(records.empty());
      EXPECT_EQ(records.back().iType, irtEnd);
      EXPECT_EQ(records.back().uiOffset, c.data.size());
    }
  }
}

// With no start code, all bytes form one record, and the end time is 0 because no picture began.
TEST(H264Scanner, StreamsWithoutStartCodesOrData) {
  EXPECT_EQ(ScanBytes("", [](auto& r, auto& s) { ScanH264Frames(r, 25, s); }),
            (std::vector<SIndexRecord>{Rec(8, 0, 0, 0)}));
  EXPECT_EQ(ScanBytes("xyz", [](auto& r, auto& s) { ScanH264Frames(r, 25, s); }),
            (std::vector<SIndexRecord>{Rec(1, 0, 3, 0), Rec(8, 3, 0, 0)}));
  // A stream that is nothing but a start code: one record that holds no picture.
  EXPECT_EQ(ScanBytes(kSC4, [](auto& r, auto& s) { ScanH264Frames(r, 25, s); }),
            (std::vector<SIndexRecord>{Rec(1, 0, 4, 0), Rec(8, 4, 0, 0)}));
}

// The metadata tag and the two codec configuration tags (second data byte 0) produce no record, so
// a stream of only these yields just the end record. After the first other media tag, a script tag
// is indexed too, as type 0. Times are milliseconds times 1000, and the end record takes the last
// tag's time.
TEST(FlvScanner, IndexStartsAtTheFirstMediaTag) {
  const std::string meta = FlvTag(18, 0, Bytes({2, 0, 10}) + "onMetaData");
  const std::string videoConfig = FlvTag(9, 0, Bytes({0x17, 0, 0, 0, 0, 1, 2}));
  const std::string audioConfig = FlvTag(8, 0, Bytes({0xAF, 0, 0x11}));
  const std::string video = FlvTag(9, 40, Bytes({0x17, 1, 0, 0, 0, 9, 9, 9}));
  const std::string audio = FlvTag(8, 0x01000023, Bytes({0xAF, 1, 7}));  // extended time stamp byte
  const std::string late = FlvTag(18, 50, Bytes({2, 0, 1, 'x'}));        // after the first media tag: indexed
  const std::string header = kFlvHeader + meta + videoConfig + audioConfig;

  EXPECT_EQ(ScanBytes(header, [](auto& r, auto& s) { ScanFlvTags(r, s); }),
            (std::vector<SIndexRecord>{Rec(8, header.size(), 0, 0)}));

  const std::string file = header + video + audio + late;
  uint64_t at = header.size();
  const std::vector<SIndexRecord> expected = {
      Rec(1, at, static_cast<uint32_t>(video.size()), 40000),
      Rec(2, at + video.size(), static_cast<uint32_t>(audio.size()), 0x01000023ull * 1000),
      Rec(0, at + video.size() + audio.size(), static_cast<uint32_t>(late.size()), 50000),
      Rec(8, file.size(), 0, 50000),
  };
  EXPECT_EQ(ScanBytes(file, [](auto& r, auto& s) { ScanFlvTags(r, s); }, 16), expected);
}

TEST(AdtsScanner, RecordsFramesAndSkipsReservedRates) {
  // Reserved sampling index 13 first: time stamp 0 and no period until 48 kHz appears.
  const std::string file = AdtsFrame(13, 20) + AdtsFrame(3, 30) + AdtsFrame(3, 9) + AdtsFrame(4, 7);
  // One AAC frame of 1024 samples at 48 kHz in µs, truncated to 21333.
  const uint64_t period = 1024000000ull / 48000;
  // The reserved-rate frame gets time 0 and adds nothing. Each later frame adds the 48 kHz period,
  // the 44.1 kHz (index 4) frame included, so the end lands at three periods.
  const std::vector<SIndexRecord> expected = {
      Rec(2, 0, 20, 0), Rec(2, 20, 30, 0), Rec(2, 50, 9, period), Rec(2, 59, 7, 2 * period), Rec(8, 66, 0, 3 * period),
  };
  EXPECT_EQ(ScanBytes(file, [](auto& r, auto& s) { ScanAdtsFrames(r, s); }, 8), expected);
  // A frame shorter than its own header is damage: the scan ends before it.
  const std::string damaged = AdtsFrame(3, 10) + AdtsFrame(3, 3) + AdtsFrame(3, 10);
  // The 3-byte frame stops the scan at offset 10, after one frame's period.
  EXPECT_EQ(ScanBytes(damaged, [](auto& r, auto& s) { ScanAdtsFrames(r, s); }),
            (std::vector<SIndexRecord>{Rec(2, 0, 10, 0), Rec(8, 10, 0, period)}));
}

TEST(StreamHeaderScanners, H264TakesTheFirstSpsAndItsPps) {
  struct Case {
    const char* name;
    std::string data;
    bool found;
    std::string header;
  };
  const std::string sps = Bytes({0x67, 0x42, 0xC0, 0x1E});
  const std::string pps = Bytes({0x68, 0xCE, 0x0F});
  // The header is rewritten with four-byte start codes and keeps only the first SPS and a PPS
  // found before the first slice; an SEI between them is dropped. The SPS may take at most 100
  // bytes (4 + 96 found, 4 + 97 not), and an SPS with no start code after it has no known end.
  const Case cases[] = {
      {"four-byte codes", kSC4 + sps + kSC4 + pps + kSC4 + Bytes({0x65, 1}), true, kSC4 + sps + kSC4 + pps},
      {"three-byte codes after the sps", kSC4 + sps + kSC3 + Bytes({6, 5}) + kSC3 + pps + kSC3 + Bytes({0x65, 1}), true,
       kSC4 + sps + kSC4 + pps},
      {"an sei first", kSC4 + Bytes({6, 1, 2}) + kSC4 + sps + kSC4 + pps + kSC4, true, kSC4 + sps + kSC4 + pps},
      {"no pps before the slice", kSC4 + sps + kSC4 + Bytes({0x65, 1}) + kSC4 + pps + kSC4, true, kSC4 + sps},
      {"no sps", kSC4 + pps + kSC4 + Bytes({0x65, 1}), false, ""},
      {"sps of 101 bytes", kSC4 + sps + std::string(97, '\x11') + kSC4 + pps + kSC4, false, ""},
      {"sps of 100 bytes", kSC4 + sps + std::string(96, '\x11') + kSC4 + pps + kSC4, true,
       kSC4 + sps + std::string(96, '\x11') + kSC4 + pps},
      {"sps without a following start code", kSC4 + sps, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t bufferSize : {7, 128 * 1024}) {
      auto* connection = new MemoryConnection(c.data.data(), c.data.size());
      CBufferedConnectionReader reader(connection, bufferSize);
      std::string header;
      EXPECT_EQ(ScanH264StreamHeader(reader, header), c.found);
      if (c.found) {
        EXPECT_EQ(header, c.header);
      }
    }
  }
}

TEST(StreamHeaderScanners, FlvTakesTheTagsBeforeTheFirstMediaTag) {
  const std::string meta = FlvTag(18, 0, Bytes({2, 0, 10}) + "onMetaData");
  const std::string config = FlvTag(9, 0, Bytes({0x17, 0, 0, 0, 0, 1}));
  const std::string frame = FlvTag(9, 40, Bytes({0x17, 1, 0, 0, 0, 9}));
  auto scan = [](const std::string& data, std::string& header) {
    auto* connection = new MemoryConnection(data.data(), data.size());
    CBufferedConnectionReader reader(connection, 32);
    return ScanFlvStreamHeader(reader, header);
  };
  // The same string is reused across calls; the second expectation requires each scan to replace
  // header rather than append to it.
  std::string header;
  ASSERT_TRUE(scan(kFlvHeader + meta + config + frame + config, header));
  EXPECT_EQ(header, kFlvHeader + meta + config);
  ASSERT_TRUE(scan(kFlvHeader, header));
  EXPECT_EQ(header, kFlvHeader);
  // A 12-byte FLV header, missing part of its first previous-tag size, is not accepted.
  EXPECT_FALSE(scan(kFlvHeader.substr(0, 12), header));
}
