// Helpers of the recording store tests: files and folders, a stand-in for the player
// plug-in that records what it is handed, and independent readings of the fixtures (a plain
// byte loop for start codes, ffprobe's packet list).
#pragma once

#include "common/tempfolder.h"

#include "mediaplayer.h"
#include "app/recording/recordingtypes.h"
#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace rectest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::u16string W(const fs::path& path) { return UTF8ToWide(path.string()); }

inline fs::path FixtureDir() { return fs::path(QUILLON_FIXTURE_DIR); }

// The player stand-in: keeps the stream header and every block written to it.
class CRecordingPlayer : public IMediaStreamPlayer {
 public:
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  bool Write(const void* pData, int32_t iSize, int64_t) override {
    m_vBlocks.emplace_back(static_cast<const char*>(pData), static_cast<size_t>(iSize));
    return true;
  }
  void EndOfStream() override {}
  int32_t GetInputMode() override { return mimPushed; }
  void SetFrameRate(double) override {}
  void SetSpeed(double) override {}
  void ReservedPlayerSlot(int32_t) override {}
  void SetInput(IStreamReader*, const char*) override {}
  bool SetStreamHeader(const void* pData, int32_t iSize) override {
    ++m_iHeaderCalls;
    m_sHeader = pData ? std::string(static_cast<const char*>(pData), static_cast<size_t>(iSize)) : std::string();
    return true;
  }
  void SetLogger(ITextLogger*) override {}
  void SetVisualLocation(IVideoWindow*, int32_t, int32_t, int32_t, int32_t) override {}
  bool Start() override { return true; }
  bool Stop() override { return true; }
  double GetFreeSpaceRatio() override { return 1.0; }
  bool Pause() override { return true; }
  bool ResetBuffer() override { return true; }
  void Close() override {}
  void Resume() override {}
  void SetOptions(int32_t) override {}
  int32_t GetBufferedBytes() override { return 0; }
  void SetAudioDevice(uint32_t) override {}
  void SetStreamName(const char*) override {}
  bool SaveCurrentFrame(const char16_t*) override { return false; }
  int64_t GetCurrentTimestamp() override { return 0; }
  void SetRotation(int32_t) override {}
  void GetVideoSize(int32_t*, int32_t*) override {}
  void SetVideoSizeListener(IVideoSizeListener*) override {}
  bool HoldPicture(int32_t) override { return false; }
  bool IsPictureHeld() override { return false; }
  void SetDecodedPictureListener(IDecodedPictureListener*) override {}
  int64_t GetShownPicturePosition() override { return -1; }
  bool HoldNumberedPicture(int64_t, int32_t, int32_t) override { return false; }
  bool ShowCachedPicture(int64_t) override { return false; }
  bool AdvanceHeldPicture() override { return false; }

  int m_iHeaderCalls = 0;
  std::string m_sHeader;
  std::vector<std::string> m_vBlocks;
};

// Positions of every four-byte start code 00 00 00 01, by a plain byte loop (the builders
// search differently, through their buffered reader).
inline std::vector<uint64_t> FourByteStartCodes(const std::string& data) {
  std::vector<uint64_t> positions;
  for (size_t i = 0; i + 4 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
      positions.push_back(i);
      i += 3;  // the builder resumes after the start code it found
    }
  }
  return positions;
}

struct SProbePacket {
  std::string sType;  // "video" / "audio"
  uint64_t uiPos = 0;
  uint64_t uiSize = 0;
  double dDts = 0;
};

// ffprobe's packet list of a media file ("-f FORMAT"), in file order.
inline std::vector<SProbePacket> ProbePackets(const fs::path& media, const char* format) {
  std::string command = std::string("ffprobe -v error -f ") + format +
                        " -show_entries packet=codec_type,pos,size,dts_time -of csv=p=0 '" + media.string() + "'";
  std::vector<SProbePacket> packets;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return packets;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::stringstream ss(line);
    std::string type, dts, size, pos;
    std::getline(ss, type, ',');
    std::getline(ss, dts, ',');
    std::getline(ss, size, ',');
    std::getline(ss, pos, ',');
    SProbePacket p;
    p.sType = type;
    p.dDts = std::atof(dts.c_str());
    p.uiSize = std::strtoull(size.c_str(), nullptr, 10);
    p.uiPos = std::strtoull(pos.c_str(), nullptr, 10);
    packets.push_back(p);
  }
  pclose(pipe);
  return packets;
}

// The pictures ffprobe decodes from an H.264 elementary stream.
inline uint64_t CountPictures(const fs::path& media) {
  const std::string command = "ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" + media.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[64] = {0};
  const bool read = fgets(line, sizeof(line), pipe) != nullptr;
  pclose(pipe);
  return read ? std::strtoull(line, nullptr, 10) : 0;
}

// An H.264 index whose time stamps count pictures: as many distinct picture time stamps as
// the stream has pictures, k x period for k = 0, 1, ..., never going back, and the end record
// at the time after the last picture.
inline void ExpectPictureTimes(const std::vector<SIndexRecord>& records, uint64_t pictures, uint64_t period) {
  ASSERT_GE(records.size(), 2u);
  ASSERT_EQ(records.back().iType, 8);
  std::vector<uint64_t> distinct;
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    const uint64_t t = records[i].uiTimestamp;
    EXPECT_EQ(t % period, 0u) << "record " << i;
    if (distinct.empty() || t != distinct.back()) {
      EXPECT_TRUE(distinct.empty() || t > distinct.back()) << "record " << i << " goes back";
      distinct.push_back(t);
    }
  }
  EXPECT_EQ(distinct.size(), pictures);
  EXPECT_EQ(distinct.back(), (pictures - 1) * period);
  EXPECT_EQ(records.back().uiTimestamp, pictures * period);
}

inline std::string KeyText() { return ReadFile(FixtureDir() / "key.txt"); }

}  // namespace rectest
