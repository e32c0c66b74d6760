// Integrity reports on real recordings made by ffmpeg: digests against sha1sum and sha256sum,
// damage reports of damaged copies through quillon-tool check, the integrity records of
// signed and changed recordings, and provenance manifests of sections and FLV exports.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/recording/indexfile.h"
#include "app/tools/damagereport.h"
#include "app/tools/flvexport.h"
#include "app/tools/integrity.h"
#include "app/tools/json.h"
#include "app/tools/manifest.h"
#include "app/tools/sectionextraction.h"
#include "app/crypto/signature.h"
#include "app/tools/toolrecording.h"
#include "foundation/textutil.h"
#include "common/mif.h"
#include "common/toolrun.h"

namespace fs = std::filesystem;

namespace {

using namespace testsupport;

// Signs the copy with the demo private key through quillon-tool, so a signature sits next to the
// media before any damage is done; for a scrambled recording the key is passed as well. A failing
// sign stops only this helper, and the calling test goes on.
void Sign(const std::string& media, bool scrambled) {
  const SRun run = RunCommand(Quote(kTool) + " sign " + Quote(media) + " --private " + DemoPrivateKey() +
                       (scrambled ? " --key " + Quote(Key()) : std::string()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
}

// Cuts at the last dot, so ".../10_00_00_1001_1.h264" gives ".../10_00_00_1001_1", to which the
// damage cases append ".mif"; a path without a dot comes back whole.
std::string BaseOf(const std::string& media) { return media.substr(0, media.rfind('.')); }


// The byte of the FLV file's AVC sequence header that says "sequence header" (0).
uint64_t FlvAvcConfigTypeOffset(const std::string& flv) {
  // Walks the FLV tags. 13 skips the 9-byte file header and the first 4-byte previous-tag size.
  // The loop stops once fewer than 13 bytes are left, which is the 11 bytes of tag header plus the
  // two data bytes looked at.
  for (size_t pos = 13; pos + 13 <= flv.size();) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(flv.data() + pos);
    // The tag's data size, 24 bits big-endian in the three bytes after the tag type.
    const uint32_t size = (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
    // Low five bits 9 mark a video tag, a low nibble of 7 in the first data byte marks AVC, and a
    // following 0 is the AVC packet type of a sequence header; the offset of that packet-type byte
    // is returned.
    if ((t[0] & 0x1F) == 9 && (t[11] & 0x0F) == 7 && t[12] == 0) return pos + 12;
    // Next tag: 11 header bytes, the data, and the 4-byte previous-tag size that follows it.
    pos += 11 + size + 4;
  }
  // 0 when no AVC sequence header is found.
  return 0;
}

// ---------------------------------------------------------------------------------------

struct SFixture {
  // Fixture folder under kFixtures that holds the recording as stored.
  const char* folder;
  const char* media;
  // Whether the stored bytes are scrambled with Key().
  bool scrambled;
  // Folder with the same recording unscrambled; the digests taken with the key must equal its
  // sums. A plain fixture names its own folder here.
  const char* plainFolder;
};

// Each scrambled fixture is paired with the plain folder of the same recording.
const SFixture kMedia[] = {
    {"h264_704", "10_00_00_1001_1.h264", false, "h264_704"},
    {"h264_scrambled", "10_00_00_1001_1.h264", true, "h264_704"},
    {"flv", "10_00_00_1003_1.flv", false, "flv"},
    {"flv_scrambled", "10_00_00_1003_1.flv", true, "flv"},
    {"aac", "10_00_00_1004_1.aac", false, "aac"},
    {"aac_scrambled", "10_00_00_1004_1.aac", true, "aac"},
};

TEST(IntegrityMedia, DigestsAgreeWithSha1sumAndSha256sum) {
  for (const SFixture& f : kMedia) {
    SCOPED_TRACE(f.folder);
    const std::string media = kFixtures + "/" + f.folder + "/" + f.media;
    const std::string plain = kFixtures + "/" + f.plainFolder + "/" + f.media;
    SMediaDigests stored, unscrambled;
    // Empty key: digests over the bytes as stored, which sha1sum and sha256sum must agree with.
    ASSERT_TRUE(DigestMediaBytes(UTF8ToWide(media), {}, stored));
    EXPECT_EQ(stored.sSha1, Sum("sha1sum", media));
    EXPECT_EQ(stored.sSha256, Sum("sha256sum", media));
    EXPECT_EQ(stored.uiSize, fs::file_size(media));
    // FileSha256 must give the same SHA-256 as the digest pass.
    EXPECT_EQ(FileSha256(UTF8ToWide(media)), stored.sSha256);
    // With the key, the digests are those of the plain twin.
    ASSERT_TRUE(DigestMediaBytes(UTF8ToWide(media), f.scrambled ? Key() : std::string(), unscrambled));
    // For plain fixtures an empty key is passed and the twin is the same file, so both passes
    // cover the same bytes.
    EXPECT_EQ(unscrambled.sSha256, Sum("sha256sum", plain));
    EXPECT_EQ(unscrambled.sSha1, Sum("sha1sum", plain));
  }
}

// ---- damage reports of damaged copies ----

struct SDamage {
  const char* name;
  const char* folder;
  const char* media;
  // Changes the copy in place, after it has been signed.
  void (*damage)(const std::string& media);
  // True when the media bytes themselves change, so the signature check must reject the copy.
  // False when only the index is changed and the signed media stays as it was.
  bool changesMedia;
  std::vector<const char*> named;  // what quillon-tool check must print
};

// Each case damages a signed copy in one way. The expected phrases are looked for as substrings of
// check's output, so a phrase may stop before numbers the case does not pin down.
const SDamage kDamages[] = {
    {"truncated", "h264_mif1", "10_00_00_1001_1.h264",
     [](const std::string& m) { fs::resize_file(m, 900000); }, true,
     {"truncated frame: the last frame (index record 62 at offset 893329) is cut short",
      "past end: index record 63 (type 1) points to offset 907015, past the end of the media (900000 bytes)"}},
    {"bytes overwritten", "flv", "10_00_00_1003_1.flv",
     [](const std::string& m) { FlipByte(m, FlvAvcConfigTypeOffset(ReadAll(m))); }, true,
     {"missing parameter sets: no AVC sequence header (parameter sets) before the first video tag"}},
    {"index records shuffled", "h264_mif1", "10_00_00_1001_1.h264",
     [](const std::string& m) {
       // The version is read back and written unchanged, so the rewritten index keeps its format.
       uint32_t version = 0;
       auto records = ReadMif(BaseOf(m) + ".mif", version);
       // Swapping two records that lie far apart puts a later offset and time stamp before earlier
       // ones.
       std::swap(records[10], records[40]);
       WriteMif(BaseOf(m) + ".mif", version, records);
     },
     false, {"goes backwards: index record 11 points to offset", "time jump: time stamp jumps back by 1.160 s between index records 10 and 11"}},
    {"index longer than the media", "h264_mif2", "10_00_00_1001_1.h264",
     [](const std::string& m) {
       uint32_t version = 0;
       auto records = ReadMif(BaseOf(m) + ".mif", version);
       // The end record is taken off and kept. Its offset is the media's size, 1075449 bytes here,
       // as the expected text shows.
       const SIndexRecord end = records.back();
       records.pop_back();
       // Five copies of the last record are added. Each is 40000 later in time than the one
       // before, since it copies the previous extra. Their offsets are the end offset plus 0,
       // 5000, 10000, 15000 and 20000. The first lands exactly on the media's end, which already
       // counts as past it (record 75).
       for (int i = 0; i < 5; ++i) {
         SIndexRecord extra = records.back();
         extra.uiOffset = end.uiOffset + 5000 * uint64_t(i);
         extra.uiTimestamp += 40000;
         records.push_back(extra);
       }
       // The new end record sits 5000 past the last extra: 1075449 + 20000 + 5000 = 1100449, with
       // the last extra's time stamp (record 80).
       SIndexRecord newEnd = end;
       newEnd.uiOffset = records.back().uiOffset + 5000;
       newEnd.uiTimestamp = records.back().uiTimestamp;
       records.push_back(newEnd);
       WriteMif(BaseOf(m) + ".mif", version, records);
     },
     false, {"past end: index record 75 (type 1) points to offset 1075449, past the end of the media (1075449 bytes)",
             "past end: index record 80 (end record) points to offset 1100449"}},
};

// For each case, the intact signed copy must check clean with exit 0. Then the damaged copy must
// exit 1 and print every expected phrase.
TEST(IntegrityMedia, CheckNamesEachDefectOfDamagedCopies) {
  CScratch scratch;
  for (const SDamage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const std::string media = scratch.Copy(d.folder, d.media, d.name);
    Sign(media, false);
    const SRun intact = RunCommand(Quote(kTool) + " check " + Quote(media));
    EXPECT_EQ(intact.exitCode, 0) << intact.output;
    EXPECT_NE(intact.output.find("no damage found"), std::string::npos) << intact.output;

    d.damage(media);
    const SRun damaged = RunCommand(Quote(kTool) + " check " + Quote(media));
    EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
    for (const char* words : d.named) EXPECT_NE(damaged.output.find(words), std::string::npos) << damaged.output;
  }
}

TEST(IntegrityMedia, CheckReadsScrambledRecordingsWithTheirKey) {
  const std::string media = kFixtures + "/h264_mif2_scrambled/10_00_00_1001_1.h264";
  // With the key the stream parses as plain, so neither missing parameter sets nor any index
  // defect may be reported.
  const SDamageReport withKey = CheckRecordingDamage(UTF8ToWide(media), UTF8ToWide(Key()));
  EXPECT_EQ(withKey.Count(edkMissingParameterSets), 0) << FormatDamageReport(withKey);
  EXPECT_EQ(withKey.Count(edkRecordPastEnd) + withKey.Count(edkRecordGoesBackwards) + withKey.Count(edkTimeJump), 0);
  // Without the key the stream is noise: nothing is claimed about its parameter sets.
  const SDamageReport withoutKey = CheckRecordingDamage(UTF8ToWide(media), u"");
  // Without the key no parameter-set defect is claimed, and the report says no key was given.
  EXPECT_EQ(withoutKey.Count(edkMissingParameterSets), 0);
  EXPECT_NE(FormatDamageReport(withoutKey).find("no key was given"), std::string::npos);
}

// ---- integrity records ----

TEST(IntegrityMedia, ChangedMediaIsRejectedWithBothDigests) {
  CScratch scratch;
  std::vector<std::u16string> paths;
  std::vector<bool> shouldPass;
  std::vector<std::string> copies;
  // One signed, damaged copy per kDamages case, in that order, at indexes 0 to 3.
  for (const SDamage& d : kDamages) {
    const std::string media = scratch.Copy(d.folder, d.media, d.name);
    Sign(media, false);
    d.damage(media);
    paths.push_back(UTF8ToWide(media));
    shouldPass.push_back(!d.changesMedia);  // index damage leaves the signed media as it was
    copies.push_back(media);
  }
  // One byte overwritten in the middle of a scrambled recording.
  const std::string scrambled = scratch.Copy("h264_mif2_scrambled", "10_00_00_1001_1.h264", "scrambled");
  // Signed with the key and left intact; it sits at index 4.
  Sign(scrambled, true);
  paths.push_back(UTF8ToWide(scrambled));
  shouldPass.push_back(true);
  copies.push_back(scrambled);
  const std::string changed = scratch.Copy("h264_mif2_scrambled", "10_00_00_1001_1.h264", "scrambled_changed");
  Sign(changed, true);
  // The byte at 500000 is flipped after signing, so this copy's content differs from what was
  // signed (index 5).
  FlipByte(changed, 500000);
  paths.push_back(UTF8ToWide(changed));
  shouldPass.push_back(false);
  copies.push_back(changed);

  // The same paths checked with 1 and with 3 threads. Records come back in path order either way,
  // and each pair must give identical JSON.
  const auto serial = CheckRecordingsIntegrity(paths, UTF8ToWide(Key()), BuiltInSignatureKey(), 1);
  const auto parallel = CheckRecordingsIntegrity(paths, UTF8ToWide(Key()), BuiltInSignatureKey(), 3);
  ASSERT_EQ(serial.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(copies[i]);
    const SIntegrityRecord& r = serial[i];
    EXPECT_EQ(r.Accepted(), shouldPass[i]) << r.sVerdictMessage;
    EXPECT_EQ(r.sVerdict, shouldPass[i] ? "accepted" : "rejected");
    ASSERT_TRUE(r.bMediaRead);
    // True for the two scrambled copies. Their digests are taken after unscrambling, so the file's
    // own sha sums are not compared; the size is still that of the stored file.
    const bool plain = copies[i].find("scrambled") != std::string::npos;
    EXPECT_EQ(r.bPlainBytes, plain);
    if (!plain) {
      EXPECT_EQ(r.sSha1, Sum("sha1sum", copies[i]));
      EXPECT_EQ(r.sSha256, Sum("sha256sum", copies[i]));
    }
    EXPECT_EQ(r.uiSize, fs::file_size(copies[i]));
    EXPECT_EQ(r.sKeyFingerprint, KeyFingerprint(BuiltInSignatureKey()));
    EXPECT_EQ(IntegrityRecordJson(parallel[i]), IntegrityRecordJson(r));
  }
  // What the description and the index say.
  const SIntegrityRecord& mif2 = serial[4];
  EXPECT_EQ(mif2.iDeviceID, 1001);
  EXPECT_EQ(mif2.sStartingTime, "2026/03/15 10:00:00");
  EXPECT_EQ(mif2.sEndTime, "2026/03/15 10:00:03");
  EXPECT_EQ(mif2.sIndexFormat, ".mif v2");
  EXPECT_EQ(mif2.iFrameCount, 76);

  // The report is JSON that python reads, and says why SHA-1 is there.
  const std::string json = IntegrityReportJson(serial);
  WriteAll(scratch.Path("report.json"), json);
  const SRun py = RunCommand("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                      "print(d[\"all_accepted\"], len(d[\"recordings\"]), d[\"recordings\"][0][\"sha256\"])' " +
                      Quote(scratch.Path("report.json")));
  // all_accepted is False because copies 0, 1 and 5 are rejected. The second value is the number
  // of paths, and the third is the first record's SHA-256.
  EXPECT_EQ(py.output, "False " + std::to_string(paths.size()) + " " + serial[0].sSha256 + "\n");
  EXPECT_NE(json.find("SHA-1 is kept for compatibility"), std::string::npos);
}

// ---- provenance manifests ----

struct SSectionCase {
  const char* folder;
  const char* media;
  bool scrambled;
  int32_t start, end;
};

// start and end are frame numbers. They are handed to ExtractSection and must come back as
// frames.first and frames.end in the manifest.
const SSectionCase kSections[] = {
    {"h264_mif1", "10_00_00_1001_1.h264", false, 25, 50},
    {"h264_mif2_scrambled", "10_00_00_1001_1.h264", true, 26, 51},
    {"flv", "10_00_00_1003_1.flv", false, 40, 120},
};

SExportCheck CheckOut(const std::string& out, bool scrambled) {
  // The key is given only for scrambled outputs; the third argument is left empty in every check.
  return CheckExport(UTF8ToWide(out), scrambled ? UTF8ToWide(Key()) : std::u16string(), u"");
}

std::string Problems(const SExportCheck& check) { return FormatExportCheck(check, "out"); }

TEST(IntegrityMedia, SectionManifestChecksOutAndLocatesChanges) {
  CScratch scratch;
  for (const SSectionCase& c : kSections) {
    SCOPED_TRACE(c.folder);
    const std::string media = scratch.Copy(c.folder, c.media, c.folder);
    CToolRecording recording;
    std::u16string error;
    ASSERT_TRUE(recording.Open(UTF8ToWide(media), c.scrambled ? UTF8ToWide(Key()) : u"", true, error));
    const SSectionSource source = SectionSourceOf(recording.State(), recording.StreamHeader());
    // The output keeps the source's extension, e.g. "flv_section.flv" next to the copied folders.
    const std::string out = scratch.Path(std::string(c.folder) + "_section." + media.substr(media.rfind('.') + 1));
    ASSERT_TRUE(ExtractSection(source, c.start, c.end, UTF8ToWide(out)).bSucceeded);
    std::string why;
    // The manifest is written beside the output, named output + ".manifest.json", after the
    // section exists.
    ASSERT_TRUE(WriteSectionManifest(recording.State(), source, c.start, c.end, UTF8ToWide(out), "test", why)) << why;

    // The manifest says what was taken, and python reads it.
    const std::string manifest = out + ".manifest.json";
    const SRun py = RunCommand("python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); "
                        "print(m[\"source\"][\"sha256\"], m[\"output\"][\"sha256\"], m[\"frames\"][\"first\"], "
                        "m[\"frames\"][\"end\"], m[\"source\"][\"scrambled\"], m[\"tool\"])' " +
                        Quote(manifest));
    // source.sha256 is that of the stored file, even when it is scrambled, so it equals sha256sum
    // of the copy.
    EXPECT_EQ(py.output, Sum("sha256sum", media) + " " + Sum("sha256sum", out) + " " + std::to_string(c.start) + " " +
                             std::to_string(c.end) + " " + (c.scrambled ? "True" : "False") + " test\n");
    SJsonValue m;
    ASSERT_TRUE(ParseJson(ReadAll(manifest), m, why)) << why;
    uint64_t first = 0, end = 0;
    // bytes.first and bytes.end bound the source byte range the section was taken from; the range
    // must not be empty.
    ASSERT_TRUE(m.Find("bytes")->Unsigned("first", first));
    ASSERT_TRUE(m.Find("bytes")->Unsigned("end", end));
    EXPECT_LT(first, end);
    EXPECT_FALSE(m.Find("clock_time")->String("start").empty());

    SExportCheck good = CheckOut(out, c.scrambled);
    EXPECT_TRUE(good.Passed()) << Problems(good);
    EXPECT_TRUE(good.bSourceChecked);

    // One byte of the excerpt changed: the output no longer matches, and the block and the
    // source byte are named.
    const uint64_t outputSize = fs::file_size(out);
    const uint64_t flipAt = outputSize - 1000;
    FlipByte(out, flipAt);
    SExportCheck changedOutput = CheckOut(out, c.scrambled);
    EXPECT_FALSE(changedOutput.Passed());
    EXPECT_FALSE(changedOutput.bOutputMatches);
    const std::string text = Problems(changedOutput);
    // Blocks are 65536 bytes, so a flip at 150000 would be reported as block 2.
    const uint64_t block = flipAt / 65536;
    EXPECT_NE(text.find("(block " + std::to_string(block) + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("output byte " + std::to_string(flipAt) + " differs from source byte"), std::string::npos)
        << text;
    FlipByte(out, flipAt);  // back as exported
    EXPECT_TRUE(CheckOut(out, c.scrambled).Passed());

    // One byte of the source range changed: the source comparison names it.
    const uint64_t sourceByte = first + (end - first) / 2;
    FlipByte(media, sourceByte);
    SExportCheck changedSource = CheckOut(out, c.scrambled);
    EXPECT_FALSE(changedSource.Passed());
    EXPECT_TRUE(changedSource.bOutputMatches);
    const std::string sourceText = Problems(changedSource);
    EXPECT_NE(sourceText.find("differs from source byte " + std::to_string(sourceByte)), std::string::npos)
        << sourceText;
    EXPECT_NE(sourceText.find("changed after the export"), std::string::npos) << sourceText;
    FlipByte(media, sourceByte);

    // Without the source only the output is checked, and it still checks out.
    fs::rename(media, media + ".away");
    SExportCheck noSource = CheckOut(out, c.scrambled);
    EXPECT_TRUE(noSource.Passed()) << Problems(noSource);
    EXPECT_FALSE(noSource.bSourceChecked);
    fs::rename(media + ".away", media);
  }
}

TEST(IntegrityMedia, FlvExportManifestChecksOutAndLocatesChanges) {
  CScratch scratch;
  // The same export check runs on a plain and on a scrambled copy.
  for (const bool scrambled : {false, true}) {
    SCOPED_TRACE(scrambled ? "scrambled" : "plain");
    const std::string media =
        scratch.Copy(scrambled ? "h264_scrambled" : "h264_mif1", "10_00_00_1001_1.h264", scrambled ? "s" : "p");
    CToolRecording recording;
    std::u16string error;
    ASSERT_TRUE(recording.Open(UTF8ToWide(media), scrambled ? UTF8ToWide(Key()) : u"", false, error));
    const std::string out = scratch.Path(scrambled ? "s.flv" : "p.flv");
    // The whole recording is exported to FLV, and its manifest is written beside it.
    ASSERT_TRUE(ExportFlv(recording.State(), UTF8ToWide(out)));
    std::string why;
    ASSERT_TRUE(WriteFlvExportManifest(recording.State(), UTF8ToWide(out), "test", why)) << why;
    SExportCheck good = CheckOut(out, scrambled);
    EXPECT_TRUE(good.Passed()) << Problems(good);
    EXPECT_TRUE(good.bSourceChecked);

    // The middle byte of the export is flipped; the expected block is flipAt / 65536.
    const uint64_t flipAt = fs::file_size(out) / 2;
    FlipByte(out, flipAt);
    SExportCheck changed = CheckOut(out, scrambled);
    EXPECT_FALSE(changed.Passed());
    const std::string text = Problems(changed);
    EXPECT_NE(text.find("(block " + std::to_string(flipAt / 65536) + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("does not match the source"), std::string::npos) << text;
  }
}

}  // namespace
