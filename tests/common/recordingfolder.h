// A folder of 20 recordings of two devices for the tests of the folder listing (the window's
// Recordings pane and the listing under it): copies of fixture streams under their own
// names, each with a description of its own, signed with the demo key whose verification
// key is built into the program; one unsigned, one with a byte changed and one with bytes
// appended after signing, one scrambled. With what a listing must say of each.
#pragma once

#include "app/tools/integrity.h"
#include "app/crypto/signature.h"
#include "foundation/textutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace recordingfolder {

inline const std::string kFixtureDir = QUILLON_FIXTURE_DIR;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// "10_00_00_1005_1" of ".../10_00_00_1005_1.h264".
inline std::string BaseName(const std::string& path) { return std::filesystem::path(path).stem().string(); }

enum EDamage { kIntact, kUnsigned, kChangedByte, kAppendedBytes };

// One recording of the folder and what the pane must say of it.
struct SFolderRecording {
  const char* name;
  int device;
  const char* start;  // 2026/03/15, clock time
  const char* end;
  int lengthMs;
  int pictures;
  bool scrambled;
  EDamage damage;
  const char* verdict;
};

// Plain ones are copies of a 2 s series recording (50 pictures), the scrambled one of the
// 3 s scrambled stream (75 pictures), each with a description of its own.
inline const SFolderRecording kFolder[] = {
    {"10_00_00_1005_1", 1005, "10:00:00", "10:00:02", 2000, 50, false, kIntact, "accepted"},
    {"10_00_02_1005_1", 1005, "10:00:02", "10:00:04", 2000, 50, false, kIntact, "accepted"},
    {"10_00_04_1005_1", 1005, "10:00:04", "10:00:06", 2000, 50, false, kIntact, "accepted"},
    {"10_00_10_1005_1", 1005, "10:00:10", "10:00:12", 2000, 50, false, kUnsigned, "failed"},
    {"10_00_12_1005_1", 1005, "10:00:12", "10:00:14", 2000, 50, false, kIntact, "accepted"},
    {"10_00_20_1005_1", 1005, "10:00:20", "10:00:22", 2000, 50, false, kIntact, "accepted"},
    {"10_00_21_1005_1", 1005, "10:00:21", "10:00:23", 2000, 50, false, kIntact, "accepted"},
    {"10_00_30_1005_1", 1005, "10:00:30", "10:00:32", 2000, 50, false, kChangedByte, "rejected"},
    {"10_00_32_1005_1", 1005, "10:00:32", "10:00:34", 2000, 50, false, kIntact, "accepted"},
    {"10_01_00_1005_1", 1005, "10:01:00", "10:01:03", 3000, 75, true, kIntact, "accepted"},
    {"10_01_03_1005_1", 1005, "10:01:03", "10:01:05", 2000, 50, false, kIntact, "accepted"},
    {"10_01_05_1005_1", 1005, "10:01:05", "10:01:07", 2000, 50, false, kIntact, "accepted"},
    {"10_00_01_1006_1", 1006, "10:00:01", "10:00:03", 2000, 50, false, kIntact, "accepted"},
    {"10_00_03_1006_1", 1006, "10:00:03", "10:00:05", 2000, 50, false, kIntact, "accepted"},
    {"10_00_05_1006_1", 1006, "10:00:05", "10:00:07", 2000, 50, false, kIntact, "accepted"},
    {"10_00_20_1006_1", 1006, "10:00:20", "10:00:22", 2000, 50, false, kIntact, "accepted"},
    {"10_00_22_1006_1", 1006, "10:00:22", "10:00:24", 2000, 50, false, kAppendedBytes, "rejected"},
    {"10_00_40_1006_1", 1006, "10:00:40", "10:00:42", 2000, 50, false, kIntact, "accepted"},
    {"10_00_42_1006_1", 1006, "10:00:42", "10:00:44", 2000, 50, false, kIntact, "accepted"},
    {"10_00_44_1006_1", 1006, "10:00:44", "10:00:46", 2000, 50, false, kIntact, "accepted"},
};

// The gap rows each device's list must have: after which recording, and the text.
struct SExpectedGap {
  const char* after;
  const char* text;
  int gapMs;
};
inline const std::map<int, std::vector<SExpectedGap>> kGaps = {
    {1005,
     {{"10_00_04_1005_1", "Gap of 4.000 s (10:00:06.000 to 10:00:10.000)", 4000},
      {"10_00_12_1005_1", "Gap of 6.000 s (10:00:14.000 to 10:00:20.000)", 6000},
      {"10_00_20_1005_1", "Overlap of 1.000 s (10:00:21.000 to 10:00:22.000)", -1000},
      {"10_00_21_1005_1", "Gap of 7.000 s (10:00:23.000 to 10:00:30.000)", 7000},
      {"10_00_32_1005_1", "Gap of 26.000 s (10:00:34.000 to 10:01:00.000)", 26000}}},
    {1006,
     {{"10_00_05_1006_1", "Gap of 13.000 s (10:00:07.000 to 10:00:20.000)", 13000},
      {"10_00_22_1006_1", "Gap of 16.000 s (10:00:24.000 to 10:00:40.000)", 16000}}},
};

inline std::vector<const SFolderRecording*> RecordingsOf(int device) {
  std::vector<const SFolderRecording*> chosen;
  for (const SFolderRecording& r : kFolder)
    if (r.device == device) chosen.push_back(&r);
  return chosen;
}

inline std::string Description(int device, const std::string& start, bool scrambled, int width, int height) {
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<kov:MediaFileDescription xmlns:kov=\"urn:quillon:kov\" kov:LocalDevice=\"False\">\r\n"
         "  <kov:DeviceID>" + std::to_string(device) + "</kov:DeviceID>\r\n"
         "  <kov:StartingTime>2026/03/15 " + start + "</kov:StartingTime>\r\n"
         "  <kov:MediaFileExtension>.h264</kov:MediaFileExtension>\r\n"
         "  <kov:MediaFileType>Video File</kov:MediaFileType>\r\n"
         "  <kov:Encryption kov:Enable=\"" + (scrambled ? "True" : "False") + "\"/>\r\n"
         "  <kov:VideoChannel kov:Index=\"0\" kov:Rotation=\"0\"><kov:Name>Camera 1</kov:Name>"
         "<kov:CompressionAlgorithm>H264</kov:CompressionAlgorithm><kov:Bitrate>512</kov:Bitrate>"
         "<kov:ImageSize kov:Width=\"" + std::to_string(width) + "\" kov:Height=\"" + std::to_string(height) +
         "\"/><kov:FrameRate>25</kov:FrameRate><kov:Deinterlace>False</kov:Deinterlace></kov:VideoChannel>\r\n"
         "</kov:MediaFileDescription>\r\n";
}

inline std::string FixtureKey() { return ReadBytes(kFixtureDir + "/key.txt"); }

// Signs a media file with the demo key the program's built-in verification key belongs to.
inline void Sign(const std::string& media, const std::string& scrambleKey) {
  std::string privateKey = ReadBytes(std::string(QUILLON_SOURCE_DIR) + "/tests/tools/keys/demo-private-key.txt");
  while (!privateKey.empty() && (privateKey.back() == '\n' || privateKey.back() == '\r')) privateKey.pop_back();
  CSha1Context context;
  SMediaDigests digests;
  ASSERT_TRUE(DigestMediaBytes(UTF8ToWide(media), scrambleKey, digests, &context)) << media;
  std::string signature;
  ASSERT_TRUE(SignDigest(privateKey, context, signature));
  WriteBytes(media.substr(0, media.size() - 5) + ".sig", signature);
}

// Makes the folder of kFolder in `folder`.
inline void MakeFolder(const std::string& folder) {
  const std::string plain = kFixtureDir + "/series/10_00_00_1005_1";
  const std::string scrambled = kFixtureDir + "/h264_mif2_scrambled/10_00_00_1001_1";
  for (const SFolderRecording& r : kFolder) {
    const std::string base = folder + "/" + r.name;
    const std::string& source = r.scrambled ? scrambled : plain;
    std::filesystem::copy_file(source + ".h264", base + ".h264");
    std::filesystem::copy_file(source + ".mif", base + ".mif");
    WriteBytes(base + ".mfd", Description(r.device, r.start, r.scrambled, r.scrambled ? 704 : 352,
                                              r.scrambled ? 576 : 288));
    if (r.damage != kUnsigned) Sign(base + ".h264", r.scrambled ? FixtureKey() : std::string());
    std::string media = ReadBytes(base + ".h264");
    if (r.damage == kChangedByte) media[2000] = char(media[2000] ^ 0x55);
    if (r.damage == kAppendedBytes) media += std::string(100, '\x17');
    if (r.damage == kChangedByte || r.damage == kAppendedBytes) WriteBytes(base + ".h264", media);
  }
}

// The folder made once per test program in a fresh temporary folder, removed at its end.
class CRecordingFolder {
 public:
  static const CRecordingFolder& Get() {
    static CRecordingFolder folder;
    return folder;
  }
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  CRecordingFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-folder-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data()) ? pattern : "";
    MakeFolder(m_path);
  }
  ~CRecordingFolder() {
    std::error_code error;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
  }
  std::string m_path;
};

}  // namespace recordingfolder
