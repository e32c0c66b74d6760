// SHA-1 message digest (FIPS 180) behind the interface of the RFC 3174 reference code:
// Reset, Input and Result over a context of five state words, a 64-bit bit count and one
// 64-byte block. Input after Result, or more than 2^64 - 1 bits, marks the context as
// corrupted and further input is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

enum ESha1Status : int {
  shaSuccess = 0,
  shaNull = 1,          // null argument
  shaInputTooLong = 2,  // more than 2^64 - 1 bits
  shaStateError = 3,    // Input after Result
};

class CSha1Context {
 public:
  static constexpr int kHashSize = 20;

  CSha1Context() { Reset(); }

  int Reset();
  int Input(const uint8_t* pMessage, size_t length);
  // Pads the message and computes the digest once; later calls return the same digest.
  // pDigest may be null when only the state words are wanted.
  int Result(uint8_t pDigest[kHashSize]);

  // The five state words H0..H4; the final digest once Result has run.
  const uint32_t* GetState() const { return m_intermediateHash; }
  bool IsComputed() const { return m_computed; }
  bool IsCorrupted() const { return m_corrupted != 0; }

  // Whether blocks go through the processor's SHA instructions (where it has them); tests
  // turn them off to check the portable rounds as well. Returns the previous setting.
  static bool SetHardwareRounds(bool bEnable);

 private:
  void ProcessBlocks(const uint8_t* pBlocks, size_t count);
  void PadMessage();

  uint32_t m_intermediateHash[5];
  uint32_t m_lengthLow;   // message length in bits, low word
  uint32_t m_lengthHigh;  // message length in bits, high word
  int m_messageBlockIndex;
  uint8_t m_messageBlock[64];
  bool m_computed;
  int m_corrupted;
};
