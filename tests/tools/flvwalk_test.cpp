// The H.264 walk of the FLV export and the FLV tag copy of section extraction on small
// hand-made streams, each showing one rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/bufferedreader.h"
#include "app/recording/connection.h"
#include "app/tools/flvexport.h"
#include "app/tools/sectionextraction.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"
#include "foundation/threads.h"
#include "common/memorywriter.h"

namespace {

using testsupport::CMemoryWriter;

// Reads `bytes` bytes from `at` on as one big-endian number, e.g. 0x00 0x01 0x02 read with bytes 3
// gives 258. It does no bounds check, so callers must keep at + bytes within s.
uint32_t BigEndian(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(s[at + i]);
  return v;
}

// One tag as read back from the export. The timestamp joins the three low bytes with the extended
// high byte, and flags and packetType are the first two data bytes.
struct STag {
  uint32_t timestamp;
  uint8_t flags;                    // 0x17 key frame, 0x27 inter frame
  uint8_t packetType;               // 0 sequence header, 1 NAL units
  std::vector<std::string> units;   // the units of a picture tag
};

// Feeds the stream through an in-memory connection and a buffered reader of bufferSize bytes, so
// small sizes make the walk refill in the middle of a unit or a start code. Returns the bytes
// written.
std::string Export(const std::string& stream, int32_t frameRate, int32_t bufferSize = 64) {
  CStickyRef<AutoDeleteThreadObjectImpl<CMemoryConnection>> connection(
      new AutoDeleteThreadObjectImpl<CMemoryConnection>(stream.data(), stream.size()));
  CBufferedConnectionReader reader(connection.Get(), bufferSize);
  CMemoryWriter out;
  // Success is expected for every input here, including walks cut short by the size limits.
  EXPECT_TRUE(WriteFlvFromH264(reader, frameRate, out));
  return out.m_data;
}

// Checks the fixed 13-byte file header, then walks the tags. Each tag is an 11-byte header, `size`
// data bytes and a 4-byte trailer that must equal size + 11. Only picture tags (packetType 1) are
// split into their length-prefixed units.
std::vector<STag> Tags(const std::string& flv) {
  std::vector<STag> tags;
  EXPECT_EQ(flv.substr(0, 13), std::string("FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x00", 13));
  size_t at = 13;
  while (at + 11 <= flv.size()) {
    const uint32_t size = BigEndian(flv, at + 1, 3);
    // Bytes 4 to 6 give the low 24 bits and byte 7 the top 8. For example, 00 00 28 followed by 01
    // gives 0x01000028.
    STag tag{BigEndian(flv, at + 4, 3) | (uint32_t(uint8_t(flv[at + 7])) << 24), uint8_t(flv[at + 11]),
             uint8_t(flv[at + 12]), {}};
    EXPECT_EQ(BigEndian(flv, at + 11 + size, 4), size + 11);
    if (tag.packetType == 1) {
      // at + 16 skips the 11-byte tag header and the first five data bytes, which come before the
      // units.
      for (size_t u = at + 16; u < at + 11 + size;) {
        const uint32_t length = BigEndian(flv, u, 4);
        tag.units.push_back(flv.substr(u + 4, length));
        u += 4 + length;
      }
    }
    tags.push_back(tag);
    // A tag with 9 data bytes moves `at` by 11 + 9 + 4 = 24.
    at += 11 + size + 4;
  }
  // Ending exactly at the file size shows that no partial tag is left at the end.
  EXPECT_EQ(at, flv.size());
  return tags;
}

const std::string kSps("\x67\x42\xC0\x1E\xDA\x02", 6);
const std::string kPps("\x68\xCE\x0F\xC8", 4);
const std::string kSei("\x06\x05\x01\xAA\x80", 5);
const std::string kIdr("\x65\x88\x84\x21", 4);       // first_mb_in_slice 0
const std::string kIdrPart("\x65\x40\x11\x22", 4);   // a further slice of the same picture
const std::string kP("\x41\x9A\x02\x03", 4);
const std::string kP2("\x41\x9B\x05", 3);

// Both start code forms must split units. The cases mix them.
std::string Short() { return std::string("\x00\x00\x01", 3); }
std::string Four() { return std::string("\x00\x00\x00\x01", 4); }

TEST(FlvWalk, PicturesAfterTheSequenceHeader) {
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::vector<std::string>> pictures;  // expected units per picture tag
    std::vector<uint8_t> flags;
  };
  const Case cases[] = {
      {"units before the parameter sets are dropped", Four() + kP + Four() + kSps + Four() + kPps + Four() + kIdr + Four() + kP,
       {{kIdr}, {kP}}, {0x17, 0x27}},
      {"SEI travels with its picture (three-byte codes)", Four() + kSps + Four() + kPps + Short() + kSei + Short() + kIdr +
                                                               Four() + kP,
       {{kSei, kIdr}, {kP}}, {0x17, 0x27}},
      {"slices of one picture share a tag", Four() + kSps + Four() + kPps + Four() + kIdr + Short() + kIdrPart + Four() + kP +
                                                 Four() + kP2,
       {{kIdr, kIdrPart}, {kP}, {kP2}}, {0x17, 0x27, 0x27}},
      {"repeated parameter sets: one sequence header, the PPS goes with its picture",
       Four() + kSps + Four() + kPps + Four() + kIdr + Four() + kP + Four() + kSps + Four() + kPps + Four() + kIdr,
       {{kIdr}, {kP}, {kPps, kIdr}}, {0x17, 0x27, 0x17}},
      {"a PPS before any SPS waits for the next pair", Four() + kPps + Four() + kSps + Four() + kP + Four() + kPps + Four() +
                                                           kIdr,
       {{kIdr}}, {0x17}},
      {"trailing zeros belong to no unit", Four() + kSps + std::string(3, '\0') + Four() + kPps + Four() + kIdr +
                                                std::string(2, '\0') + Four() + kP,
       {{kIdr}, {kP}}, {0x17, 0x27}},
      {"units after the last slice show nothing", Four() + kSps + Four() + kPps + Four() + kIdr + Four() + kSei,
       {{kIdr}}, {0x17}},
      {"no parameter sets, no pictures", Four() + kIdr + Four() + kP, {}, {}},
  };
  for (const Case& c : cases) {
    // With 16- and 64-byte buffers, start codes and units cross refill boundaries. With 4096 bytes
    // each stream fits in one fill.
    for (int32_t buffer : {16, 64, 4096}) {  // start codes straddling refills
      SCOPED_TRACE(testing::Message() << c.what << ", buffer " << buffer);
      const std::vector<STag> tags = Tags(Export(c.stream, 25, buffer));
      if (c.pictures.empty()) {
        EXPECT_TRUE(tags.empty());
        continue;
      }
      // One sequence-header tag comes first, then one tag per expected picture.
      ASSERT_EQ(tags.size(), c.pictures.size() + 1);
      EXPECT_EQ(tags[0].packetType, 0);
      EXPECT_EQ(tags[0].timestamp, 0u);
      for (size_t k = 0; k < c.pictures.size(); ++k) {
        EXPECT_EQ(tags[k + 1].packetType, 1);
        EXPECT_EQ(tags[k + 1].units, c.pictures[k]) << k;
        EXPECT_EQ(tags[k + 1].flags, c.flags[k]) << k;
        // At 25 frames per second each picture advances 40 ms from the header at 0. The third
        // picture therefore lands at 120.
        EXPECT_EQ(tags[k + 1].timestamp, 40u * (k + 1));
      }
    }
  }
}

TEST(FlvWalk, ChangedParameterSetsGetANewSequenceHeader) {
  // A second stream joined on: other parameter sets. Repeating the same ones changes nothing.
  const std::string sps2("\x67\x4D\x40\x1F\xEC\x05", 6);
  const std::string pps2("\x68\xEB\xEC\xB2", 4);
  // Order of units: first pair, IDR, P, the same pair again, IDR, the new pair, IDR, P. Only the
  // new pair adds a header, giving the tag types below.
  const std::string stream = Four() + kSps + Four() + kPps + Four() + kIdr + Four() + kP + Four() + kSps + Four() + kPps +
                             Four() + kIdr + Four() + sps2 + Four() + pps2 + Four() + kIdr + Four() + kP;
  for (int32_t buffer : {16, 4096}) {
    const std::string flv = Export(stream, 25, buffer);
    const std::vector<STag> tags = Tags(flv);
    ASSERT_EQ(tags.size(), 7u);
    const std::vector<uint8_t> types = {0, 1, 1, 1, 0, 1, 1};
    for (size_t k = 0; k < tags.size(); ++k) EXPECT_EQ(tags[k].packetType, types[k]) << k;
    // The new header holds the new sets and comes before the first picture that uses them;
    // that picture also carries them itself.
    EXPECT_EQ(tags[4].timestamp, 120u);
    // Searching the whole file shows the header holds the new sets, whatever the tag boundaries.
    EXPECT_NE(flv.find(std::string("\x01\x4D\x40\x1F\xFF\xE1\x00\x06", 8) + sps2 + std::string("\x01\x00\x04", 3) + pps2),
              std::string::npos);
    EXPECT_EQ(tags[5].units, (std::vector<std::string>{sps2, pps2, kIdr}));
    EXPECT_EQ(tags[5].timestamp, 160u);
    EXPECT_EQ(tags[6].units, std::vector<std::string>{kP});
  }
}

TEST(FlvWalk, SequenceHeaderHoldsTheDecoderConfiguration) {
  const std::string flv = Export(Four() + kSps + Four() + kPps + Four() + kIdr, 25);
  const std::vector<STag> tags = Tags(flv);
  ASSERT_EQ(tags.size(), 2u);
  // The record starts after the 13-byte file header, the 11-byte tag header and five video bytes.
  // Its length is 11 fixed bytes plus both sets: 11 + 6 + 4 = 21.
  const std::string record = flv.substr(13 + 11 + 5, 11 + kSps.size() + kPps.size());
  const std::string expected = std::string("\x01\x42\xC0\x1E\xFF\xE1\x00\x06", 8) + kSps + std::string("\x01\x00\x04", 3) + kPps;
  EXPECT_TRUE(record == expected);
  EXPECT_EQ(flv.substr(13, 11), std::string("\x09\x00\x00\x1A\x00\x00\x00\x00\x00\x00\x00", 11));  // 5 + 21 bytes
}

TEST(FlvWalk, FrameDurationsAndLimits) {
  const std::string stream = Four() + kSps + Four() + kPps + Four() + kIdr + Four() + kP + Four() + kP2;
  // The expected steps match 1000 divided by the rate and truncated: 30 gives 33, 1000 gives 1,
  // and 2000 gives 0, so every picture sits at 0. A rate of zero or below falls back to 40.
  for (const auto& [rate, step] : {std::pair{30, 33u}, std::pair{0, 40u}, std::pair{-1, 40u}, std::pair{1000, 1u},
                                   std::pair{2000, 0u}}) {
    const std::vector<STag> tags = Tags(Export(stream, rate));
    ASSERT_EQ(tags.size(), 4u);
    for (size_t k = 1; k < 4; ++k) EXPECT_EQ(tags[k].timestamp, step * k) << rate;
  }
  // A parameter set over 256 bytes ends the walk: the file stays a valid empty FLV.
  const std::string bigSps = kSps + std::string(260, '\x11');
  EXPECT_TRUE(Tags(Export(Four() + bigSps + Four() + kPps + Four() + kIdr, 25)).empty());
  // 6 + 250 = 256 bytes, exactly at the limit, so the header and one picture are still written.
  const std::string sps256 = kSps + std::string(250, '\x11');
  EXPECT_EQ(Tags(Export(Four() + sps256 + Four() + kPps + Four() + kIdr, 25)).size(), 2u);
  // A unit over 1,000,000 bytes ends the walk after what came before.
  const std::string huge = std::string("\x41\x9A", 2) + std::string(1000001, '\x22');
  const std::vector<STag> tags = Tags(Export(Four() + kSps + Four() + kPps + Four() + kIdr + Four() + huge + Four() + kP, 25));
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[1].units, std::vector<std::string>{kIdr});
}

// ---------------------------------------------------------------------------------------
// FLV tag copy

std::string FlvTag(uint8_t type, uint32_t timestamp, const std::string& data) {
  // Builds the 11-byte header: type, 24-bit big-endian size, low 24 timestamp bits, the high byte
  // at index 7, and zero stream id bytes. It then appends the data and the 4-byte
  // previous-tag-size of data size + 11.
  std::string t(11, '\0');
  t[0] = char(type);
  t[1] = char(data.size() >> 16);
  t[2] = char(data.size() >> 8);
  t[3] = char(data.size());
  t[4] = char(timestamp >> 16);
  t[5] = char(timestamp >> 8);
  t[6] = char(timestamp);
  // Bits 24 to 31 go last, so 0x01000100 is stored as 00 01 00 followed by 01.
  t[7] = char(timestamp >> 24);
  t += data;
  const uint32_t previous = uint32_t(data.size()) + 11;
  t += std::string{char(previous >> 24), char(previous >> 16), char(previous >> 8), char(previous)};
  return t;
}

TEST(CopyFlvTags, RebasesScrambledTagsFromAnyOffset) {
  const std::string key = "k\xC3\xA9y";  // 4 bytes
  const std::string lead(7, 'x');        // the tags start at offset 7 (key position 3)
  const std::string plainTags = FlvTag(9, 0x01000100, "\x17\x01video") + FlvTag(8, 0x010000F0, "\xAF\x01" "audio") +
                                FlvTag(9, 0x01000128, "\x27\x01more");
  // A fourth tag follows the three, so a count of 3 must stop before it and a count of 5 runs past
  // the end of the file.
  std::string stored = lead + plainTags + FlvTag(9, 0x01000200, "rest");
  // The key repeats from file offset 0, so the byte at offset 7 pairs with key position 7 % 4 = 3.
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = char(stored[i] ^ key[i % key.size()]);
  char path[] = "/tmp/quillon-flvtags-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, stored.data(), stored.size()), ssize_t(stored.size()));
  close(fd);

  CFileAccess media;
  ASSERT_TRUE(media.Open(UTF8ToWide(path), efomRead, true));
  // The file is positioned at the tags, and the same offset is passed so that unscrambling starts
  // at the right key position.
  ASSERT_TRUE(media.SetPosition(7));
  CMemoryWriter out;
  ASSERT_TRUE(CopyFlvTags(media, 7, out, 3, key));
  // Times from 0; the audio tag stamped before the first copied tag starts at 0 as well; the
  // high timestamp byte takes part in the rebasing.
  const std::string expected =
      FlvTag(9, 0, "\x17\x01video") + FlvTag(8, 0, "\xAF\x01" "audio") + FlvTag(9, 0x28, "\x27\x01more");
  EXPECT_TRUE(out.m_data == expected);

  // Asking for more tags than the file holds fails (the tags before stay written).
  ASSERT_TRUE(media.SetPosition(7));
  CMemoryWriter longer;
  // Only four tags follow offset 7, so asking for five fails.
  EXPECT_FALSE(CopyFlvTags(media, 7, longer, 5, key));
  // A count of zero succeeds even right after the failed call and without a fresh SetPosition.
  EXPECT_TRUE(CopyFlvTags(media, 7, longer, 0, key));
  unlink(path);
}

TEST(CopyMediaBytes, UnscramblesFromTheStartOffsetAndFailsShort) {
  const std::string key = "0123456789";
  std::string plain;
  // Each byte is i * 7 + 3 truncated to a char, so the plain bytes vary across the 300,000 and
  // never line up with the 10-byte key.
  for (int i = 0; i < 300000; ++i) plain += char(i * 7 + 3);
  std::string stored = plain;
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = char(stored[i] ^ key[i % key.size()]);
  char path[] = "/tmp/quillon-copybytes-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_EQ(write(fd, stored.data(), stored.size()), ssize_t(stored.size()));
  close(fd);
  CFileAccess media;
  ASSERT_TRUE(media.Open(UTF8ToWide(path), efomRead, true));
  // The cases are the file start, offset 13 (key position 13 % 10 = 3), the single last byte, and
  // a count of zero, which yields an empty output.
  for (const auto& [from, count] : {std::pair{0, 10}, std::pair{13, 290000}, std::pair{299999, 1}, std::pair{5, 0}}) {
    ASSERT_TRUE(media.SetPosition(from));
    CMemoryWriter out;
    EXPECT_TRUE(CopyMediaBytes(media, uint64_t(from), out, count, key)) << from;
    EXPECT_TRUE(out.m_data == plain.substr(size_t(from), size_t(count))) << from;
  }
  ASSERT_TRUE(media.SetPosition(299000));
  CMemoryWriter past;
  // 299,000 + 2,000 = 301,000, which is 1,000 bytes past the 300,000-byte file.
  EXPECT_FALSE(CopyMediaBytes(media, 299000, past, 2000, key));  // the file ends first
  CMemoryWriter negative;
  // A negative count is refused.
  EXPECT_FALSE(CopyMediaBytes(media, 0, negative, -1, key));
  unlink(path);
}

}  // namespace
