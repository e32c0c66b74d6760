// The H.264 unit walker and picture finder on hand-made units: start codes split across the
// pieces of a walk, emulation-prevention bytes, parameter sets read bit by bit, and the
// picture starts of frames, slices and field pairs.
#include "app/recording/h264units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace h264;

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Writes the fields of a unit and gives its escaped bytes (header byte first).
class CBitWriter {
 public:
  explicit CBitWriter(uint8_t header) : m_sBytes(1, static_cast<char>(header)) {}
  CBitWriter& U(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1);
    return *this;
  }
  CBitWriter& Ue(uint32_t value) {
    const uint32_t v = value + 1;
    int bits = 0;
    while ((v >> bits) > 1) ++bits;
    U(0, bits);
    return U(v, bits + 1);
  }
  CBitWriter& Se(int32_t value) { return Ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value)); }
  // rbsp_trailing_bits, then the emulation prevention of the payload.
  std::string Escaped() {
    Bit(1);
    while (m_iBit != 0) Bit(0);
    std::string out(1, m_sBytes[0]);
    int zeros = 0;
    for (size_t i = 1; i < m_sBytes.size(); ++i) {
      const uint8_t b = static_cast<uint8_t>(m_sBytes[i]);
      if (zeros >= 2 && b <= 3) {
        out += '\x03';
        zeros = 0;
      }
      out += static_cast<char>(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void Bit(uint32_t bit) {
    if (m_iBit == 0) m_sBytes += '\0';
    if (bit) m_sBytes.back() = static_cast<char>(m_sBytes.back() | (0x80 >> m_iBit));
    m_iBit = (m_iBit + 1) & 7;
  }
  std::string m_sBytes;
  int m_iBit = 0;
};

// A main-profile SPS: frame_num 4 + log2Frame bits, POC type 0 with 4 + log2Poc bits,
// frame_mbs_only as given, VUI timing of `ticks` / `scale` when scale is not 0.
std::string Sps(uint32_t id, bool frameMbsOnly, uint32_t scale = 0, uint32_t ticks = 1) {
  CBitWriter w(0x67);
  w.U(77, 8).U(0, 8).U(30, 8).Ue(id);
  w.Ue(2).Ue(0).Ue(3);     // log2_max_frame_num 6, POC type 0, log2_max_poc_lsb 7
  w.Ue(1).U(0, 1);         // max_num_ref_frames, gaps
  w.Ue(19).Ue(14);         // 320 x 240 (in map units: 15 frames of macroblock rows)
  w.U(frameMbsOnly, 1);
  if (!frameMbsOnly) w.U(0, 1);  // mb_adaptive_frame_field
  w.U(1, 1).U(0, 1);             // direct_8x8_inference, frame_cropping
  w.U(scale != 0, 1);            // vui_parameters_present
  if (scale != 0) {
    w.U(0, 1).U(0, 1).U(0, 1).U(0, 1);  // aspect ratio, overscan, video signal, chroma location
    w.U(1, 1).U(ticks, 32).U(scale, 32).U(1, 1);
  }
  return w.Escaped();
}

std::string Pps(uint32_t id, uint32_t spsId) { return CBitWriter(0x68).Ue(id).Ue(spsId).U(0, 1).U(0, 1).Escaped(); }

struct SSlice {
  bool idr = false;
  bool reference = true;
  uint32_t firstMb = 0;
  uint32_t ppsId = 0;
  uint32_t frameNum = 0;
  int field = 0;  // 0 frame, 1 top field, 2 bottom field
  uint32_t pocLsb = 0;
};

std::string Slice(const SSlice& s, bool frameMbsOnly) {
  CBitWriter w(static_cast<uint8_t>((s.reference ? 0x60 : 0) | (s.idr ? 5 : 1)));
  w.Ue(s.firstMb).Ue(s.idr ? 7 : 5).Ue(s.ppsId).U(s.frameNum, 6);
  if (!frameMbsOnly) {
    w.U(s.field != 0, 1);
    if (s.field != 0) w.U(s.field == 2, 1);
  }
  if (s.idr) w.Ue(0);
  w.U(s.pocLsb, 7);
  w.U(0x5A5A, 16);  // the rest of the slice
  return w.Escaped();
}

// Every unit of a walk: (start code offset, four-byte form, head bytes).
struct SSeen {
  uint64_t offset;
  bool four;
  std::string head;
  bool operator==(const SSeen&) const = default;
};

std::vector<SSeen> Walk(const std::string& data, size_t piece) {
  CUnitWalker walker;
  std::vector<SSeen> seen;
  auto on = [&](const CUnitWalker::SUnit& u) {
    seen.push_back({u.uiStartCodeOffset, u.bFourByteStartCode, std::string(reinterpret_cast<const char*>(u.pHead), u.uiHeadSize)});
    return true;
  };
  for (size_t at = 0; at < data.size(); at += piece)
    walker.Feed(U(data) + at, std::min(piece, data.size() - at), on);
  walker.Finish(on);
  return seen;
}

}  // namespace

TEST(H264Units, WalkerFindsEveryStartCodeWhereverThePiecesSplit) {
  const std::string long_unit = "\x41" + std::string(300, '\x77');
  const std::string data = Bytes({0xAA, 0, 0}) + Bytes({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 3, 1}) + Bytes({0, 0, 1, 0x68, 9}) +
                           Bytes({0, 0, 0, 0, 1, 0x65, 5}) + Bytes({0, 0, 1}) + Bytes({0, 0, 0, 1}) + long_unit +
                           Bytes({0, 0, 1, 0x06, 0, 0});
  const std::vector<SSeen> expected = {
      {3, true, Bytes({0x67, 1, 2, 0, 0, 3, 1})},
      {14, false, Bytes({0x68, 9})},
      {20, true, Bytes({0x65, 5})},
      {26, false, ""},  // an empty unit
      {29, true, long_unit.substr(0, kUnitHeadSize)},
      {334, false, Bytes({0x06})},
  };
  for (size_t piece = 1; piece <= data.size(); ++piece) {
    SCOPED_TRACE(piece);
    ASSERT_EQ(Walk(data, piece), expected);
  }
  EXPECT_TRUE(Walk("", 1).empty());
  EXPECT_TRUE(Walk(Bytes({0, 0, 2, 0, 0}), 2).empty());
}

TEST(H264Units, UnescapeAndStartCodeSearch) {
  const std::string escaped = Bytes({0x11, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3});
  uint8_t out[16];
  const size_t n = Unescape(U(escaped), escaped.size(), out, sizeof(out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), Bytes({0x11, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Unescape(U(escaped), escaped.size(), out, 3), 3u);
  const std::string data = Bytes({1, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 0});
  EXPECT_EQ(FindStartCode(U(data), U(data) + data.size()) - U(data), 7);
  EXPECT_EQ(FindStartCode(U(data), U(data) + 9), U(data) + 9);
}

TEST(H264Units, ParameterSets) {
  SSequenceParameterSet sps;
  ASSERT_TRUE(ParseSequenceParameterSet(U(Sps(3, false, 25, 1)), Sps(3, false, 25, 1).size(), sps));
  EXPECT_EQ(sps.uiId, 3u);
  EXPECT_EQ(sps.uiLog2MaxFrameNum, 6u);
  EXPECT_EQ(sps.uiLog2MaxPocLsb, 7u);
  EXPECT_FALSE(sps.bFrameMbsOnly);
  EXPECT_EQ(sps.uiWidthMbs, 20u);
  EXPECT_EQ(TimingFramePeriod(sps), 80000u);  // 12.5 frames per second
  // An x264 sequence parameter set (baseline, id 3, 25 fps timing, emulation prevention).
  const std::string x264 = Bytes({0x67, 0x42, 0xc0, 0x0b, 0x25, 0xa0, 0xb1, 0x3b, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00,
                                  0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0xaa});
  ASSERT_TRUE(ParseSequenceParameterSet(U(x264), x264.size(), sps));
  EXPECT_EQ(sps.uiId, 3u);
  EXPECT_TRUE(sps.bFrameMbsOnly);
  EXPECT_EQ(TimingFramePeriod(sps), 40000u);
  // Cut short or out of range: not taken.
  for (size_t n = 0; n < 6; ++n) EXPECT_FALSE(ParseSequenceParameterSet(U(x264), n, sps)) << n;
  EXPECT_FALSE(ParseSequenceParameterSet(U(CBitWriter(0x67).U(77, 24).Ue(32).Escaped()), 6, sps));

  SPictureParameterSet pps;
  ASSERT_TRUE(ParsePictureParameterSet(U(Pps(200, 31)), Pps(200, 31).size(), pps));
  EXPECT_EQ(pps.uiId, 200u);
  EXPECT_EQ(pps.uiSpsId, 31u);
  EXPECT_FALSE(ParsePictureParameterSet(U(Pps(1, 32)), Pps(1, 32).size(), pps));
}

TEST(H264Units, PictureStarts) {
  struct SStep {
    SSlice slice;
    bool starts;
  };
  struct SCase {
    const char* name;
    bool frameMbsOnly;
    std::vector<SStep> steps;
  };
  const std::vector<SCase> cases = {
      {"frames with two slices", true,
       {{{true, true, 0, 0, 0}, true}, {{true, true, 40, 0, 0}, false}, {{false, true, 0, 0, 1}, true},
        {{false, true, 40, 0, 1}, false}}},
      {"field pairs continue their frame", false,
       {{{true, true, 0, 0, 0, 1}, true}, {{false, true, 0, 0, 0, 2}, false}, {{false, true, 0, 0, 1, 1}, true},
        {{false, true, 20, 0, 1, 1}, false}, {{false, true, 0, 0, 1, 2}, false}, {{false, true, 0, 0, 2, 2}, true},
        {{false, true, 0, 0, 2, 1}, false}}},
      {"unpaired fields are pictures of their own", false,
       {{{false, true, 0, 0, 1, 1}, true},
        {{false, true, 0, 0, 1, 1}, true},     // same parity
        {{false, true, 0, 0, 2, 2}, true},     // another frame_num
        {{false, false, 0, 0, 2, 1}, true},    // a reference field and a non-reference field
        {{false, true, 0, 0, 3, 0}, true},     // a frame after a field
        {{false, true, 0, 0, 3, 2}, true}}},   // a field after a frame
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPictureFinder finder;
    const std::string sps = Sps(0, c.frameMbsOnly), pps = Pps(0, 0);
    EXPECT_FALSE(finder.Unit(U(sps), sps.size()).bStartsPicture);
    EXPECT_FALSE(finder.Unit(U(pps), pps.size()).bStartsPicture);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const std::string unit = Slice(c.steps[i].slice, c.frameMbsOnly);
      const SUnitInfo info = finder.Unit(U(unit), unit.size());
      EXPECT_TRUE(info.bSlice);
      EXPECT_TRUE(info.bParsed) << i;
      EXPECT_EQ(info.bStartsPicture, c.steps[i].starts) << "slice " << i;
    }
  }
  // Without its parameter sets a slice with first_mb_in_slice 0 still begins a picture.
  CPictureFinder bare;
  const std::string unknown = Slice({false, true, 0, 9, 0}, true);
  EXPECT_TRUE(bare.Unit(U(unknown), unknown.size()).bStartsPicture);
  EXPECT_FALSE(bare.Unit(U(unknown), unknown.size()).bParsed);
  EXPECT_FALSE(bare.Unit(nullptr, 0).bSlice);
}

TEST(H264Units, HoldsPictureStart) {
  struct {
    std::string bytes;
    bool holds;
  } const cases[] = {
      {Bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}), false},  // parameter sets
      {Bytes({0, 0, 0, 1, 0x65, 0x88, 0x80}), true},                     // IDR, first_mb 0
      {Bytes({0, 0, 1, 0x41, 0x40, 0x80}), false},                       // a further slice
      {Bytes({0, 0, 0, 1, 0x06, 5, 0, 0, 1, 0x41, 0x9A}), true},         // SEI, then a picture
      {Bytes({0, 0, 0, 1, 0x41}), false},                                // cut after the header
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsPictureStart(U(c.bytes), c.bytes.size()), c.holds) << c.bytes.size();
}
