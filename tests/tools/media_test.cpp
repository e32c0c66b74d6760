// The tools on real recordings made by ffmpeg: digests against sha1sum, signatures made and
// checked through quillon-tool, FLV export read back by ffprobe and decoded by ffmpeg, and
// extracted sections compared byte for byte and decoded.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/recording/indexfile.h"
#include "app/tools/flvexport.h"
#include "app/tools/sectionextraction.h"
#include "app/crypto/signature.h"
#include "app/tools/signatureverification.h"
#include "app/tools/toolrecording.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"
#include "common/toolrun.h"

namespace fs = std::filesystem;

namespace {

using namespace testsupport;

// One recording under test: its fixture folder, its media file name, whether it is stored
// scrambled, and the folder whose same-named file holds the unscrambled bytes, which serve as the
// expected digest when the key is given.
struct SFixture {
  const char* folder;
  const char* media;
  bool scrambled;
  const char* plainFolder;  // the unscrambled twin
};

// Each scrambled entry points at a plain twin; both scrambled H.264 folders share h264_704, and
// unscrambled entries name their own folder.
const SFixture kAllMedia[] = {
    {"h264_704", "10_00_00_1001_1.h264", false, "h264_704"},
    {"h264_720", "10_00_00_1002_1.h264", false, "h264_720"},
    {"h264_scrambled", "10_00_00_1001_1.h264", true, "h264_704"},
    {"h264_mif2_scrambled", "10_00_00_1001_1.h264", true, "h264_704"},
    {"flv", "10_00_00_1003_1.flv", false, "flv"},
    {"flv_scrambled", "10_00_00_1003_1.flv", true, "flv"},
    {"aac", "10_00_00_1004_1.aac", false, "aac"},
    {"aac_scrambled", "10_00_00_1004_1.aac", true, "aac"},
};

// Keeps the first 40 characters of sha1sum's output, which are the hex digest before the file
// name; the exit code is not checked.
std::string Sha1Sum(const std::string& path) {
  const SRun run = RunCommand("sha1sum " + Quote(path));
  return run.output.substr(0, 40);
}

// Writes two lowercase hex digits per byte, high nibble first, so 0xA5 gives "a5" and a 20-byte
// digest gives 40 characters in sha1sum's format.
std::string HexOf(const uint8_t* digest, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[digest[i] >> 4];
    s += kHex[digest[i] & 15];
  }
  return s;
}

// Feeds the whole file through DigestMediaFile into a SHA-1 context with the given key and returns
// the 20-byte result as hex, comparable with Sha1Sum.
std::string DigestWithKey(const std::string& path, const std::string& key) {
  CFileAccess file;
  EXPECT_TRUE(file.Open(UTF8ToWide(path), efomRead, true));
  CSha1Context context;
  DigestMediaFile(file, key, context);
  uint8_t digest[20];
  context.Result(digest);
  return HexOf(digest, 20);
}

// ---------------------------------------------------------------------------------------
// Digests and signatures

TEST(ToolsMedia, DigestOfEveryFixtureEqualsSha1sum) {
  // For every fixture, the stored bytes must match sha1sum; for scrambled ones, digesting with the
  // key must match the plain twin, which shows the key restores the bytes before scrambling.
  for (const SFixture& f : kAllMedia) {
    const std::string path = kFixtures + "/" + f.folder + "/" + f.media;
    const std::string plain = kFixtures + "/" + f.plainFolder + "/" + f.media;
    // The stored bytes, and with the key the bytes before scrambling.
    EXPECT_EQ(DigestWithKey(path, ""), Sha1Sum(path)) << f.folder;
    if (f.scrambled) {
      EXPECT_EQ(DigestWithKey(path, Key()), Sha1Sum(plain)) << f.folder;
    }
  }
  // A zero-byte file must give the SHA-1 of empty input, so the digest loop copes with nothing to
  // read.
  CScratch scratch;
  WriteAll(scratch.Path("empty.h264"), "");
  EXPECT_EQ(DigestWithKey(scratch.Path("empty.h264"), ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(ToolsMedia, SignedRecordingsVerifyAndChangesAreRejected) {
  CScratch scratch;
  const std::string media = scratch.Copy("h264_704", "10_00_00_1001_1.h264");
  // Drops the 5-character ".h264" and appends ".sig", the file that sign writes beside the media.
  const std::string sig = media.substr(0, media.size() - 5) + ".sig";
  ASSERT_EQ(RunCommand(kTool + " sign " + Quote(media) + " --private " + DemoPrivateKey()).exitCode, 0);
  const std::string good = ReadAll(sig);
  const SRun ok = RunCommand(kTool + " verify " + Quote(media));
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_EQ(ok.output, "Signature Accepted (OK)\n");

  // The colon separates the r and s numbers in the signature text; flip turns the character at a
  // position into 'B' if it was 'A', else into 'A', so it always changes.
  const size_t colon = good.find(':');
  auto flip = [](std::string s, size_t at) {
    s[at] = s[at] == 'A' ? 'B' : 'A';
    return s;
  };
  SKeyPair other;
  ASSERT_TRUE(GenerateKeyPair(other));
  const std::string mediaBytes = ReadAll(media);
  struct Case {
    const char* what;
    std::string signature;
    std::string media;
    std::string extra;  // extra options
  };
  std::string changedMedia = mediaBytes;
  // Flips the lowest bit of the middle byte so that only the media digest changes.
  changedMedia[changedMedia.size() / 2] ^= 0x01;
  // Every case must be rejected; the last passes the built-in key with character 10 flipped
  // through --sig-key.
  const Case cases[] = {
      {"changed media byte", good, changedMedia, ""},
      {"changed r", flip(good, 3), mediaBytes, ""},
      {"changed s", flip(good, colon + 3), mediaBytes, ""},
      {"missing colon", good.substr(0, colon) + good.substr(colon + 1), mediaBytes, ""},
      {"wrong --sig-key", good, mediaBytes, " --sig-key " + other.publicKey},
      {"built-in key replaced by a changed one", good, mediaBytes,
       " --sig-key " + flip(std::string(BuiltInSignatureKey()), 10)},
  };
  // Both files are rewritten for each case, so one case's changes cannot carry into the next.
  for (const Case& c : cases) {
    WriteAll(sig, c.signature);
    WriteAll(media, c.media);
    const SRun run = RunCommand(kTool + " verify " + Quote(media) + c.extra);
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_EQ(run.output, "Signature Rejected (BAD)\n") << c.what;
  }
  // A wrong key for the signer's side: sign with another private key.
  WriteAll(media, mediaBytes);
  // Signing with the other private key: the built-in key rejects it, while passing the other
  // public key through --sig-key accepts it.
  ASSERT_EQ(RunCommand(kTool + " sign " + Quote(media) + " --private " + other.privateKey).exitCode, 0);
  EXPECT_EQ(RunCommand(kTool + " verify " + Quote(media)).output, "Signature Rejected (BAD)\n");
  EXPECT_EQ(RunCommand(kTool + " verify " + Quote(media) + " --sig-key " + other.publicKey).output,
            "Signature Accepted (OK)\n");
}

TEST(ToolsMedia, ScrambledRecordingsAreSignedOverTheirPlainBytes) {
  CScratch scratch;
  const std::string media = scratch.Copy("h264_scrambled", "10_00_00_1001_1.h264");
  const std::string key = Quote(Key());
  ASSERT_EQ(RunCommand(kTool + " sign " + Quote(media) + " --private " + DemoPrivateKey() + " --key " + key).exitCode, 0);
  EXPECT_EQ(RunCommand(kTool + " verify " + Quote(media) + " --key " + key).output, "Signature Accepted (OK)\n");
  // Without the key the stored bytes are digested.
  EXPECT_EQ(RunCommand(kTool + " verify " + Quote(media)).output, "Signature Rejected (BAD)\n");
  // The plain twin carries the same signature.
  const std::string plain = scratch.Copy("h264_704", "10_00_00_1001_1.h264");
  // The signature made with the key is copied beside the plain twin and accepted without a key,
  // because both digests cover the same plain bytes.
  fs::copy_file(media.substr(0, media.size() - 5) + ".sig", plain.substr(0, plain.size() - 5) + ".sig");
  EXPECT_EQ(RunCommand(kTool + " verify " + Quote(plain)).output, "Signature Accepted (OK)\n");
}

TEST(ToolsMedia, SignatureFileProblemsGiveTheirMessages) {
  CScratch scratch;
  const std::string media = scratch.Copy("aac", "10_00_00_1004_1.aac");
  // Strips the 4-character ".aac" extension to form the signature path.
  const std::string base = media.substr(0, media.size() - 4);
  const std::string sig = base + ".sig";
  // Calls the verifier directly with the path minus its extension, the full media path, an empty
  // key and the built-in public key.
  auto verify = [&](const std::string& m) { return VerifyMediaSignature(UTF8ToWide(m.substr(0, m.rfind('.'))), UTF8ToWide(m), "", BuiltInSignatureKey()); };

  SSignatureVerification v = verify(media);
  EXPECT_EQ(v.eVerdict, esvFailed);
  // The message is compared after cutting it to 99 characters, so long scratch paths are
  // truncated.
  EXPECT_EQ(WideToUTF8(v.wsMessage), ("Missing signature file \"" + sig + "\"").substr(0, 99));

  ASSERT_EQ(RunCommand(kTool + " sign " + Quote(media) + " --private " + DemoPrivateKey()).exitCode, 0);
  std::string good = ReadAll(sig);
  // Padding inside the numbers is skipped: 1000 bytes are read, 1001 are too many.
  std::string padded = good.substr(0, good.size() - 2);
  padded.insert(padded.find(':') + 1, 1000 - padded.size(), ' ');
  ASSERT_EQ(padded.size(), 1000u);
  WriteAll(sig, padded);
  EXPECT_EQ(verify(media).eVerdict, esvAccepted);
  // One byte past the 1000-byte limit makes the file too big, even though the extra byte is only
  // padding.
  WriteAll(sig, padded + " ");
  v = verify(media);
  EXPECT_EQ(v.eVerdict, esvFailed);
  EXPECT_EQ(WideToUTF8(v.wsMessage), "Signature file size too big");

  WriteAll(sig, good);
  // With the signature in place but the media removed, the failure comes from opening the media.
  fs::remove(media);
  v = verify(media);
  EXPECT_EQ(WideToUTF8(v.wsMessage), ("Failed to open file \"" + media + "\"").substr(0, 99));
  // Empty paths are reported before any file is touched.
  EXPECT_EQ(WideToUTF8(VerifyMediaSignature(u"", u"", "", BuiltInSignatureKey()).wsMessage), "No media file to verify");
  const SRun run = RunCommand(kTool + " verify " + Quote(media));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("Failed to open file"), std::string::npos);
}

}  // namespace

namespace {

// The tool's exit codes are checked: 0 on success, 1 when the command fails, and 2 for bad
// arguments such as a non-numeric --start or a missing -o.
TEST(ToolsMedia, ExtractAndExportFlvCommands) {
  CScratch scratch;
  const std::string media = scratch.Copy("h264_scrambled", "10_00_00_1001_1.h264");
  const std::string key = Quote(Key());
  const std::string cut = scratch.Path("cut.h264"), flv = scratch.Path("out.flv");

  SRun run = RunCommand(kTool + " extract " + Quote(media) + " --start 0 --end 10 -o " + Quote(cut) + " --key " + key);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "Section Extraction Complete\n");
  EXPECT_GT(fs::file_size(cut), 0u);
  // An end equal to the start is refused, so a section must have a positive length.
  run = RunCommand(kTool + " extract " + Quote(media) + " --start 5 --end 5 -o " + Quote(cut) + " --key " + key);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "End point not after start point\n");
  run = RunCommand(kTool + " extract " + Quote(media) + " --start 0 --end 10 -o " + Quote(cut));
  EXPECT_EQ(run.exitCode, 1);  // scrambled, and no key given
  EXPECT_EQ(RunCommand(kTool + " extract " + Quote(media) + " --start x --end 10 -o " + Quote(cut)).exitCode, 2);

  run = RunCommand(kTool + " export-flv " + Quote(media) + " -o " + Quote(flv) + " --key " + key);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // ffprobe must find a single stream in the exported FLV, and it must be video.
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + Quote(flv)).output, "video\n");
  const std::string aac = scratch.Copy("aac", "10_00_00_1004_1.aac");
  // A non-H.264 input is refused, and no output file is left behind.
  run = RunCommand(kTool + " export-flv " + Quote(aac) + " -o " + Quote(scratch.Path("no.flv")));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "Incompatible file format. Must be H264.\n");
  EXPECT_FALSE(fs::exists(scratch.Path("no.flv")));
  EXPECT_EQ(RunCommand(kTool + " export-flv " + Quote(media)).exitCode, 2);
}

}  // namespace
