// quillon-tool from the outside: verify's integrity report (--json, --dir, text), and the
// manifests that extract and export-flv write, checked by check-export.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Both folders come in as compile-time definitions from the build.
const std::string kFixtures = QUILLON_FIXTURE_DIR;
const std::string kTool = std::string(QUILLON_BINARY_DIR) + "/bin/quillon-tool";

struct SRun {
  int exitCode;
  std::string output;
};

SRun RunShell(const std::string& command) {
  SRun run{-1, {}};
  // " 2>&1" is appended at the end, so stderr is merged into what is read; a command with its own
  // "> file" then sends both streams to that file.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  // -1 when the child did not exit normally, e.g. it was killed by a signal; it is also -1 when
  // popen itself failed.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Shell single quoting: each quote closes the string, adds an escaped quote and reopens it, so
  // it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadAll(const std::string& path) {
  // Binary read of the whole file. An unreadable path gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void FlipByte(const std::string& path, uint64_t offset) {
  std::string data = ReadAll(path);
  // On a failed assertion only this helper returns; the caller goes on.
  ASSERT_LT(offset, data.size());
  // XOR with 0x5A always changes the byte, and a second flip at the same offset restores it.
  data[offset] = char(data[offset] ^ 0x5A);
  // The whole file is rewritten, truncated to the same bytes with the one change.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The key file's text as is, including any trailing newline.
std::string Key() { return ReadAll(kFixtures + "/key.txt"); }

std::string Sum(const char* program, const std::string& path) {
  const SRun run = RunShell(std::string(program) + " " + Quote(path));
  // sha1sum and sha256sum print the digest, then spaces and the path; only the digest is kept.
  return run.output.substr(0, run.output.find(' '));
}

std::string DemoPrivateKey() {
  std::string k = ReadAll(std::string(QUILLON_SOURCE_DIR) + "/tests/tools/keys/demo-private-key.txt");
  while (!k.empty() && (k.back() == '\n' || k.back() == '\r')) k.pop_back();
  return k;
}

class CScratch {
 public:
  CScratch() {
    // mkdtemp fills in the XXXXXX of the local array; m_dir takes a copy of the path before the
    // array goes away.
    char pattern[] = "/tmp/quillon-integrity-cli-XXXXXX";
    m_dir = mkdtemp(pattern);
  }
  // Removes the scratch folder and everything copied into it.
  ~CScratch() { fs::remove_all(m_dir); }
  // Copies a fixture folder's files into `into` (created); returns the media path there.
  std::string Copy(const std::string& folder, const std::string& media, const std::string& into) {
    // Several calls with the same `into` gather several recordings in one folder, as the --dir
    // test does.
    const fs::path target = fs::path(m_dir) / into;
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(fs::path(kFixtures) / folder))
      fs::copy_file(entry.path(), target / entry.path().filename(), fs::copy_options::overwrite_existing);
    return (target / media).string();
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

 private:
  std::string m_dir;
};

// A python one-liner over a JSON file: prints the expression's value.
std::string Python(const std::string& jsonPath, const std::string& expression) {
  // The expression sits inside a single-quoted program, so it must not contain a single quote.
  // print separates values by spaces and ends with a newline, which the expected strings include.
  return RunShell("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(" + expression + ")' " +
                  Quote(jsonPath))
      .output;
}

TEST(IntegrityCli, VerifyJsonOverAFolderRejectsEveryChangedFile) {
  CScratch scratch;
  // One folder with three recordings of different devices: two intact, one changed.
  const std::string a = scratch.Copy("h264_mif1", "10_00_00_1001_1.h264", "folder");
  const std::string b = scratch.Copy("flv", "10_00_00_1003_1.flv", "folder");
  const std::string c = scratch.Copy("aac", "10_00_00_1004_1.aac", "folder");
  for (const std::string& m : {a, b, c})
    ASSERT_EQ(RunShell(Quote(kTool) + " sign " + Quote(m) + " --private " + DemoPrivateKey()).exitCode, 0);

  const std::string report = scratch.Path("all.json");
  // The report is written to a file by shell redirection. The exit code is 0 only when every
  // recording is accepted.
  SRun run = RunShell(Quote(kTool) + " verify --json --dir " + Quote(scratch.Path("folder")) + " > " + Quote(report));
  EXPECT_EQ(run.exitCode, 0) << run.output << ReadAll(report);
  EXPECT_EQ(Python(report, "d[\"all_accepted\"], len(d[\"recordings\"])"), "True 3\n") << ReadAll(report);

  // A byte of the FLV is flipped after signing, so only b must be rejected and verify exits 1.
  FlipByte(b, 4000);
  run = RunShell(Quote(kTool) + " verify --json --dir " + Quote(scratch.Path("folder")) + " > " + Quote(report));
  EXPECT_EQ(run.exitCode, 1);
  // Name order: 10_00_00_1001_1.h264, 10_00_00_1003_1.flv, 10_00_00_1004_1.aac.
  EXPECT_EQ(Python(report, "[r[\"signature\"] for r in d[\"recordings\"]]"),
            "['accepted', 'rejected', 'accepted']\n");
  EXPECT_EQ(Python(report, "d[\"recordings\"][1][\"sha1\"], d[\"recordings\"][1][\"sha256\"]"),
            Sum("sha1sum", b) + " " + Sum("sha256sum", b) + "\n");
  EXPECT_EQ(Python(report, "d[\"recordings\"][0][\"device_id\"], d[\"recordings\"][0][\"index_format\"], "
                           "d[\"recordings\"][0][\"frame_count\"], d[\"recordings\"][0][\"starting_time\"]"),
            "1001 .mif v1 76 2026/03/15 10:00:00\n");
  EXPECT_NE(ReadAll(report).find("SHA-1 is kept for compatibility"), std::string::npos);

  // The same recordings named one by one, and the text form.
  run = RunShell(Quote(kTool) + " verify --json " + Quote(a) + " " + Quote(b) + " > " + Quote(report));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Python(report, "[r[\"signature\"] for r in d[\"recordings\"]]"), "['accepted', 'rejected']\n");
  run = RunShell(Quote(kTool) + " verify --dir " + Quote(scratch.Path("folder")));
  EXPECT_EQ(run.exitCode, 1);
  // The text form prints the changed file's SHA-256 as it is now on disk.
  EXPECT_NE(run.output.find("SHA-256:     " + Sum("sha256sum", b)), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("2 of 3 recordings accepted"), std::string::npos) << run.output;
}

TEST(IntegrityCli, VerifyJsonDigestsThePlainBytesWithAKey) {
  CScratch scratch;
  const std::string m = scratch.Copy("h264_scrambled", "10_00_00_1001_1.h264", "s");
  // The scrambled copy is signed with the key, so the signature covers the plain bytes.
  ASSERT_EQ(RunShell(Quote(kTool) + " sign " + Quote(m) + " --private " + DemoPrivateKey() + " --key " + Quote(Key()))
                .exitCode,
            0);
  const std::string report = scratch.Path("s.json");
  const SRun run = RunShell(Quote(kTool) + " verify --json " + Quote(m) + " --key " + Quote(Key()) + " > " + Quote(report));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // With the key, the reported SHA-256 is that of the plain twin in h264_704, and digests_of says
  // so.
  EXPECT_EQ(Python(report, "d[\"recordings\"][0][\"sha256\"], d[\"recordings\"][0][\"digests_of\"]"),
            Sum("sha256sum", kFixtures + "/h264_704/10_00_00_1001_1.h264") +
                " plain bytes (unscrambled with the given key)\n");
}

TEST(IntegrityCli, ExtractAndExportWriteManifestsThatCheckOut) {
  CScratch scratch;
  const std::string media = scratch.Copy("h264_mif1", "10_00_00_1001_1.h264", "rec");
  const std::string section = scratch.Path("section.h264");
  // Frames 25 to 50 are extracted, and the manifest is written as section + ".manifest.json".
  SRun run = RunShell(Quote(kTool) + " extract " + Quote(media) + " --start 25 --end 50 -o " + Quote(section));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(fs::exists(section + ".manifest.json"));
  EXPECT_EQ(Python(section + ".manifest.json", "d[\"tool\"], d[\"frames\"][\"first\"], d[\"frames\"][\"end\"]"),
            "quillon-tool 25 50\n");
  // check-export finds the manifest beside the output it is given.
  run = RunShell(Quote(kTool) + " check-export " + Quote(section));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("export checks out"), std::string::npos) << run.output;

  // A flip in the output must be reported at that very output byte, 1234.
  FlipByte(section, 1234);
  run = RunShell(Quote(kTool) + " check-export " + Quote(section));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("output byte 1234 differs from source byte"), std::string::npos) << run.output;

  const std::string flv = scratch.Path("export.flv");
  run = RunShell(Quote(kTool) + " export-flv " + Quote(media) + " -o " + Quote(flv));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  run = RunShell(Quote(kTool) + " check-export " + Quote(flv));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The source is changed after the export while the FLV stays as it was, so only the comparison
  // with the source can fail.
  FlipByte(media, 500000);
  run = RunShell(Quote(kTool) + " check-export " + Quote(flv));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("does not match the source"), std::string::npos) << run.output;
}

}  // namespace
