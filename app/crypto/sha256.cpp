/*
 * Computes SHA-256 digests piece by piece. Input gathers bytes in a 64-byte block and passes whole
 * blocks to ProcessBlocks, and Result pads the last block, adds the bit length and writes the
 * state out once, caching it. ProcessBlocks sends each run of blocks either to the SHA-instruction
 * rounds or to the portable ProcessBlock, chosen by a process-wide atomic flag that starts from
 * the processor check and that SetHardwareRounds changes. Both paths read and write the same eight
 * state words in the same order. The constructor runs Reset before any Input.
 */
#include "app/crypto/sha256.h"

#include "app/crypto/shaextensions.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QUILLON_SHA256_X86 1
#endif

namespace {

// Added to the message word of round i in both paths; the instruction path loads them four at a
// time from index 4 * g.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 is undefined; every call here passes a fixed amount in
// that range.
inline uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

#ifdef QUILLON_SHA256_X86
// The 64 rounds with the SHA extensions, two rounds per instruction. The instructions keep
// the working variables as the pairs ABEF and CDGH; the message words of four rounds sit in
// one register, word 0 in the lowest lane.
__attribute__((target("sha,sse4.1,ssse3"))) void ProcessBlocksWithShaRounds(uint32_t state[8], const uint8_t* p,
                                                                            size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // The state arrives as a..h in lanes 0..7; these shuffles regroup it into the ABEF and CDGH
  // registers the round instruction takes, and the code after the loop undoes the regrouping.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, p += 64) {
    // Kept so the block's result can be added onto the incoming state, as ProcessBlock does after
    // its rounds.
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
    // Each g covers rounds 4g to 4g+3; w is a ring of the last four word groups indexed by g & 3,
    // so group g overwrites group g-4 only after msg1 has read it.
    for (int g = 0; g < 16; ++g) {
      __m128i m;
      if (g < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byteSwap);
      } else {
        // The alignr supplies the words i-7 for these four rounds, which straddle groups g-2
        // (lanes 1 to 3) and g-1 (lane 0).
        m = _mm_sha256msg1_epu32(w[(g - 4) & 3], w[(g - 3) & 3]);
        m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
        m = _mm_sha256msg2_epu32(m, w[(g - 1) & 3]);
      }
      w[g & 3] = m;
      __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g])));
      // After two rounds the old A, B, E, F become the new C, D, G, H, so the result lands in cdgh
      // and the roles swap on the next call; after four rounds each name holds its own pair again.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      // Moves the sums for the third and fourth rounds into the low two lanes that the next rnds2
      // reads.
      k = _mm_shuffle_epi32(k, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

// Starts on only where the processor reports the instructions.
std::atomic<bool> g_bHardwareRounds{ProcessorHasShaRounds()};
#else
std::atomic<bool> g_bHardwareRounds{false};
#endif

}  // namespace

bool CSha256Context::SetHardwareRounds(bool bEnable) {
#ifdef QUILLON_SHA256_X86
  // Enabling on a processor without the instructions stores false; the value returned is the
  // setting from before the call.
  return g_bHardwareRounds.exchange(bEnable && ProcessorHasShaRounds());
#else
  (void)bEnable;
  return false;
#endif
}

void CSha256Context::ProcessBlocks(const uint8_t* pBlocks, size_t count) {
#ifdef QUILLON_SHA256_X86
  // The flag guards no other data, so a relaxed load is used; either path gives the same state for
  // the same blocks.
  if (g_bHardwareRounds.load(std::memory_order_relaxed)) {
    ProcessBlocksWithShaRounds(m_state, pBlocks, count);
    return;
  }
#endif
  for (; count > 0; --count, pBlocks += 64) ProcessBlock(pBlocks);
}

void CSha256Context::Reset() {
  static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(m_state, kInitial, sizeof(m_state));
  m_uiLength = 0;
  m_blockUsed = 0;
  // Clearing this lets the context take a new message after Result.
  m_bComputed = false;
  m_digest.fill(0);
}

void CSha256Context::ProcessBlock(const uint8_t* p) {
  uint32_t w[64];
  // Message bytes form big-endian words.
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const uint32_t choice = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
    const uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's output is added onto the incoming state, not stored over it.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
  m_state[4] += e;
  m_state[5] += f;
  m_state[6] += g;
  m_state[7] += h;
}

void CSha256Context::Input(const void* pData, size_t length) {
  // Returning on length 0 keeps memcpy from ever seeing a null pointer with a zero length.
  if (m_bComputed || length == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(pData);
  // Counted before buffering, so Result gets the whole message length.
  m_uiLength += length;
  // Example: 10 bytes held and 100 arriving: 54 complete the block, which is processed, and the
  // other 46 are buffered below with no whole block to process.
  if (m_blockUsed > 0) {
    const size_t take = std::min(length, sizeof(m_block) - m_blockUsed);
    std::memcpy(m_block + m_blockUsed, p, take);
    m_blockUsed += take;
    p += take;
    length -= take;
    if (m_blockUsed < sizeof(m_block)) return;
    ProcessBlocks(m_block, 1);
    m_blockUsed = 0;
  }
  // Whole blocks straight from the caller's buffer.
  const size_t whole = length / 64;
  ProcessBlocks(p, whole);
  p += whole * 64;
  length -= whole * 64;
  // Fewer than 64 bytes remain here; they wait for the next Input or for Result.
  std::memcpy(m_block, p, length);
  m_blockUsed = length;
}

CSha256Context::Digest CSha256Context::Result() {
  if (m_bComputed) return m_digest;
  const uint64_t bitLength = m_uiLength * 8;
  // m_blockUsed is below 64 after any Input, so the marker byte always fits.
  m_block[m_blockUsed++] = 0x80;
  // Example: 56 bytes held plus the marker make 57, which leaves no room for the 8 length bytes,
  // so this block is zero-filled and processed, and the length goes into a fresh block.
  if (m_blockUsed > 56) {
    std::memset(m_block + m_blockUsed, 0, sizeof(m_block) - m_blockUsed);
    ProcessBlocks(m_block, 1);
    m_blockUsed = 0;
  }
  std::memset(m_block + m_blockUsed, 0, 56 - m_blockUsed);
  // The bit length fills bytes 56 to 63, most significant byte first.
  for (int i = 0; i < 8; ++i) m_block[56 + i] = uint8_t(bitLength >> (56 - 8 * i));
  ProcessBlocks(m_block, 1);
  for (int i = 0; i < 8; ++i) {
    m_digest[4 * i] = uint8_t(m_state[i] >> 24);
    m_digest[4 * i + 1] = uint8_t(m_state[i] >> 16);
    m_digest[4 * i + 2] = uint8_t(m_state[i] >> 8);
    m_digest[4 * i + 3] = uint8_t(m_state[i]);
  }
  // Later calls return the cached digest, and Input ignores further data.
  m_bComputed = true;
  return m_digest;
}

std::string HexText(const uint8_t* pBytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    // High nibble first: byte 0xAB gives "ab".
    text += kDigits[pBytes[i] >> 4];
    text += kDigits[pBytes[i] & 15];
  }
  return text;
}

std::string Sha256Hex(std::string_view data) {
  CSha256Context context;
  context.Input(data.data(), data.size());
  return HexText(context.Result());
}
