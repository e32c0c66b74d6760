/*
 * SHA-1 digest as a streaming context: Reset sets the state, Input buffers bytes and compresses
 * each complete 64-byte block, and Result pads the message once and writes the 20-byte digest.
 * Compression goes through ProcessBlocks, which takes the x86 SHA-instruction path or the portable
 * 80 rounds according to a file-wide flag that SetHardwareRounds changes for every context. After
 * Result, or once the 64-bit bit count would overflow, the context keeps an error code and refuses
 * input until Reset.
 */
#include "app/crypto/sha1context.h"

#include "app/crypto/shaextensions.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QUILLON_SHA1_X86 1
#endif

namespace {

// Called with 1, 5 and 30 only, so both shifts stay below 32.
inline uint32_t Rotl(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

#ifdef QUILLON_SHA1_X86
// The 80 rounds with the SHA extensions, four rounds per instruction. The message words of
// four rounds sit in one register, word 0 in the highest lane.
__attribute__((target("sha,sse4.1,ssse3"))) void ProcessBlocksWithShaRounds(uint32_t state[5], const uint8_t* p,
                                                                             size_t count) {
  // Reverses all 16 bytes, so each word becomes big-endian and the first word of the block lands
  // in the highest lane.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Shuffle 0x1B reverses the four lanes, putting A in the highest lane as the round instruction
  // expects; E sits alone in the top lane of e0.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; count > 0; --count, p += 64) {
    const __m128i abcdSave = abcd, eSave = e0;
    __m128i m[4];
    __m128i e1;
    for (int g = 0; g < 20; ++g) {
      // m[g & 3] holds the words of group g - 4 until replaced here, so four registers cover the
      // 16-word schedule window.
      __m128i& w = m[g & 3];
      if (g < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byteSwap);
      } else {
        // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), four at a time.
        __m128i t = _mm_sha1msg1_epu32(m[g & 3], m[(g + 1) & 3]);
        t = _mm_xor_si128(t, m[(g + 2) & 3]);
        w = _mm_sha1msg2_epu32(t, m[(g + 3) & 3]);
      }
      // Groups 0-4, 5-9, 10-14 and 15-19 use round functions 0 to 3; the instruction takes its
      // selector only as a constant, hence the switches.
      const int f = g / 5;
      // e0 and e1 take turns: one saves A before the four rounds, and sha1nexte rotates that A
      // into the next group's E and adds its message words; the first group adds the words to E
      // directly.
      if (g == 0) {
        e0 = _mm_add_epi32(e0, w);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
      } else if (g & 1) {
        e1 = _mm_sha1nexte_epu32(e1, w);
        e0 = abcd;
        switch (f) {
          case 0: abcd = _mm_sha1rnds4_epu32(abcd, e1, 0); break;
          case 1: abcd = _mm_sha1rnds4_epu32(abcd, e1, 1); break;
          case 2: abcd = _mm_sha1rnds4_epu32(abcd, e1, 2); break;
          default: abcd = _mm_sha1rnds4_epu32(abcd, e1, 3); break;
        }
      } else {
        e0 = _mm_sha1nexte_epu32(e0, w);
        e1 = abcd;
        switch (f) {
          case 0: abcd = _mm_sha1rnds4_epu32(abcd, e0, 0); break;
          case 1: abcd = _mm_sha1rnds4_epu32(abcd, e0, 1); break;
          case 2: abcd = _mm_sha1rnds4_epu32(abcd, e0, 2); break;
          default: abcd = _mm_sha1rnds4_epu32(abcd, e0, 3); break;
        }
      }
    }
    // Rotates the last group's saved A into the new E and adds the E from before the block; the
    // next line finishes the feed-forward for A to D.
    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

bool g_bHardwareRounds = ProcessorHasShaRounds();
#else
bool g_bHardwareRounds = false;
#endif

}  // namespace

bool CSha1Context::SetHardwareRounds(bool bEnable) {
  const bool previous = g_bHardwareRounds;
#ifdef QUILLON_SHA1_X86
  // Enabling takes effect only where ProcessorHasShaRounds reports true; other builds always keep
  // false.
  g_bHardwareRounds = bEnable && ProcessorHasShaRounds();
#else
  (void)bEnable;
#endif
  return previous;
}

int CSha1Context::Reset() {
  m_lengthLow = 0;
  m_lengthHigh = 0;
  m_messageBlockIndex = 0;
  m_intermediateHash[0] = 0x67452301;
  m_intermediateHash[1] = 0xEFCDAB89;
  m_intermediateHash[2] = 0x98BADCFE;
  m_intermediateHash[3] = 0x10325476;
  m_intermediateHash[4] = 0xC3D2E1F0;
  m_computed = false;
  m_corrupted = 0;
  std::memset(m_messageBlock, 0, sizeof(m_messageBlock));
  return shaSuccess;
}

int CSha1Context::Input(const uint8_t* pMessage, size_t length) {
  // Zero length returns before the null and state checks, so a null pointer with length 0
  // succeeds.
  if (length == 0) return shaSuccess;
  if (!pMessage) return shaNull;
  if (m_computed) {
    m_corrupted = shaStateError;
    return shaStateError;
  }
  if (m_corrupted) return m_corrupted;

  // The bit count is 64 bits wide; a message longer than that corrupts the context.
  const uint64_t bitsBefore = (uint64_t(m_lengthHigh) << 32) | m_lengthLow;
  // Largest byte count that still fits: with 2^64 - 17 bits already counted, 16 more bits (2
  // bytes) are allowed.
  const uint64_t maxBytes = (~uint64_t(0) - bitsBefore) / 8;
  if (uint64_t(length) > maxBytes) {
    m_corrupted = shaInputTooLong;
    return shaInputTooLong;
  }
  const uint64_t bitsAfter = bitsBefore + uint64_t(length) * 8;
  m_lengthLow = uint32_t(bitsAfter);
  m_lengthHigh = uint32_t(bitsAfter >> 32);

  // Fill a partial block first, then digest whole blocks straight from the caller's
  // buffer, and keep the tail for the next call.
  if (m_messageBlockIndex > 0) {
    // Copies at most enough to complete the block; a short input stays buffered and returns early.
    size_t take = 64 - size_t(m_messageBlockIndex);
    if (take > length) take = length;
    std::memcpy(m_messageBlock + m_messageBlockIndex, pMessage, take);
    m_messageBlockIndex += int(take);
    pMessage += take;
    length -= take;
    if (m_messageBlockIndex < 64) return shaSuccess;
    ProcessBlocks(m_messageBlock, 1);
    m_messageBlockIndex = 0;
  }
  const size_t whole = length / 64;
  // Whole blocks are hashed from the caller's buffer without being copied.
  if (whole) ProcessBlocks(pMessage, whole);
  pMessage += whole * 64;
  length -= whole * 64;
  if (length) {
    std::memcpy(m_messageBlock, pMessage, length);
    m_messageBlockIndex = int(length);
  }
  return shaSuccess;
}

int CSha1Context::Result(uint8_t pDigest[kHashSize]) {
  if (m_corrupted) return m_corrupted;
  // Padding runs only once, so repeated calls return the same state; m_computed also makes later
  // Input fail.
  if (!m_computed) {
    PadMessage();
    std::memset(m_messageBlock, 0, sizeof(m_messageBlock));  // the message is not kept
    m_lengthLow = 0;
    m_lengthHigh = 0;
    m_computed = true;
  }
  if (pDigest) {
    for (int i = 0; i < kHashSize; ++i)
      pDigest[i] = uint8_t(m_intermediateHash[i >> 2] >> (8 * (3 - (i & 3))));
  }
  return shaSuccess;
}

void CSha1Context::PadMessage() {
  // A 1 bit, zeros, and the 64-bit big-endian length, ending on a block boundary.
  m_messageBlock[m_messageBlockIndex++] = 0x80;
  // When more than 56 bytes are used the 8-byte length cannot fit, so this block is zero-filled
  // and processed and the length goes in an extra block: 60 buffered bytes put 0x80 at 60, leaving
  // index 61. With exactly 56 nothing is zeroed below.
  if (m_messageBlockIndex > 56) {
    std::memset(m_messageBlock + m_messageBlockIndex, 0, size_t(64 - m_messageBlockIndex));
    ProcessBlocks(m_messageBlock, 1);
    m_messageBlockIndex = 0;
  }
  std::memset(m_messageBlock + m_messageBlockIndex, 0, size_t(56 - m_messageBlockIndex));
  const uint32_t words[2] = {m_lengthHigh, m_lengthLow};
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 4; ++i) m_messageBlock[56 + 4 * w + i] = uint8_t(words[w] >> (24 - 8 * i));
  ProcessBlocks(m_messageBlock, 1);
  m_messageBlockIndex = 0;
}

// The 80 rounds with the message schedule kept in a 16-word ring.
void CSha1Context::ProcessBlocks(const uint8_t* pBlocks, size_t count) {
#ifdef QUILLON_SHA1_X86
  // The hardware routine reads and writes m_intermediateHash itself, so the portable code is
  // skipped.
  if (g_bHardwareRounds) {
    ProcessBlocksWithShaRounds(m_intermediateHash, pBlocks, count);
    return;
  }
#endif
  uint32_t h0 = m_intermediateHash[0], h1 = m_intermediateHash[1], h2 = m_intermediateHash[2],
           h3 = m_intermediateHash[3], h4 = m_intermediateHash[4];
  for (size_t block = 0; block < count; ++block, pBlocks += 64) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian32(pBlocks + 4 * t);
    uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;

// Computes the schedule word in place: modulo 16, t - 3, t - 8 and t - 14 are t + 13, t + 8 and t
// + 2, and slot t still holds W[t - 16].
#define QSHA_W(t) (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// Instead of moving the five variables after each round, QSHA_5 passes them in rotated order;
// after five rounds the names line up again.
#define QSHA_ROUND(a, b, c, d, e, f, k, wt)       \
  do {                                            \
    e += Rotl(a, 5) + (f) + (k) + (wt);           \
    b = Rotl(b, 30);                              \
  } while (0)
// Choose: c where b is set, d elsewhere; QSHA_F3 is the majority of b, c and d.
#define QSHA_F1(b, c, d) (d ^ (b & (c ^ d)))
#define QSHA_F2(b, c, d) (b ^ c ^ d)
#define QSHA_F3(b, c, d) ((b & c) | (d & (b | c)))
#define QSHA_5(t, F, K, W)                               \
  QSHA_ROUND(a, b, c, d, e, F(b, c, d), K, W(t));        \
  QSHA_ROUND(e, a, b, c, d, F(a, b, c), K, W(t + 1));    \
  QSHA_ROUND(d, e, a, b, c, F(e, a, b), K, W(t + 2));    \
  QSHA_ROUND(c, d, e, a, b, F(d, e, a), K, W(t + 3));    \
  QSHA_ROUND(b, c, d, e, a, F(c, d, e), K, W(t + 4))
#define QSHA_W0(t) w[t]

    // Rounds 0 to 15 use the loaded words as they are; from round 16 each use also overwrites a
    // ring slot with the next schedule word.
    QSHA_5(0, QSHA_F1, 0x5A827999u, QSHA_W0);
    QSHA_5(5, QSHA_F1, 0x5A827999u, QSHA_W0);
    QSHA_5(10, QSHA_F1, 0x5A827999u, QSHA_W0);
    // Written out singly because the schedule switches between rounds 15 and 16, inside a group of
    // five.
    QSHA_ROUND(a, b, c, d, e, QSHA_F1(b, c, d), 0x5A827999u, w[15]);
    QSHA_ROUND(e, a, b, c, d, QSHA_F1(a, b, c), 0x5A827999u, QSHA_W(16));
    QSHA_ROUND(d, e, a, b, c, QSHA_F1(e, a, b), 0x5A827999u, QSHA_W(17));
    QSHA_ROUND(c, d, e, a, b, QSHA_F1(d, e, a), 0x5A827999u, QSHA_W(18));
    QSHA_ROUND(b, c, d, e, a, QSHA_F1(c, d, e), 0x5A827999u, QSHA_W(19));
    QSHA_5(20, QSHA_F2, 0x6ED9EBA1u, QSHA_W);
    QSHA_5(25, QSHA_F2, 0x6ED9EBA1u, QSHA_W);
    QSHA_5(30, QSHA_F2, 0x6ED9EBA1u, QSHA_W);
    QSHA_5(35, QSHA_F2, 0x6ED9EBA1u, QSHA_W);
    QSHA_5(40, QSHA_F3, 0x8F1BBCDCu, QSHA_W);
    QSHA_5(45, QSHA_F3, 0x8F1BBCDCu, QSHA_W);
    QSHA_5(50, QSHA_F3, 0x8F1BBCDCu, QSHA_W);
    QSHA_5(55, QSHA_F3, 0x8F1BBCDCu, QSHA_W);
    QSHA_5(60, QSHA_F2, 0xCA62C1D6u, QSHA_W);
    QSHA_5(65, QSHA_F2, 0xCA62C1D6u, QSHA_W);
    QSHA_5(70, QSHA_F2, 0xCA62C1D6u, QSHA_W);
    QSHA_5(75, QSHA_F2, 0xCA62C1D6u, QSHA_W);

#undef QSHA_W0
#undef QSHA_5
#undef QSHA_F3
#undef QSHA_F2
#undef QSHA_F1
#undef QSHA_ROUND
#undef QSHA_W

    h0 += a; h1 += b; h2 += c; h3 += d; h4 += e;
  }
  m_intermediateHash[0] = h0; m_intermediateHash[1] = h1; m_intermediateHash[2] = h2;
  m_intermediateHash[3] = h3; m_intermediateHash[4] = h4;
}
