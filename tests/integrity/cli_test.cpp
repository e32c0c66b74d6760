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

#include "common/toolrun.h"

namespace fs = std::filesystem;

namespace {

using namespace testsupport;

// A python one-liner over a JSON file: prints the expression's value.
std::string Python(const std::string& jsonPath, const std::string& expression) {
  // The expression sits inside shell single quotes, so it must not contain one; keys are written
  // with escaped double quotes instead, and the output keeps print's trailing newline.
  return RunCommand("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(" + expression + ")' " +
                  Quote(jsonPath))
      .output;
}

TEST(IntegrityCli, VerifyJsonOverAFolderRejectsEveryChangedFile) {
  CScratch scratch;
  // One folder with three recordings of different devices: two intact, one changed.
  const std::string a = scratch.Copy("h264_mif1", "10_00_00_1001_1.h264", "folder");
  const std::string b = scratch.Copy("flv", "10_00_00_1003_1.flv", "folder");
  const std::string c = scratch.Copy("aac", "10_00_00_1004_1.aac", "folder");
  // All three are signed first, so verify --dir accepts each one and exits 0 before any byte is
  // changed.
  for (const std::string& m : {a, b, c})
    ASSERT_EQ(RunCommand(Quote(kTool) + " sign " + Quote(m) + " --private " + DemoPrivateKey()).exitCode, 0);

  const std::string report = scratch.Path("all.json");
  SRun run = RunCommand(Quote(kTool) + " verify --json --dir " + Quote(scratch.Path("folder")) + " > " + Quote(report));
  EXPECT_EQ(run.exitCode, 0) << run.output << ReadAll(report);
  // The expression is a tuple, so print writes its items separated by a space, giving "True 3" for
  // three accepted recordings.
  EXPECT_EQ(Python(report, "d[\"all_accepted\"], len(d[\"recordings\"])"), "True 3\n") << ReadAll(report);

  // One changed byte in the FLV recording must make the exit code 1 and mark only its entry
  // rejected; entries follow file-name order.
  FlipByte(b, 4000);
  run = RunCommand(Quote(kTool) + " verify --json --dir " + Quote(scratch.Path("folder")) + " > " + Quote(report));
  EXPECT_EQ(run.exitCode, 1);
  // Name order: 10_00_00_1001_1.h264, 10_00_00_1003_1.flv, 10_00_00_1004_1.aac.
  EXPECT_EQ(Python(report, "[r[\"signature\"] for r in d[\"recordings\"]]"),
            "['accepted', 'rejected', 'accepted']\n");
  // The digests in the report must equal sha1sum and sha256sum of the changed file as it now is on
  // disk.
  EXPECT_EQ(Python(report, "d[\"recordings\"][1][\"sha1\"], d[\"recordings\"][1][\"sha256\"]"),
            Sum("sha1sum", b) + " " + Sum("sha256sum", b) + "\n");
  EXPECT_EQ(Python(report, "d[\"recordings\"][0][\"device_id\"], d[\"recordings\"][0][\"index_format\"], "
                           "d[\"recordings\"][0][\"frame_count\"], d[\"recordings\"][0][\"starting_time\"]"),
            "1001 .mif v1 76 2026/03/15 10:00:00\n");
  EXPECT_NE(ReadAll(report).find("SHA-1 is kept for compatibility"), std::string::npos);

  // The same recordings named one by one, and the text form.
  run = RunCommand(Quote(kTool) + " verify --json " + Quote(a) + " " + Quote(b) + " > " + Quote(report));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Python(report, "[r[\"signature\"] for r in d[\"recordings\"]]"), "['accepted', 'rejected']\n");
  // The text form reports the same result: the changed file's SHA-256 line and a count of accepted
  // recordings.
  run = RunCommand(Quote(kTool) + " verify --dir " + Quote(scratch.Path("folder")));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("SHA-256:     " + Sum("sha256sum", b)), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("2 of 3 recordings accepted"), std::string::npos) << run.output;
}

TEST(IntegrityCli, VerifyJsonDigestsThePlainBytesWithAKey) {
  CScratch scratch;
  const std::string m = scratch.Copy("h264_scrambled", "10_00_00_1001_1.h264", "s");
  ASSERT_EQ(RunCommand(Quote(kTool) + " sign " + Quote(m) + " --private " + DemoPrivateKey() + " --key " + Quote(Key()))
                .exitCode,
            0);
  const std::string report = scratch.Path("s.json");
  // With --key the digests cover the unscrambled bytes, so they must match the plain fixture in
  // h264_704, not the scrambled copy.
  const SRun run = RunCommand(Quote(kTool) + " verify --json " + Quote(m) + " --key " + Quote(Key()) + " > " + Quote(report));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Python(report, "d[\"recordings\"][0][\"sha256\"], d[\"recordings\"][0][\"digests_of\"]"),
            Sum("sha256sum", kFixtures + "/h264_704/10_00_00_1001_1.h264") +
                " plain bytes (unscrambled with the given key)\n");
}

TEST(IntegrityCli, ExtractAndExportWriteManifestsThatCheckOut) {
  CScratch scratch;
  const std::string media = scratch.Copy("h264_mif1", "10_00_00_1001_1.h264", "rec");
  const std::string section = scratch.Path("section.h264");
  // Extracting frames 25 to 50 writes a manifest beside the output whose frame range echoes
  // --start and --end.
  SRun run = RunCommand(Quote(kTool) + " extract " + Quote(media) + " --start 25 --end 50 -o " + Quote(section));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(fs::exists(section + ".manifest.json"));
  EXPECT_EQ(Python(section + ".manifest.json", "d[\"tool\"], d[\"frames\"][\"first\"], d[\"frames\"][\"end\"]"),
            "quillon-tool 25 50\n");
  run = RunCommand(Quote(kTool) + " check-export " + Quote(section));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("export checks out"), std::string::npos) << run.output;

  // One flipped byte in the extracted section must be reported by its offset when check-export
  // compares it with the source.
  FlipByte(section, 1234);
  run = RunCommand(Quote(kTool) + " check-export " + Quote(section));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("output byte 1234 differs from source byte"), std::string::npos) << run.output;

  const std::string flv = scratch.Path("export.flv");
  run = RunCommand(Quote(kTool) + " export-flv " + Quote(media) + " -o " + Quote(flv));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  run = RunCommand(Quote(kTool) + " check-export " + Quote(flv));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Changing the source instead of the export must also fail the check, because the export no
  // longer matches what it was made from.
  FlipByte(media, 500000);
  run = RunCommand(Quote(kTool) + " check-export " + Quote(flv));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("does not match the source"), std::string::npos) << run.output;
}

}  // namespace
