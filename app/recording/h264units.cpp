/*
 * Reads just enough of an H.264 byte stream to tell where pictures start and in which order they
 * are shown. The free functions find start codes and strip emulation-prevention bytes, and
 * CBitReader decodes fixed-width and Exp-Golomb fields from the unescaped head of a unit.
 * CPictureFinder::Unit is the entry point: it stores each parameter set by its id and parses slice
 * headers against them. It keeps the last started picture and the order-count state between calls,
 * so units must be fed in decoding order.
 */
#include "app/recording/h264units.h"

#include <cstring>

namespace h264 {

// The zero count restarts after a removed 03, so in 00 00 03 00 00 03 both 03s go, while a 03
// after a single zero stays. Output stops at max bytes even when source bytes remain.
size_t Unescape(const uint8_t* pSource, size_t n, uint8_t* pDest, size_t max) {
  size_t out = 0;
  uint32_t zeros = 0;
  for (size_t i = 0; i < n && out < max; ++i) {
    const uint8_t b = pSource[i];
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    pDest[out++] = b;
  }
  return out;
}

const uint8_t* FindStartCode(const uint8_t* p, const uint8_t* end) {
  // The search starts at p + 2 because a 01 can only end a code once two bytes precede it; this
  // also keeps q[-1] and q[-2] inside the range.
  if (end - p < 3) return end;
  const uint8_t* q = p + 2;
  while (q < end) {
    q = static_cast<const uint8_t*>(std::memchr(q, 1, static_cast<size_t>(end - q)));
    if (q == nullptr) return end;
    if (q[-1] == 0 && q[-2] == 0) return q - 2;
    // This 01 ends no start code; neither can the next two bytes (they follow a 01).
    q += 3;
  }
  return end;
}

bool HoldsPictureStart(const uint8_t* p, size_t n) {
  const uint8_t* const end = p + n;
  // Each search resumes at the unit's header byte, past the code just found; at + 4 < end keeps
  // both the header byte and the first payload byte readable.
  for (const uint8_t* at = FindStartCode(p, end); at + 4 < end; at = FindStartCode(at + 3, end)) {
    const uint8_t type = NalType(at[3]);
    // first_mb_in_slice 0 is the single bit 1, so the top bit of the first payload byte decides it
    // without unescaping.
    if (IsSliceType(type) && (at[4] & 0x80) != 0) return true;
  }
  return false;
}

namespace {

// Exp-Golomb and fixed-width reads over unescaped bytes; a read past the end sets the
// failure flag and yields 0.
class CBitReader {
 public:
  CBitReader(const uint8_t* p, size_t n) : m_p(p), m_uiBits(n * 8) {}
  bool Failed() const { return m_bFailed; }
  uint32_t Bit() {
    if (m_uiPos >= m_uiBits) {
      m_bFailed = true;
      return 0;
    }
    const uint32_t bit = (m_p[m_uiPos >> 3] >> (7 - (m_uiPos & 7))) & 1;
    ++m_uiPos;
    return bit;
  }
  uint32_t Bits(uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v = (v << 1) | Bit();
    return v;
  }
  // ue(v); values that need more than 31 bits are damage.
  uint32_t Ue() {
    // Counts leading zeros, then reads that many bits: 00111 gives zeros 2 and bits 11, so (4 - 1)
    // + 3 = 6. Past the end Bit() returns 0, so the failure check, not the cap, ends the loop.
    uint32_t zeros = 0;
    while (Bit() == 0) {
      if (m_bFailed || ++zeros > 31) {
        m_bFailed = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    // Odd codes map to positive values and even ones to negative: 1 gives 1, 2 gives -1, 3 gives
    // 2, 4 gives -2.
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  void SkipScalingList(uint32_t size) {
    // A delta is read only while next is nonzero; once it reaches 0 the remaining entries consume
    // no bits.
    int32_t last = 8, next = 8;
    for (uint32_t j = 0; j < size && !m_bFailed; ++j) {
      if (next != 0) next = (last + Se() + 256) % 256;
      last = next == 0 ? last : next;
    }
  }

 private:
  const uint8_t* m_p;
  size_t m_uiBits;
  size_t m_uiPos = 0;
  bool m_bFailed = false;
};

// The unit's payload after the header byte, unescaped, into `buffer`.
size_t Payload(const uint8_t* pUnit, size_t n, std::array<uint8_t, kUnitHeadSize>& buffer) {
  // Capping before the header byte is dropped leaves at most kUnitHeadSize - 1 escaped bytes,
  // which fit the buffer since unescaping never adds bytes.
  if (n < 2) return 0;
  if (n > kUnitHeadSize) n = kUnitHeadSize;
  return Unescape(pUnit + 1, n - 1, buffer.data(), buffer.size());
}

}  // namespace

bool ParseSequenceParameterSet(const uint8_t* pUnit, size_t n, SSequenceParameterSet& sps) {
  std::array<uint8_t, kUnitHeadSize> bytes;
  const size_t size = Payload(pUnit, n, bytes);
  if (size < 3) return false;
  CBitReader r(bytes.data(), size);
  // Fields go into a local copy assigned to sps only at the end, so a false return leaves the
  // caller's set untouched.
  SSequenceParameterSet s;
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  s.uiId = r.Ue();
  if (s.uiId > 31) return false;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    const uint32_t chroma = r.Ue();
    if (chroma > 3) return false;
    if (chroma == 3) s.bSeparateColourPlane = r.Bit() != 0;
    r.Ue();   // bit depth luma
    r.Ue();   // bit depth chroma
    r.Bit();  // qpprime_y_zero_transform_bypass
    if (r.Bit()) {  // seq_scaling_matrix_present
      // Chroma format 3 has 12 lists, others 8; the first six hold 16 entries and the rest 64.
      const uint32_t lists = chroma == 3 ? 12 : 8;
      for (uint32_t i = 0; i < lists && !r.Failed(); ++i)
        if (r.Bit()) r.SkipScalingList(i < 6 ? 16 : 64);
    }
  }
  const uint32_t log2MaxFrameNum = r.Ue() + 4;
  if (log2MaxFrameNum > 16) return false;
  s.uiLog2MaxFrameNum = log2MaxFrameNum;
  s.uiPocType = r.Ue();
  if (s.uiPocType > 2) return false;
  if (s.uiPocType == 0) {
    const uint32_t log2MaxPocLsb = r.Ue() + 4;
    if (log2MaxPocLsb > 16) return false;
    s.uiLog2MaxPocLsb = log2MaxPocLsb;
  } else if (s.uiPocType == 1) {
    s.bDeltaPicOrderAlwaysZero = r.Bit() != 0;
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !r.Failed(); ++i) r.Se();
  }
  r.Ue();   // max_num_ref_frames
  r.Bit();  // gaps_in_frame_num_value_allowed
  s.uiWidthMbs = r.Ue() + 1;
  s.uiHeightMapUnits = r.Ue() + 1;
  s.bFrameMbsOnly = r.Bit() != 0;
  // Every field the slice parser needs is read by here, so a cut before this point fails the set,
  // while a cut in the fields below only loses the timing.
  if (r.Failed()) return false;
  s.bValid = true;
  // The timing of the video usability information, when the head holds it.
  if (!s.bFrameMbsOnly) r.Bit();  // mb_adaptive_frame_field
  r.Bit();                        // direct_8x8_inference
  if (r.Bit()) {                  // frame_cropping
    for (int i = 0; i < 4; ++i) r.Ue();
  }
  if (r.Bit()) {                       // vui_parameters_present
    if (r.Bit() && r.Bits(8) == 255)   // aspect_ratio_info_present, aspect_ratio_idc
      r.Bits(32);                      // sar_width, sar_height
    if (r.Bit()) r.Bit();              // overscan_info_present, overscan_appropriate
    if (r.Bit()) {                     // video_signal_type_present
      r.Bits(4);                       // video_format, full_range
      if (r.Bit()) r.Bits(24);         // colour_description_present, its three bytes
    }
    if (r.Bit()) {  // chroma_loc_info_present
      r.Ue();
      r.Ue();
    }
    if (r.Bit()) {  // timing_info_present
      const uint32_t units = r.Bits(32);
      const uint32_t scale = r.Bits(32);
      if (!r.Failed() && units > 0 && scale > 0) {
        s.uiNumUnitsInTick = units;
        s.uiTimeScale = scale;
      }
    }
  }
  sps = s;
  return true;
}

uint64_t TimingFramePeriod(const SSequenceParameterSet& sps) {
  if (sps.uiNumUnitsInTick == 0 || sps.uiTimeScale == 0) return 0;
  // Microseconds, rounded to nearest: ticks 1 and time scale 50 give (2000000 + 25) / 50 = 40000,
  // a 25 fps period.
  const uint64_t period = (2000000ull * sps.uiNumUnitsInTick + sps.uiTimeScale / 2) / sps.uiTimeScale;
  return period >= 1000 && period <= 1000000 ? period : 0;
}

bool ParsePictureParameterSet(const uint8_t* pUnit, size_t n, SPictureParameterSet& pps) {
  std::array<uint8_t, kUnitHeadSize> bytes;
  const size_t size = Payload(pUnit, n, bytes);
  // Without a size check, an empty payload makes the first read fail and the function returns
  // false.
  CBitReader r(bytes.data(), size);
  SPictureParameterSet p;
  p.uiId = r.Ue();
  p.uiSpsId = r.Ue();
  r.Bit();  // entropy_coding_mode
  p.bBottomFieldPicOrderInFramePresent = r.Bit() != 0;
  if (r.Failed() || p.uiId > 255 || p.uiSpsId > 31) return false;
  p.bValid = true;
  pps = p;
  return true;
}

bool CPictureFinder::ParseSlice(const uint8_t* pUnit, size_t n, SSliceHeader& slice) {
  std::array<uint8_t, kUnitHeadSize> bytes;
  const size_t size = Payload(pUnit, n, bytes);
  CBitReader r(bytes.data(), size);
  slice.bIdr = NalType(pUnit[0]) == entIdrSlice;
  slice.bReference = (pUnit[0] & 0x60) != 0;
  slice.uiFirstMb = r.Ue();
  slice.uiSliceType = r.Ue();
  slice.uiPpsId = r.Ue();
  if (r.Failed()) return false;
  const SPictureParameterSet* pps = Pps(slice.uiPpsId);
  if (pps == nullptr) return false;
  const SSequenceParameterSet* sps = Sps(pps->uiSpsId);
  if (sps == nullptr) return false;
  if (sps->bSeparateColourPlane) r.Bits(2);
  slice.uiFrameNum = r.Bits(sps->uiLog2MaxFrameNum);
  if (!sps->bFrameMbsOnly) {
    slice.bFieldPic = r.Bit() != 0;
    if (slice.bFieldPic) slice.bBottomField = r.Bit() != 0;
  }
  if (slice.bIdr) r.Ue();  // idr_pic_id
  if (sps->uiPocType == 0) {
    slice.uiPocLsb = r.Bits(sps->uiLog2MaxPocLsb);
    if (pps->bBottomFieldPicOrderInFramePresent && !slice.bFieldPic) slice.iDeltaPocBottom = r.Se();
    // Only type 0 has a known order count, and only when every field up to it was read.
    slice.bPocKnown = !r.Failed();
  }
  return !r.Failed();
}

int32_t CPictureFinder::PictureOrderCount(const SSliceHeader& slice, const SSequenceParameterSet& sps) {
  if (slice.bIdr) {
    m_iPrevPocMsb = 0;
    m_uiPrevPocLsb = 0;
  }
  const int32_t maxLsb = 1 << sps.uiLog2MaxPocLsb;
  const int32_t lsb = static_cast<int32_t>(slice.uiPocLsb);
  const int32_t prevLsb = static_cast<int32_t>(m_uiPrevPocLsb);
  int32_t msb = m_iPrevPocMsb;
  // A jump of half the range or more counts as a wrap: with range 16, previous lsb 14 and lsb 2
  // differ by 12, so msb grows by 16 and the count is 18.
  if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
    msb += maxLsb;
  else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
    msb -= maxLsb;
  if (slice.bReference) {
    m_iPrevPocMsb = msb;
    m_uiPrevPocLsb = slice.uiPocLsb;
  }
  const int32_t top = msb + lsb;
  // A frame is shown at the earlier of its two fields.
  return slice.iDeltaPocBottom < 0 ? top + slice.iDeltaPocBottom : top;
}

SUnitInfo CPictureFinder::Unit(const uint8_t* pUnit, size_t n) {
  SUnitInfo info;
  if (n == 0) return info;
  if (n > kUnitHeadSize) n = kUnitHeadSize;
  info.uiType = NalType(pUnit[0]);
  if (info.uiType == entSequenceParameterSet) {
    SSequenceParameterSet sps;
    // The parsers cap ids at 31 and 255, so the id always indexes inside the tables; a later set
    // with the same id replaces the earlier one.
    if (ParseSequenceParameterSet(pUnit, n, sps)) m_sps[sps.uiId] = sps;
    return info;
  }
  if (info.uiType == entPictureParameterSet) {
    SPictureParameterSet pps;
    if (ParsePictureParameterSet(pUnit, n, pps)) m_pps[pps.uiId] = pps;
    return info;
  }
  if (!IsSliceType(info.uiType)) return info;
  info.bSlice = true;
  // first_mb_in_slice 0 is the Exp-Golomb code "1": the first payload bit (a 03 cannot
  // come before it).
  const bool firstMbZero = n > 1 && (pUnit[1] & 0x80) != 0;
  info.bParsed = ParseSlice(pUnit, n, info.slice);
  if (!firstMbZero) return info;
  if (!info.bParsed) {
    // Parameter sets unknown (cut or damaged): every first slice begins a picture.
    info.bStartsPicture = true;
    m_bHaveLast = false;
    m_bLastUnpairedField = false;
    return info;
  }
  const SSliceHeader& s = info.slice;
  const bool secondField = s.bFieldPic && m_bHaveLast && m_bLastUnpairedField && s.uiFrameNum == m_uiLastFrameNum &&
                           s.bBottomField != m_bLastBottom && s.bReference == m_bLastReference;
  // ParseSlice succeeded only after finding both sets by these same ids, so neither lookup gives
  // null here.
  const SSequenceParameterSet* sps = Sps(Pps(s.uiPpsId)->uiSpsId);
  // Computed before the second-field branch, so a reference second field still moves the
  // order-count state on.
  const int32_t poc = s.bPocKnown ? PictureOrderCount(s, *sps) : 0;
  // Clearing the unpaired flag makes a third field with the same frame_num start a new picture.
  if (secondField) {
    m_bLastUnpairedField = false;
    return info;
  }
  info.bStartsPicture = true;
  info.iPoc = poc;
  m_bHaveLast = true;
  m_bLastUnpairedField = s.bFieldPic;
  m_bLastBottom = s.bBottomField;
  m_bLastReference = s.bReference;
  m_uiLastFrameNum = s.uiFrameNum;
  m_uiLastPpsId = s.uiPpsId;
  return info;
}

}  // namespace h264
