// H.264 elementary stream walking, shared by the index builder and the FLV export: start
// codes, NAL unit types, the few fields of the parameter sets and slice headers that tell
// where a picture starts, and the picture order count that tells where it is shown.
//
// Only the first bytes of each unit are read (kUnitHeadSize, emulation-prevention bytes
// removed); every read is bounded by the bytes given, so damaged or cut units yield "not
// parsed" rather than reads past the data.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264 {

enum ENalType : uint8_t {
  entSlice = 1,
  entIdrSlice = 5,
  entSei = 6,
  entSequenceParameterSet = 7,
  entPictureParameterSet = 8,
  entAccessUnitDelimiter = 9,
};

// The two forms of the start code in front of every unit of a byte stream.
inline constexpr uint8_t kStartCode3[3] = {0, 0, 1};
inline constexpr uint8_t kStartCode4[4] = {0, 0, 0, 1};

inline uint8_t NalType(uint8_t header) { return header & 0x1F; }
inline bool IsSliceType(uint8_t type) { return type == entSlice || type == entIdrSlice; }

// Bytes of a unit (its header byte first) read to decide its fields: enough for every
// sequence parameter set field used here in common streams, and for any slice header.
constexpr size_t kUnitHeadSize = 256;

// Copies the payload of a unit to `dest` with every emulation-prevention byte (the 03 of
// 00 00 03) removed; at most `max` bytes. Returns the bytes written.
size_t Unescape(const uint8_t* pSource, size_t n, uint8_t* pDest, size_t max);

// Whether the bytes hold the start of a picture: a slice unit (behind a start code of either
// form) whose first_mb_in_slice is 0. Parameter sets are not followed, so the second field of
// a field pair counts as a start too.
bool HoldsPictureStart(const uint8_t* p, size_t n);

// The first three-byte start code 00 00 01 in [p, end): its first byte, or end.
const uint8_t* FindStartCode(const uint8_t* p, const uint8_t* end);

struct SSequenceParameterSet {
  bool bValid = false;
  uint32_t uiId = 0;
  uint32_t uiLog2MaxFrameNum = 4;
  bool bFrameMbsOnly = true;
  bool bSeparateColourPlane = false;
  uint32_t uiPocType = 0;
  uint32_t uiLog2MaxPocLsb = 4;
  bool bDeltaPicOrderAlwaysZero = false;
  uint32_t uiWidthMbs = 0;
  uint32_t uiHeightMapUnits = 0;
  // Video usability timing (0 when absent): a frame lasts 2 * ticks / time scale seconds.
  uint32_t uiNumUnitsInTick = 0;
  uint32_t uiTimeScale = 0;
};

// The frame period in microseconds the parameter set's timing gives, 0 without timing or
// when it is implausible (outside 1..1000 frames per second).
uint64_t TimingFramePeriod(const SSequenceParameterSet& sps);

struct SPictureParameterSet {
  bool bValid = false;
  uint32_t uiId = 0;
  uint32_t uiSpsId = 0;
  bool bBottomFieldPicOrderInFramePresent = false;
};

// Parsers of a unit's escaped bytes (header byte first); false when the unit is cut short
// or holds values out of range.
bool ParseSequenceParameterSet(const uint8_t* pUnit, size_t n, SSequenceParameterSet& sps);
bool ParsePictureParameterSet(const uint8_t* pUnit, size_t n, SPictureParameterSet& pps);

struct SSliceHeader {
  uint32_t uiFirstMb = 0;
  uint32_t uiSliceType = 0;
  uint32_t uiPpsId = 0;
  uint32_t uiFrameNum = 0;
  bool bFieldPic = false;
  bool bBottomField = false;
  bool bIdr = false;
  bool bReference = false;  // nal_ref_idc != 0
  bool bPocKnown = false;   // picture order count type 0 and the fields read
  uint32_t uiPocLsb = 0;
  int32_t iDeltaPocBottom = 0;
};

// What a walk learns about one unit.
struct SUnitInfo {
  uint8_t uiType = 0;
  bool bSlice = false;
  bool bStartsPicture = false;  // begins a new picture (frame or first field of a pair)
  bool bParsed = false;         // a slice whose header was read with known parameter sets
  SSliceHeader slice;
  int32_t iPoc = 0;  // picture order count of a starting slice's picture (when bParsed and type 0)
};

// Follows the parameter sets of a stream and tells, unit by unit in decoding order, where a
// picture starts: at a slice with first_mb_in_slice 0, except for the second field of a field
// pair (same frame_num, opposite parity, same reference kind), which continues its frame.
class CPictureFinder {
 public:
  // pUnit: the unit's first bytes, header byte first, escaped as in the stream (at most
  // kUnitHeadSize are looked at). n == 0 gives an empty info.
  SUnitInfo Unit(const uint8_t* pUnit, size_t n);

  const SSequenceParameterSet* Sps(uint32_t id) const { return id < m_sps.size() && m_sps[id].bValid ? &m_sps[id] : nullptr; }
  const SPictureParameterSet* Pps(uint32_t id) const { return id < m_pps.size() && m_pps[id].bValid ? &m_pps[id] : nullptr; }
  // The parameter sets of the last picture started (null before one, or when unknown).
  const SPictureParameterSet* ActivePps() const { return m_bHaveLast ? Pps(m_uiLastPpsId) : nullptr; }
  const SSequenceParameterSet* ActiveSps() const {
    const SPictureParameterSet* pps = ActivePps();
    return pps ? Sps(pps->uiSpsId) : nullptr;
  }

 private:
  bool ParseSlice(const uint8_t* pUnit, size_t n, SSliceHeader& slice);
  int32_t PictureOrderCount(const SSliceHeader& slice, const SSequenceParameterSet& sps);

  std::array<SSequenceParameterSet, 32> m_sps{};
  std::array<SPictureParameterSet, 256> m_pps{};
  // The last picture started, for pairing fields.
  bool m_bHaveLast = false;
  bool m_bLastUnpairedField = false;
  bool m_bLastBottom = false;
  bool m_bLastReference = false;
  uint32_t m_uiLastFrameNum = 0;
  uint32_t m_uiLastPpsId = 0;
  // Picture order count type 0 state.
  int32_t m_iPrevPocMsb = 0;
  uint32_t m_uiPrevPocLsb = 0;
};

// Walks a stream given in pieces of any size and reports each unit once its end is known
// (at the next start code or at Finish): the offset of its start code, whether that was the
// four-byte form 00 00 00 01, and its first bytes. Bytes before the first start code are no
// unit. Unit offsets count from the first byte given.
class CUnitWalker {
 public:
  struct SUnit {
    uint64_t uiStartCodeOffset = 0;
    bool bFourByteStartCode = false;
    const uint8_t* pHead = nullptr;  // header byte first, at most kUnitHeadSize bytes
    size_t uiHeadSize = 0;
  };
  // Feeds the next bytes; `onUnit(const SUnit&)` is called for every unit that ends in them.
  // It returns false to stop the walk (Feed then returns false too).
  template <class OnUnit>
  bool Feed(const uint8_t* p, size_t n, OnUnit&& onUnit);
  // The end of the data ends the last unit.
  template <class OnUnit>
  bool Finish(OnUnit&& onUnit) {
    return !m_bInUnit || Emit(onUnit);
  }
  uint64_t Position() const { return m_uiPosition; }

 private:
  template <class OnUnit>
  bool Emit(OnUnit& onUnit) {
    // The zeros of the next start code (or the stream's trailing zeros) are not the unit's.
    size_t size = m_uiHeadSize;
    while (size > 0 && m_head[size - 1] == 0) --size;
    SUnit unit{m_uiUnitStart, m_bUnitFour, m_head.data(), size};
    m_bInUnit = false;
    return onUnit(static_cast<const SUnit&>(unit));
  }

  // Copies the unit's bytes from `from` on into the head, up to a start code, the end of the
  // piece or the head's size; the head stays open only when the piece ended first.
  void CopyHead(const uint8_t* from, const uint8_t* end) {
    const size_t room = kUnitHeadSize - m_uiHeadSize;
    const size_t left = static_cast<size_t>(end - from);
    const uint8_t* stop = from + (left < room ? left : room);
    const uint8_t* found = FindStartCode(from, stop);
    std::copy(from, found, m_head.begin() + static_cast<std::ptrdiff_t>(m_uiHeadSize));
    m_uiHeadSize += static_cast<size_t>(found - from);
    m_bHeadOpen = found == stop && stop == end && m_uiHeadSize < kUnitHeadSize;
  }

  uint64_t m_uiPosition = 0;  // offset of the next byte fed
  uint32_t m_uiZeros = 0;     // zero bytes just before the next byte fed (capped at 3)
  bool m_bInUnit = false;
  bool m_bHeadOpen = false;
  uint64_t m_uiUnitStart = 0;
  bool m_bUnitFour = false;
  std::array<uint8_t, kUnitHeadSize + 4> m_head{};
  size_t m_uiHeadSize = 0;
};

template <class OnUnit>
bool CUnitWalker::Feed(const uint8_t* p, size_t n, OnUnit&& onUnit) {
  const uint8_t* const end = p + n;
  const uint8_t* cur = p;
  if (m_bHeadOpen && n > 0) {
    // The unit began in an earlier piece. A start code whose zeros ended that piece ends
    // the unit at once: none of these bytes are its.
    const bool endsHere = (m_uiZeros >= 2 && p[0] == 1) || (m_uiZeros >= 1 && n >= 2 && p[0] == 0 && p[1] == 1);
    if (endsHere)
      m_bHeadOpen = false;
    else
      CopyHead(p, end);
  }
  while (cur < end) {
    // Start codes may straddle the pieces: the zeros counted before `cur` complete them.
    if (m_uiZeros >= 2 && *cur == 1) {
      const uint64_t at = m_uiPosition + static_cast<uint64_t>(cur - p) - 2;
      const bool four = m_uiZeros >= 3;
      if (m_bInUnit && !Emit(onUnit)) return false;
      m_bInUnit = true;
      m_uiUnitStart = four ? at - 1 : at;
      m_bUnitFour = four;
      m_uiHeadSize = 0;
      m_uiZeros = 0;
      ++cur;
      m_bHeadOpen = true;
      CopyHead(cur, end);
      continue;
    }
    if (*cur == 0) {
      m_uiZeros = m_uiZeros < 3 ? m_uiZeros + 1 : 3;
      ++cur;
      continue;
    }
    m_uiZeros = 0;
    // Jump to the next 00 00 01 in this piece.
    const uint8_t* next = FindStartCode(cur, end);
    if (next == end) {
      // No whole start code left: count the zeros at the piece's end for the next piece.
      uint32_t zeros = 0;
      for (const uint8_t* q = end; q > cur && q[-1] == 0 && zeros < 3; --q) ++zeros;
      m_uiZeros = zeros;
      break;
    }
    // next > cur, since *cur is not 0; the byte before it may make the code four bytes long.
    m_uiZeros = next[-1] == 0 ? 3 : 2;
    cur = next + 2;
  }
  m_uiPosition += n;
  return true;
}

}  // namespace h264
