// SHA-256 against the FIPS 180 examples, the JSON reader of manifests, key fingerprints, and
// the damage report on small hand-made recordings (one defect each).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "app/recording/indexfile.h"
#include "app/tools/damagereport.h"
#include "app/tools/integrity.h"
#include "app/tools/json.h"
#include "app/tools/manifest.h"
#include "app/crypto/sha256.h"
#include "foundation/textutil.h"

namespace fs = std::filesystem;

namespace {

// ---- SHA-256 ----

struct SVector {
  // The text to hash is a std::string so the million-byte message and the padding-edge messages
  // can be built instead of spelled out.
  std::string message;
  // Lowercase hex, compared directly with what Sha256Hex returns, so that helper must give
  // lowercase.
  const char* digest;
};

// Returned by value on each call; ResultIsFinal takes element 0, the empty message, as the digest
// a Reset context must give.
std::vector<SVector> FipsVectors() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the padding fits, just does not fit, and needs a block of its own.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
}

// Every test runs with the processor's SHA instructions (where it has them) and with the
// portable rounds.
class Sha256 : public ::testing::TestWithParam<bool> {
 protected:
  // SetHardwareRounds returns the setting it replaced; it is kept so TearDown can restore it and
  // later tests see the process-wide choice unchanged.
  void SetUp() override { m_bPrevious = CSha256Context::SetHardwareRounds(GetParam()); }
  void TearDown() override { CSha256Context::SetHardwareRounds(m_bPrevious); }

 private:
  bool m_bPrevious = false;
};

// Names the two instances Hardware and Portable; the parameter goes straight to SetHardwareRounds
// in SetUp.
INSTANTIATE_TEST_SUITE_P(Rounds, Sha256, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Hardware" : "Portable"; });

TEST_P(Sha256, MatchesTheFipsExamples) {
  // On failure only the size is printed, since the messages run up to a million bytes.
  for (const SVector& v : FipsVectors()) EXPECT_EQ(Sha256Hex(v.message), v.digest) << v.message.size() << " bytes";
}

TEST_P(Sha256, InputInPiecesGivesTheSameDigest) {
  // Every split point of a 200-byte message, then single bytes: block boundaries inside and
  // across Input calls.
  std::string message;
  // char(i * 7 + 3) wraps past 127, so the message also holds bytes with the high bit set; i = 40
  // gives 283, kept as 27.
  for (int i = 0; i < 200; ++i) message += char(i * 7 + 3);
  const std::string whole = Sha256Hex(message);
  // split runs from 0 to 200 inclusive, 201 cases, so at each end one of the two Input calls is
  // empty.
  for (size_t split = 0; split <= message.size(); ++split) {
    CSha256Context context;
    context.Input(message.data(), split);
    context.Input(message.data() + split, message.size() - split);
    // ASSERT ends the test at the first bad split instead of logging up to 200 failures.
    ASSERT_EQ(HexText(context.Result()), whole) << "split at " << split;
  }
  CSha256Context bytes;
  // One byte per call puts every block boundary between calls.
  for (char c : message) bytes.Input(&c, 1);
  EXPECT_EQ(HexText(bytes.Result()), whole);
}

TEST_P(Sha256, ResultIsFinal) {
  CSha256Context context;
  context.Input("abc", 3);
  const auto first = context.Result();
  context.Input("more", 4);  // ignored after Result
  EXPECT_EQ(context.Result(), first);
  // After Reset the context hashes from scratch, so with no further Input it gives the
  // empty-message digest.
  context.Reset();
  EXPECT_EQ(HexText(context.Result()), FipsVectors()[0].digest);
}

TEST(KeyFingerprint, IsTheDigestOfTheKeyBytes) {
  const std::string key(64, '0');
  // The fingerprint hashes the 32 bytes that the 64 hex digits decode to, not the 64 characters of
  // text.
  EXPECT_EQ(KeyFingerprint(key), "SHA256:" + Sha256Hex(std::string(32, '\0')));
  // Upper and lower case digits name the same key.
  EXPECT_EQ(KeyFingerprint("31874DC4C2C51BB3FF2214E93A3751ED245838EF007CF53AB1EE580DAF6FA991"),
            KeyFingerprint("31874dc4c2c51bb3ff2214e93a3751ed245838ef007cf53ab1ee580daf6fa991"));
  // Too few digits and a non-hex digit both give an empty string.
  EXPECT_EQ(KeyFingerprint("12"), "");
  EXPECT_EQ(KeyFingerprint(std::string(63, '0') + "g"), "");
}

// ---- JSON ----

TEST(Json, ReadsWhatTheManifestWriterWrites) {
  // Holds each thing JsonString must escape (quote, backslash, tab, newline, a control byte) plus
  // multi-byte UTF-8 that must come back unchanged.
  const std::string tricky = "quote \" backslash \\ tab \t newline \n \x01 Schl\xC3\xBCssel";
  // n is the largest uint64_t, so Unsigned must read it exactly, with no loss of precision.
  const std::string text = "{\"a\": " + JsonString(tricky) +
                           ", \"n\": 18446744073709551615, \"neg\": -5, \"list\": [1, \"x\", true, null, {}],"
                           " \"nested\": {\"b\": false}}";
  SJsonValue v;
  std::string error;
  ASSERT_TRUE(ParseJson(text, v, error)) << error;
  EXPECT_EQ(v.String("a"), tricky);
  uint64_t n = 0;
  EXPECT_TRUE(v.Unsigned("n", n));
  EXPECT_EQ(n, 18446744073709551615ull);
  int64_t neg = 0;
  EXPECT_TRUE(v.Signed("neg", neg));
  EXPECT_EQ(neg, -5);
  // Unsigned refuses a negative value instead of wrapping it into the output.
  EXPECT_FALSE(v.Unsigned("neg", n));
  ASSERT_NE(v.Find("list"), nullptr);
  // The array keeps all five items whatever their kind, the empty object included.
  EXPECT_EQ(v.Find("list")->vItems.size(), 5u);
  ASSERT_NE(v.Find("nested"), nullptr);
  EXPECT_FALSE(v.Find("nested")->Find("b")->bValue);
}

TEST(Json, RefusesBrokenText) {
  // Each text breaks one rule: missing colon, trailing comma, missing comma, unterminated string,
  // short or unknown escape, truncated literal, text after the value, a raw control character.
  const char* const kBroken[] = {
      "",      "{",          "{\"a\" 1}",     "{\"a\": 1,}", "[1 2]",     "\"open",
      "tru",   "{\"a\": -}", "\"\\u12\"",     "\"\\q\"",     "{} extra", "\"ctl\x01\"",
  };
  for (const char* text : kBroken) {
    SJsonValue v;
    std::string error;
    EXPECT_FALSE(ParseJson(text, v, error)) << text;
  }
  // Nesting deeper than the reader allows is refused instead of exhausting the stack.
  SJsonValue v;
  std::string error;
  EXPECT_FALSE(ParseJson(std::string(100000, '['), v, error));
  // An escaped surrogate pair must join into one four-byte UTF-8 sequence.
  EXPECT_TRUE(ParseJson("\"\\ud83d\\ude00\"", v, error));
  EXPECT_EQ(v.sText, "\xF0\x9F\x98\x80");
}

// ---- damage report on hand-made recordings ----

// A small H.264-like stream: SPS, PPS, then pictures, each behind 00 00 00 01. The payload
// bytes are never 0 or 1, so no start code appears inside a unit.
std::string Unit(uint8_t header, size_t size) {
  // Four start-code bytes, then the header byte; the header counts toward size, so the unit is
  // size + 4 bytes long.
  std::string u = std::string("\0\0\0\1", 4) + char(header);
  // 0x40 + i % 50 stays within 0x40..0x71, never 0 or 1.
  for (size_t i = 1; i < size; ++i) u += char(0x40 + i % 50);
  return u;
}

// A recording built in memory: media bytes, the index records to encode, and any trailing bytes
// that make the index end mid-record.
struct SHandMade {
  std::string media;
  std::vector<SIndexRecord> records;  // written as .mif version 1
  std::string strayIndexBytes;        // appended to the index
};

SHandMade IntactStream() {
  SHandMade r;
  // The two leading units take 16 + 10 = 26 bytes, so the first picture starts at offset 26 and
  // its header byte sits at 30.
  r.media = Unit(0x67, 12) + Unit(0x68, 6);
  // The first record sets only type, version and offset 0, covering the parameter sets ahead of
  // the pictures.
  SIndexRecord first;
  first.iType = irtVideo;
  first.uiVersion = 1;
  first.uiOffset = 0;
  r.records.push_back(first);
  for (int i = 0; i < 6; ++i) {
    SIndexRecord rec;
    rec.iType = irtVideo;
    rec.uiVersion = 1;
    rec.uiOffset = r.media.size();
    // Time stamps step by 40000 per picture; the damage cases' expected texts read them as
    // microseconds, 40 ms apiece.
    rec.uiTimestamp = uint64_t(i + 1) * 40000;
    // The first picture gets a different header byte from the five after it.
    r.media += Unit(i == 0 ? 0x65 : 0x41, 100);
    // Each Unit(..., 100) is 104 bytes, so offsets run 26, 130, 234, 338, 442, 546 and the media
    // ends at 650.
    rec.uiSize = 104;
    r.records.push_back(rec);
  }
  SIndexRecord end;
  end.iType = irtEnd;
  end.uiVersion = 1;
  // The end record points at the media's end, 650, and repeats the last time stamp, 240000.
  end.uiOffset = r.media.size();
  end.uiTimestamp = r.records.back().uiTimestamp;
  r.records.push_back(end);
  return r;
}

class CTempRecording {
 public:
  CTempRecording() {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/quillon-damage-XXXXXX";
    m_dir = mkdtemp(pattern);
  }
  // Removes every file Write made, so each case starts from an empty folder.
  ~CTempRecording() { fs::remove_all(m_dir); }
  std::string Write(const SHandMade& r, bool withDescription = true, bool withSignature = true) {
    // All files of the set share one base name and differ only by extension.
    const std::string base = m_dir + "/10_00_00_2001_1";
    std::ofstream(base + ".h264", std::ios::binary) << r.media;
    // A 4-byte index header whose first byte is 1, matching the version-1 records encoded after
    // it.
    std::string index(4, '\0');
    index[0] = 1;
    for (const SIndexRecord& rec : r.records) {
      uint8_t bytes[kMaxIndexRecordSize];
      // EncodeIndexRecord returns how many of the kMaxIndexRecordSize bytes it filled; only those
      // are appended.
      index.append(reinterpret_cast<char*>(bytes), EncodeIndexRecord(rec, bytes));
    }
    // strayIndexBytes go after the last whole record, so a non-empty value leaves the index ending
    // inside a record.
    std::ofstream(base + ".mif", std::ios::binary) << index << r.strayIndexBytes;
    if (withDescription)
      std::ofstream(base + ".mfd", std::ios::binary)
          << "<?xml version=\"1.0\"?><kov:MediaFileDescription xmlns:kov=\"urn:quillon:kov\">"
             "<kov:DeviceID>2001</kov:DeviceID><kov:StartingTime>2026/03/15 10:00:00</kov:StartingTime>"
             "<kov:MediaFileType>Video File</kov:MediaFileType></kov:MediaFileDescription>";
    // This content does not verify; the integrity test expects a rejected verdict from it.
    if (withSignature) std::ofstream(base + ".sig", std::ios::binary) << "1:2";
    return base + ".h264";
  }

 private:
  std::string m_dir;
};

// One kind of damage applied to an intact stream, the defect kind it must cause, and words the
// text report must contain.
struct SDamageCase {
  const char* name;
  void (*damage)(SHandMade&);
  EDamageKind expected;  // the one defect the case must show
  const char* words;     // the report names it with these words
};

// Worked numbers: in the backwards case record 2 gets offset 338 and record 4 gets 130; record 3
// moved to 1160000 then record 4 at 160000 goes back 1.000 s; truncation leaves the last picture,
// which needs bytes 546 to 650, at 620, 30 short.
const SDamageCase kDamageCases[] = {
    {"record past the end", [](SHandMade& r) { r.records[3].uiOffset = r.media.size() + 500; }, edkRecordPastEnd,
     "past the end of the media"},
    {"records go backwards",
     [](SHandMade& r) { std::swap(r.records[2].uiOffset, r.records[4].uiOffset); }, edkRecordGoesBackwards,
     "before record"},
    {"time stamp jump", [](SHandMade& r) {
       // Records 4 onward move by 1.5 s, so only the step from record 3 (120000) to record 4
       // (1660000) jumps, by 1540000, shown as 1.540 s.
       for (size_t i = 4; i < r.records.size(); ++i) r.records[i].uiTimestamp += 1500000;
     }, edkTimeJump, "jumps forward by 1.540 s between index records 3 and 4"},
    {"time stamp goes back a second", [](SHandMade& r) { r.records[3].uiTimestamp += 1040000; }, edkTimeJump,
     "jumps back by 1.000 s"},
    {"truncated last frame", [](SHandMade& r) { r.media.resize(r.media.size() - 30); }, edkTruncatedLastFrame,
     "30 bytes missing"},
    {"index ends inside a record", [](SHandMade& r) { r.strayIndexBytes = "abc"; }, edkIndexPartialRecord,
     "3 stray bytes"},
    {"no sequence parameter set", [](SHandMade& r) { r.media[4] = 0x06; }, edkMissingParameterSets,
     "no sequence parameter set before the first picture (its NAL unit header at media offset 30)"},
    {"no parameter sets at all", [](SHandMade& r) {
       // Byte 4 is the first unit's header byte.
       r.media[4] = 0x06;
       // 4 + 12 + 4 = 20: past the first 16-byte unit and the second unit's start code, onto its
       // header byte.
       r.media[4 + 12 + 4] = 0x06;
     }, edkMissingParameterSets, "sequence and picture parameter sets"},
};

TEST(DamageReport, IntactRecordingHasNoDefects) {
  CTempRecording dir;
  const std::string media = dir.Write(IntactStream());
  const SDamageReport report = CheckRecordingDamage(UTF8ToWide(media), u"");
  EXPECT_TRUE(report.IsIntact()) << FormatDamageReport(report);
  // One first record, six pictures and the end record.
  EXPECT_EQ(report.iRecordCount, 8);
  EXPECT_NE(FormatDamageReport(report).find("no damage found"), std::string::npos);
}

TEST(DamageReport, NamesEachDefect) {
  for (const SDamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.name);
    CTempRecording dir;
    SHandMade r = IntactStream();
    c.damage(r);
    // Each case gets a fresh folder and a fresh intact stream, so only its own damage is present.
    const SDamageReport report = CheckRecordingDamage(UTF8ToWide(dir.Write(r)), u"");
    const std::string text = FormatDamageReport(report);
    EXPECT_GT(report.Count(c.expected), 0) << text;
    // The report text puts each defect after its kind name and a colon.
    EXPECT_NE(text.find(std::string(DamageKindName(c.expected)) + ":"), std::string::npos) << text;
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
  }
}

TEST(DamageReport, NamesMissingFilesOfTheSet) {
  CTempRecording dir;
  // Neither the .mfd nor the .sig is written.
  const std::string media = dir.Write(IntactStream(), false, false);
  const SDamageReport report = CheckRecordingDamage(UTF8ToWide(media), u"");
  EXPECT_EQ(report.Count(edkMissingFile), 2);
  const std::string text = FormatDamageReport(report);
  EXPECT_NE(text.find(".mfd is missing"), std::string::npos) << text;
  EXPECT_NE(text.find(".sig is missing"), std::string::npos) << text;

  // A media path that does not exist counts as one missing file, not one per companion as well.
  const SDamageReport gone = CheckRecordingDamage(u"/nonexistent/10_00_00_2001_1.h264", u"");
  EXPECT_FALSE(gone.bMediaPresent);
  EXPECT_EQ(gone.Count(edkMissingFile), 1);
}

TEST(DamageReport, ListsAFewOfEachKindAndCountsTheRest) {
  CTempRecording dir;
  SHandMade r = IntactStream();
  // An index far longer than the media: 40 records past its end.
  for (int i = 0; i < 40; ++i) {
    SIndexRecord extra = r.records[1];
    // Offsets 750, 850, ..., 4650, all past the 650-byte media, with time stamps rising 40000
    // apart so no jump is reported alongside.
    extra.uiOffset = r.media.size() + 100 * uint64_t(i + 1);
    extra.uiTimestamp = r.records.back().uiTimestamp + 40000 * uint64_t(i + 1);
    r.records.push_back(extra);
  }
  const SDamageReport report = CheckRecordingDamage(UTF8ToWide(dir.Write(r)), u"");
  EXPECT_EQ(report.Count(edkRecordPastEnd), 40);
  // Forty defects of one kind: 10 are listed in full and the rest counted, 40 - 10 = 30.
  EXPECT_NE(FormatDamageReport(report).find("past end: ... and 30 more"), std::string::npos)
      << FormatDamageReport(report);
}

// Many recordings on several threads give the same records, in the order of the paths, as
// one after another (the sanitizer builds watch the threads).
TEST(IntegrityRecords, ThreadsGiveTheSameRecordsInPathOrder) {
  std::vector<std::unique_ptr<CTempRecording>> dirs;
  std::vector<std::u16string> paths;
  for (int i = 0; i < 7; ++i) {
    SHandMade r = IntactStream();
    // Appends i * 1000 bytes of one letter, so recording 6 is 6000 bytes longer and no two media
    // digests match.
    r.media += std::string(size_t(i) * 1000, char('a' + i));  // each media file different
    dirs.push_back(std::make_unique<CTempRecording>());
    // Only even-numbered recordings get a .sig, so the verdicts alternate.
    paths.push_back(UTF8ToWide(dirs.back()->Write(r, true, i % 2 == 0)));
  }
  // An eighth path with no file, so both runs also handle a missing recording in the last slot.
  paths.push_back(u"/nonexistent/10_00_00_2001_1.h264");
  const std::string key(64, 'A');
  // The last argument is the thread count: one for the reference run, four for the parallel one.
  const auto serial = CheckRecordingsIntegrity(paths, u"", key, 1);
  const auto parallel = CheckRecordingsIntegrity(paths, u"", key, 4);
  ASSERT_EQ(serial.size(), paths.size());
  ASSERT_EQ(parallel.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // Comparing the JSON form makes every field of a record, not just a chosen few, match.
    EXPECT_EQ(IntegrityRecordJson(parallel[i]), IntegrityRecordJson(serial[i]));
    EXPECT_EQ(serial[i].sMediaPath, WideToUTF8(paths[i]));
  }
  // The signature files hold "1:2", which no digest verifies; a missing one fails the check.
  EXPECT_EQ(serial[0].sVerdict, "rejected");
  EXPECT_EQ(serial[1].sVerdict, "failed");
  EXPECT_EQ(serial[0].iDeviceID, 2001);
  EXPECT_EQ(serial[0].sIndexFormat, ".mif v1");
  EXPECT_EQ(serial[0].iFrameCount, 8);
  EXPECT_EQ(serial[0].sEndTime, "2026/03/15 10:00:00");  // 0.24 s of time stamps
  EXPECT_EQ(serial[6].uiSize, IntactStream().media.size() + 6000);
  EXPECT_EQ(serial[0].sSha256, Sha256Hex(IntactStream().media));
  EXPECT_FALSE(serial.back().bMediaRead);
  // A media that was never read has its digest written as JSON null.
  EXPECT_NE(IntegrityRecordJson(serial.back()).find("\"sha256\": null"), std::string::npos);
}

}  // namespace
