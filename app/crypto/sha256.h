// SHA-256 message digest (FIPS 180-4). The devices' signature scheme is built on SHA-1, which
// the player keeps for compatibility; every integrity report adds SHA-256 beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CSha256Context {
 public:
  static constexpr int kHashSize = 32;
  using Digest = std::array<uint8_t, kHashSize>;

  CSha256Context() { Reset(); }

  void Reset();
  // Input after Result is ignored (the digest stays the one computed).
  void Input(const void* pData, size_t length);
  // Pads the message and computes the digest once; later calls return the same digest.
  Digest Result();

  // Whether blocks go through the processor's SHA instructions (where it has them); tests
  // turn them off to check the portable rounds as well. Returns the previous setting.
  static bool SetHardwareRounds(bool bEnable);

 private:
  void ProcessBlock(const uint8_t* pBlock);  // portable rounds
  void ProcessBlocks(const uint8_t* pBlocks, size_t count);

  uint32_t m_state[8];
  uint64_t m_uiLength;  // message bytes so far
  uint8_t m_block[64];
  size_t m_blockUsed;
  bool m_bComputed;
  Digest m_digest;
};

// Lower-case hexadecimal text of bytes.
std::string HexText(const uint8_t* pBytes, size_t length);
template <size_t N>
std::string HexText(const std::array<uint8_t, N>& bytes) {
  return HexText(bytes.data(), N);
}

// The SHA-256 of a byte string, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
