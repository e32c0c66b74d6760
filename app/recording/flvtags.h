// FLV as the store and the tools read and write it: the file header, the 11-byte tag header
// (type, data size, time stamp with its extension byte, stream id), the 4-byte previous-tag
// size behind every tag, and the rebasing of time stamps that makes an extracted part start
// at 0. The index builders, the section extraction, the export check, the FLV export and the
// damage report all go through these, so one reading of the format serves them all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flv {

inline constexpr size_t kFileHeaderSize = 13;  // "FLV", version, flags, header size 9, first previous-tag size
inline constexpr size_t kTagHeaderSize = 11;
inline constexpr size_t kTagTrailerSize = 4;  // the previous-tag size that follows each tag's data

inline constexpr uint8_t kAudioTag = 8;
inline constexpr uint8_t kVideoTag = 9;
inline constexpr uint8_t kScriptTag = 18;

// The tag type (the filter and reserved bits masked off).
inline uint8_t TagType(const uint8_t* pHeader) { return pHeader[0] & 0x1F; }
// The tag header is one a scan can follow: audio, video or script data without the reserved
// bits, stream id 0.
inline bool PlausibleTagHeader(const uint8_t* pHeader) {
  const uint8_t type = TagType(pHeader);
  return (pHeader[0] & 0xC0) == 0 && (type == kAudioTag || type == kVideoTag || type == kScriptTag) &&
         pHeader[8] == 0 && pHeader[9] == 0 && pHeader[10] == 0;
}
inline uint32_t TagDataSize(const uint8_t* pHeader) {
  return (uint32_t{pHeader[1]} << 16) | (uint32_t{pHeader[2]} << 8) | pHeader[3];
}
// Header, data and previous-tag size: where the next tag starts, counted from this one.
inline uint64_t TagTotalSize(const uint8_t* pHeader) { return kTagHeaderSize + TagDataSize(pHeader) + kTagTrailerSize; }
// Milliseconds: 24 bits, and the extension byte above them.
inline uint32_t TagTimestamp(const uint8_t* pHeader) {
  return (uint32_t{pHeader[7]} << 24) | (uint32_t{pHeader[4]} << 16) | (uint32_t{pHeader[5]} << 8) | pHeader[6];
}
inline void SetTagTimestamp(uint8_t* pHeader, uint32_t milliseconds) {
  pHeader[4] = uint8_t(milliseconds >> 16);
  pHeader[5] = uint8_t(milliseconds >> 8);
  pHeader[6] = uint8_t(milliseconds);
  pHeader[7] = uint8_t(milliseconds >> 24);
}

inline void PutBigEndian(uint8_t* p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}
inline uint32_t ReadU32BE(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A tag header of the given type, data size and time stamp, stream id 0.
inline void WriteTagHeader(uint8_t* pHeader, uint8_t type, uint32_t dataSize, uint32_t milliseconds) {
  pHeader[0] = type;
  PutBigEndian(pHeader + 1, dataSize, 3);
  SetTagTimestamp(pHeader, milliseconds);
  pHeader[8] = pHeader[9] = pHeader[10] = 0;
}

// Rewrites the time stamps of a run of tags so that the first one is at 0. A tag stamped
// before the first one (audio and video interleaved out of order) starts at 0 too instead
// of wrapping round to the end of the time line.
class CTimestampRebaser {
 public:
  void Rebase(uint8_t* pHeader) {
    const uint32_t timestamp = TagTimestamp(pHeader);
    if (!m_bHaveBase) m_uiBase = timestamp, m_bHaveBase = true;
    SetTagTimestamp(pHeader, timestamp >= m_uiBase ? timestamp - m_uiBase : 0);
  }

 private:
  bool m_bHaveBase = false;
  uint32_t m_uiBase = 0;
};

}  // namespace flv
