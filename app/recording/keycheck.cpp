#include "app/recording/keycheck.h"

#include "app/recording/decryption.h"
#include "app/recording/flvtags.h"
#include "app/recording/h264units.h"
#include "foundation/stagevars.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <vector>

namespace {

// H.264 unit types a stream may carry (1-21; 0 and 22-31 are not used by encoders).
bool ValidUnitHeader(uint8_t h) {
  const int type = h264::NalType(h);
  return (h & 0x80) == 0 && type >= 1 && type <= 21;
}

// Reads the bits of a unit's payload with its emulation prevention bytes removed.
class CRbspReader {
 public:
  CRbspReader(const uint8_t* p, size_t n) : m_bytes(n) { m_bytes.resize(h264::Unescape(p, n, m_bytes.data(), n)); }
  bool Bit(uint32_t& b) {
    if (m_uiPos >= m_bytes.size() * 8) return false;
    b = (m_bytes[m_uiPos >> 3] >> (7 - (m_uiPos & 7))) & 1;
    ++m_uiPos;
    return true;
  }
  bool Bits(int n, uint32_t& v) {
    v = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t b;
      if (!Bit(b)) return false;
      v = (v << 1) | b;
    }
    return true;
  }
  bool Skip(int n) {
    uint32_t v;
    return Bits(n, v);
  }
  // ue(v) no larger than `maximum`.
  bool Ue(uint32_t& v, uint32_t maximum = UINT32_MAX - 1) {
    int zeros = 0;
    uint32_t b;
    for (;;) {
      if (!Bit(b)) return false;
      if (b) break;
      if (++zeros > 31) return false;
    }
    uint32_t rest;
    if (!Bits(zeros, rest)) return false;
    v = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
    return v <= maximum;
  }
  bool UeMax(uint32_t maximum) {
    uint32_t v;
    return Ue(v, maximum);
  }
  // se(v) within [-limit, limit].
  bool Se(int64_t limit) {
    uint32_t v;
    if (!Ue(v)) return false;
    const int64_t value = (v & 1) ? (int64_t{v} + 1) / 2 : -(int64_t{v} / 2);
    return value >= -limit && value <= limit;
  }
  // The unit has more than its trailing bits left.
  bool MoreData() const {
    size_t last = m_bytes.size() * 8;
    while (last > 0 && ((m_bytes[(last - 1) >> 3] >> (7 - ((last - 1) & 7))) & 1) == 0) --last;
    return last > 0 && m_uiPos < last - 1;
  }
  // rbsp_trailing_bits: a 1, then zeros to the end.
  bool TrailingBits() {
    uint32_t b;
    if (!Bit(b) || b != 1) return false;
    while (Bit(b))
      if (b) return false;
    return true;
  }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_uiPos = 0;
};

bool ScalingList(CRbspReader& r, int size) {
  int64_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      uint32_t v;
      if (!r.Ue(v)) return false;
      const int64_t delta = (v & 1) ? (int64_t{v} + 1) / 2 : -(int64_t{v} / 2);
      if (delta < -128 || delta > 127) return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

bool Hrd(CRbspReader& r) {
  uint32_t count;
  if (!r.Ue(count, 31) || !r.Skip(8)) return false;
  for (uint32_t i = 0; i <= count; ++i)
    if (!r.UeMax(UINT32_MAX - 1) || !r.UeMax(UINT32_MAX - 1) || !r.Skip(1)) return false;
  return r.Skip(20);
}

bool KnownLevel(uint32_t level) {
  static const uint32_t kLevels[] = {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
  return std::find(std::begin(kLevels), std::end(kLevels), level) != std::end(kLevels);
}

// A sequence parameter set (the payload after the unit header) that parses to its trailing
// bits with every value in its range. `chromaFormat` is set for the picture parameter sets.
bool ValidSequenceParameterSet(const uint8_t* p, size_t n, uint32_t& spsId, uint32_t& chromaFormat) {
  CRbspReader r(p, n);
  uint32_t profile, flags, level, v;
  if (!r.Bits(8, profile) || !r.Bits(8, flags) || !r.Bits(8, level) || (flags & 0x03) != 0 || !KnownLevel(level))
    return false;
  if (!r.Ue(spsId, 31)) return false;
  chromaFormat = 1;
  static const uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
    if (!r.Ue(chromaFormat, 3)) return false;
    if (chromaFormat == 3 && !r.Skip(1)) return false;
    if (!r.UeMax(6) || !r.UeMax(6) || !r.Skip(1) || !r.Bits(1, v)) return false;
    if (v) {
      for (int i = 0; i < (chromaFormat == 3 ? 12 : 8); ++i) {
        uint32_t present;
        if (!r.Bits(1, present)) return false;
        if (present && !ScalingList(r, i < 6 ? 16 : 64)) return false;
      }
    }
  } else if (profile != 66 && profile != 77 && profile != 88) {
    return false;
  }
  uint32_t pocType;
  if (!r.UeMax(12) || !r.Ue(pocType, 2)) return false;
  if (pocType == 0 && !r.UeMax(12)) return false;
  if (pocType == 1) {
    uint32_t cycle;
    if (!r.Skip(1) || !r.Se(INT32_MAX) || !r.Se(INT32_MAX) || !r.Ue(cycle, 255)) return false;
    for (uint32_t i = 0; i < cycle; ++i)
      if (!r.Se(INT32_MAX)) return false;
  }
  uint32_t frameMbsOnly;
  if (!r.UeMax(16) || !r.Skip(1) || !r.UeMax(1023) || !r.UeMax(1023) || !r.Bits(1, frameMbsOnly)) return false;
  if (!frameMbsOnly && !r.Skip(1)) return false;
  if (!r.Skip(1) || !r.Bits(1, v)) return false;
  if (v && (!r.UeMax(8192) || !r.UeMax(8192) || !r.UeMax(8192) || !r.UeMax(8192))) return false;
  if (!r.Bits(1, v)) return false;
  if (v) {  // video usability information
    if (!r.Bits(1, v)) return false;
    if (v) {
      uint32_t idc;
      if (!r.Bits(8, idc) || (idc > 16 && idc != 255) || (idc == 255 && !r.Skip(32))) return false;
    }
    if (!r.Bits(1, v) || (v && !r.Skip(1))) return false;
    if (!r.Bits(1, v)) return false;
    if (v) {
      uint32_t colour;
      if (!r.Skip(4) || !r.Bits(1, colour) || (colour && !r.Skip(24))) return false;
    }
    if (!r.Bits(1, v) || (v && (!r.UeMax(5) || !r.UeMax(5)))) return false;
    if (!r.Bits(1, v) || (v && !r.Skip(65))) return false;
    uint32_t nalHrd, vclHrd;
    if (!r.Bits(1, nalHrd) || (nalHrd && !Hrd(r)) || !r.Bits(1, vclHrd) || (vclHrd && !Hrd(r))) return false;
    if ((nalHrd || vclHrd) && !r.Skip(1)) return false;
    if (!r.Skip(1) || !r.Bits(1, v)) return false;
    if (v && (!r.Skip(1) || !r.UeMax(16) || !r.UeMax(16) || !r.UeMax(16) || !r.UeMax(16) || !r.UeMax(16) ||
              !r.UeMax(16)))
      return false;
  }
  return r.TrailingBits();
}

// A picture parameter set that parses to its trailing bits and names a known sequence
// parameter set. Slice groups are not judged (accepted as they stand).
bool ValidPictureParameterSet(const uint8_t* p, size_t n, const std::map<uint32_t, uint32_t>& sequenceSets) {
  CRbspReader r(p, n);
  uint32_t spsId, groups, v;
  if (!r.UeMax(255) || !r.Ue(spsId, 31) || !r.Skip(2) || !r.Ue(groups, 7)) return false;
  const auto sps = sequenceSets.find(spsId);
  if (sps == sequenceSets.end()) return false;
  if (groups > 0) return true;
  if (!r.UeMax(31) || !r.UeMax(31) || !r.Skip(1) || !r.Bits(2, v) || v > 2) return false;
  if (!r.Se(26) || !r.Se(26) || !r.Se(12) || !r.Skip(3)) return false;
  if (r.MoreData()) {
    uint32_t transform8x8, matrix;
    if (!r.Bits(1, transform8x8) || !r.Bits(1, matrix)) return false;
    if (matrix) {
      const int lists = 6 + (transform8x8 ? (sps->second == 3 ? 6 : 2) : 0);
      for (int i = 0; i < lists; ++i) {
        uint32_t present;
        if (!r.Bits(1, present)) return false;
        if (present && !ScalingList(r, i < 6 ? 16 : 64)) return false;
      }
    }
    if (!r.Se(12)) return false;
  }
  return r.TrailingBits();
}

bool LooksLikeH264(const uint8_t* p, size_t n) {
  size_t good = 0, bad = 0, parameterSets = 0, invalidParameterSets = 0;
  bool anchored = false;  // a parameter set or slice behind 00 00 00 01
  std::map<uint32_t, uint32_t> sequenceSets;  // id -> chroma format
  const uint8_t* const bytesEnd = p + n;
  for (const uint8_t* at = h264::FindStartCode(p, bytesEnd); at + 3 < bytesEnd;
       at = h264::FindStartCode(at + 3, bytesEnd)) {
    const size_t i = size_t(at - p);
    const uint8_t h = p[i + 3];
    if (!ValidUnitHeader(h)) {
      ++bad;
      continue;
    }
    ++good;
    const int type = h264::NalType(h);
    if (i > 0 && p[i - 1] == 0 && (type == 1 || type == 5 || type == 7 || type == 8)) anchored = true;
    if (type != 7 && type != 8) continue;
    // A parameter set runs to the next 00 00 00 or 00 00 01; one cut by the end of the
    // bytes looked at is not judged.
    size_t end = i + 4;
    while (end + 2 < n && !(p[end] == 0 && p[end + 1] == 0 && p[end + 2] <= 1)) ++end;
    if (end + 2 >= n) break;
    ++parameterSets;
    uint32_t id = 0, chroma = 1;
    if (type == 7 && ValidSequenceParameterSet(p + i + 4, end - (i + 4), id, chroma)) {
      sequenceSets[id] = chroma;
    } else if (type == 7 || !ValidPictureParameterSet(p + i + 4, end - (i + 4), sequenceSets)) {
      ++invalidParameterSets;
    }
  }
  // A few damaged units in a long stream are allowed. A wrong key byte recurs every key
  // length and spoils unit headers and, above all, the parameter sets: these are coded so
  // tightly (variable-length numbers up to the trailing bits) that a changed byte shows.
  // A stream shows a valid sequence parameter set early; without any parameter set in the
  // bytes looked at, many valid units are needed (chance start codes are few and scattered).
  const bool shown = !sequenceSets.empty() || (parameterSets == 0 && good >= 16);
  return anchored && shown && bad * 32 <= good && invalidParameterSets * 8 <= parameterSets;
}

// Tags and frames are followed from the start for a while: a wrong key byte recurs every
// key length and soon spoils a tag header or a frame header, and the chain breaks. Damage
// further on (a recording cut or overwritten) is not the key's fault.
constexpr int kChainToFollow = 32;

bool LooksLikeFlv(const uint8_t* p, size_t n) {
  if (n < 13 + 11) return false;
  if (!(p[0] == 'F' && p[1] == 'L' && p[2] == 'V' && p[3] == 1 && (p[4] & 0xFA) == 0 && p[5] == 0 && p[6] == 0 &&
        p[7] == 0 && p[8] == 9 && p[9] == 0 && p[10] == 0 && p[11] == 0 && p[12] == 0))
    return false;
  size_t pos = 13;
  for (int tags = 0; tags < kChainToFollow && pos + 11 <= n; ++tags) {
    if (!flv::PlausibleTagHeader(p + pos)) return false;
    const uint32_t dataSize = flv::TagDataSize(p + pos);
    const size_t sizeField = pos + 11 + dataSize;
    // A tag that runs on past the bytes looked at ends the check once a few tags chained;
    // as the first tags it is more likely a size spoilt by a wrong key.
    if (sizeField + 4 > n) return tags >= 4;
    const uint32_t previous = flv::ReadU32BE(p + sizeField);
    if (previous != dataSize + 11) return false;
    pos = sizeField + 4;
  }
  return true;
}

bool LooksLikeAdts(const uint8_t* p, size_t n) {
  size_t pos = 0;
  int frames = 0;
  while (frames < kChainToFollow && pos + 7 <= n) {
    const uint8_t* h = p + pos;
    const uint32_t length = ((uint32_t{h[3]} & 0x03) << 11) | (uint32_t{h[4]} << 3) | (h[5] >> 5);
    const int rate = (h[2] >> 2) & 0x0F;
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || rate >= 12 || length < 7) return false;
    // The fixed header (profile, sampling rate, channels, ...) is the same in every frame.
    if (frames > 0 && (h[1] != p[1] || h[2] != p[2] || (h[3] & 0xF0) != (p[3] & 0xF0))) return false;
    pos += length;
    ++frames;
  }
  return frames > 0;
}

}  // namespace

bool LooksLikeMediaType(const std::string& sMediaType, const uint8_t* pData, size_t n) {
  if (sMediaType == "h264") return LooksLikeH264(pData, n);
  if (sMediaType == "flv") return LooksLikeFlv(pData, n);
  if (sMediaType == "aac") return LooksLikeAdts(pData, n);
  return true;
}

bool KeyUnscramblesMedia(CFileAccess& media, const std::string& sMediaType, const std::string& sKey) {
  CExVarsFrame frame("MF::KUM");
  const uint64_t size = media.GetSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size, kKeyCheckBytes)));
  if (!media.SetPosition(0)) return false;
  size_t got = 0;
  while (got < bytes.size()) {
    const uint32_t n = media.Read(bytes.data() + got, static_cast<uint32_t>(bytes.size() - got));
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  int32_t position = 0;
  UnscrambleBuffer(sKey, position, bytes.data(), bytes.size());
  return LooksLikeMediaType(sMediaType, bytes.data(), bytes.size());
}
