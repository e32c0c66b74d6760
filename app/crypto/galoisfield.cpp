/*
 * Arithmetic in GF(2^15) by logarithm tables and in the degree-17 extension built on it, plus
 * conversion between elements and long numbers. A function-local STables object is built on first
 * use; FieldMultiply reads its arrays directly, other operations go through gf15::Multiply,
 * Inverse and Square. Every element keeps its count word equal to the highest non-zero index plus
 * one with all higher words zero, which SetCount restores and FieldEqual relies on when comparing
 * whole arrays. Products are folded back to 17 coefficients by Reduce.
 */
#include "app/crypto/galoisfield.h"

#include <cstring>
#include <utility>

namespace gf15 {
namespace {

struct STables {
  uint16_t log[32768];
  uint16_t antilog[32768];
  uint8_t trace[32768];

  STables() {
    // Powers of u from 1: shift left, and when bit 15 comes up fold it back with
    // u^15 = u + 1 (XOR 0x8003 clears bit 15 and adds u + 1).
    uint32_t value = 1;
    for (int i = 0; i < kGroupOrder; ++i) {
      antilog[i] = uint16_t(value);
      log[value] = uint16_t(i);
      value <<= 1;
      // Example: u^14 = 0x4000 shifts to 0x8000, and XOR 0x8003 gives 0x0003 = u + 1.
      if (value & 0x8000) value ^= 0x8003;
    }
    // Fills the last of the 32,768 slots; exponents are reduced below 2^15 - 1 before look-up.
    antilog[kGroupOrder] = 1;  // u^(2^15 - 1) = 1
    log[0] = kLogOfZero;
    // Must run after the log loop because SquareSlow reads both tables. The 15-term sum is the
    // trace, which lies in GF(2), so its low bit is the whole value.
    for (uint32_t a = 0; a < 32768; ++a) {
      uint16_t sum = 0, power = uint16_t(a);
      for (int k = 0; k < 15; ++k) {
        sum ^= power;
        power = SquareSlow(power);
      }
      trace[a] = uint8_t(sum & 1);
    }
  }

  uint16_t SquareSlow(uint16_t a) const {
    if (!a) return 0;
    uint32_t e = uint32_t(log[a]) * 2;
    if (e >= uint32_t(kGroupOrder)) e -= kGroupOrder;
    return antilog[e];
  }
};

const STables& Tables() {
  static const STables tables;
  return tables;
}

}  // namespace

const uint16_t* LogTable() { return Tables().log; }
const uint16_t* AntilogTable() { return Tables().antilog; }

uint16_t Multiply(uint16_t a, uint16_t b) {
  if (!a || !b) return 0;
  const STables& t = Tables();
  // Each logarithm is below 32,767, so one subtraction reduces the sum: 20000 + 20000 = 40000
  // becomes 7233.
  uint32_t e = uint32_t(t.log[a]) + t.log[b];
  if (e >= uint32_t(kGroupOrder)) e -= kGroupOrder;
  return t.antilog[e];
}

uint16_t Inverse(uint16_t a) {
  if (!a) return 0;
  const STables& t = Tables();
  const uint16_t l = t.log[a];
  // a^-1 = u^(32767 - l); l = 0 means a = 1, whose inverse is antilog[0] = 1.
  return t.antilog[l ? kGroupOrder - l : 0];
}

uint16_t Square(uint16_t a) { return Multiply(a, a); }

int Trace(uint16_t a) { return Tables().trace[a & 0x7FFF]; }

}  // namespace gf15

namespace {

constexpr int kN = SFieldElement::kDegree;  // 17 coefficients

void SetCount(SFieldElement& e) {
  int count = kN;
  while (count > 0 && e.w[count] == 0) --count;
  e.w[0] = uint16_t(count);
}

// Folds a product of up to 33 coefficients with x^17 = x^3 + 1.
SFieldElement Reduce(uint16_t* c, int length) {
  // x^17 = x^3 + 1, so c[i] moves to c[i - 17] and c[i - 14]. Going downwards matters: c[33] lands
  // in c[19], which is folded later at i = 19.
  for (int i = length - 1; i >= kN; --i) {
    if (!c[i]) continue;
    c[i - kN] ^= c[i];
    c[i - kN + 3] ^= c[i];
    c[i] = 0;
  }
  SFieldElement e;
  std::memcpy(e.w + 1, c, kN * sizeof(uint16_t));
  SetCount(e);
  return e;
}

}  // namespace

SFieldElement FieldFromCoefficients(const uint16_t* pCoefficients) {
  SFieldElement e;
  for (int i = 0; i < kN; ++i) e.w[i + 1] = pCoefficients[i] & 0x7FFF;
  SetCount(e);
  return e;
}

SFieldElement FieldConstant(uint16_t value) {
  SFieldElement e;
  e.w[1] = value & 0x7FFF;
  SetCount(e);
  return e;
}

bool FieldEqual(const SFieldElement& a, const SFieldElement& b) {
  return std::memcmp(a.w, b.w, sizeof(a.w)) == 0;
}

SFieldElement FieldAdd(const SFieldElement& a, const SFieldElement& b) {
  SFieldElement e;
  for (int i = 1; i <= kN; ++i) e.w[i] = a.w[i] ^ b.w[i];
  SetCount(e);
  return e;
}

SFieldElement FieldMultiply(const SFieldElement& a, const SFieldElement& b) {
  const uint16_t* log = gf15::LogTable();
  const uint16_t* antilog = gf15::AntilogTable();
  // Logarithms of b's non-zero coefficients once, then one table look-up per product.
  uint16_t logB[kN];
  int indexB[kN];
  int countB = 0;
  for (int j = 0; j < b.w[0]; ++j) {
    if (b.w[j + 1]) {
      logB[countB] = log[b.w[j + 1]];
      indexB[countB++] = j;
    }
  }
  // Products reach degree 32, so 34 slots hold them before Reduce.
  uint16_t c[2 * kN] = {};
  for (int i = 0; i < a.w[0]; ++i) {
    const uint16_t ai = a.w[i + 1];
    if (!ai) continue;
    const uint32_t la = log[ai];
    for (int k = 0; k < countB; ++k) {
      uint32_t e = la + logB[k];
      if (e >= uint32_t(gf15::kGroupOrder)) e -= gf15::kGroupOrder;
      c[i + indexB[k]] ^= antilog[e];
    }
  }
  return Reduce(c, 2 * kN);
}

SFieldElement FieldSquare(const SFieldElement& a) {
  // Squaring is linear in characteristic 2: (sum a_i x^i)^2 = sum a_i^2 x^(2i).
  uint16_t c[2 * kN] = {};
  for (int i = 0; i < a.w[0]; ++i) c[2 * i] = gf15::Square(a.w[i + 1]);
  return Reduce(c, 2 * kN);
}

namespace {

int Degree(const uint16_t* p, int size) {
  for (int i = size - 1; i >= 0; --i)
    if (p[i]) return i;
  return -1;
}

}  // namespace

// Extended Euclid in GF(2^15)[x]: keeps a * g1 = u and a * g2 = v modulo the field
// polynomial while the degree of u falls to 0.
SFieldElement FieldInverse(const SFieldElement& a) {
  if (a.IsZero()) return a;
  constexpr int kSize = 2 * kN + 2;
  // u starts as a and v as the field polynomial (coefficients at 0, 3 and 17), with g1 = 1 and g2
  // = 0; the wider arrays leave room for the shifted g updates.
  uint16_t u[kSize] = {}, v[kSize] = {}, g1[kSize] = {}, g2[kSize] = {};
  std::memcpy(u, a.w + 1, kN * sizeof(uint16_t));
  v[0] = 1;
  v[3] = 1;
  v[kN] = 1;
  g1[0] = 1;
  int du = Degree(u, kSize), dv = kN;
  while (du > 0) {
    int j = du - dv;
    if (j < 0) {
      std::swap(u, v);
      std::swap(g1, g2);
      std::swap(du, dv);
      j = -j;
    }
    // factor x^j v has the same leading term as u, so the XOR clears it and the degree of u drops.
    const uint16_t factor = gf15::Multiply(u[du], gf15::Inverse(v[dv]));
    for (int i = 0; i <= dv; ++i)
      if (v[i]) u[i + j] ^= gf15::Multiply(factor, v[i]);
    for (int i = 0; i + j < kSize; ++i)
      if (g2[i]) g1[i + j] ^= gf15::Multiply(factor, g2[i]);
    du = Degree(u, kSize);
  }
  // u is now a non-zero constant c with a g1 = c, so dividing g1 by c gives the inverse.
  const uint16_t scale = gf15::Inverse(u[0]);
  for (int i = 0; i < kSize; ++i) g1[i] = gf15::Multiply(g1[i], scale);
  return Reduce(g1, kSize);
}

SFieldElement FieldDivide(const SFieldElement& a, const SFieldElement& b) {
  return FieldMultiply(a, FieldInverse(b));
}

SFieldElement FieldSquareRoot(const SFieldElement& a) {
  // Squaring permutes the field; 255 squarings are the identity, so 254 give the root.
  SFieldElement r = a;
  for (int i = 0; i < 254; ++i) r = FieldSquare(r);
  return r;
}

int FieldTrace(const SFieldElement& a) {
  SFieldElement sum = a, power = a;
  for (int i = 1; i < 255; ++i) {
    power = FieldSquare(power);
    sum = FieldAdd(sum, power);
  }
  // The sum of the 255 conjugates lies in GF(2), so only the lowest bit of x^0 is read.
  return sum.w[1] & 1;
}

SFieldElement FieldHalfTrace(const SFieldElement& a) {
  SFieldElement sum = a, power = a;
  for (int i = 1; i <= 127; ++i) {
    // Adds a^(4^i) for i = 0..127; then t^2 + t = a + trace(a), which is a when the trace is 0.
    power = FieldSquare(FieldSquare(power));
    sum = FieldAdd(sum, power);
  }
  return sum;
}

SLongNumber PackFieldElement(const SFieldElement& a) {
  SLongNumber n;
  for (int i = 0; i < kN; ++i) {
    const uint32_t value = a.w[i + 1] & 0x7FFF;
    // Coefficient i starts at bit 15 i and may span two words: i = 2 starts at bit 30, word 1
    // shift 14, so its top 13 bits spill into word 2.
    const int bit = 15 * i;
    const int word = bit / 16, shift = bit % 16;
    const uint32_t spread = value << shift;
    n.w[word + 1] |= uint16_t(spread);
    if (spread >> 16) n.w[word + 2] |= uint16_t(spread >> 16);
  }
  n.w[0] = SLongNumber::kWords;
  NormaliseLongNumber(n);
  return n;
}

SFieldElement UnpackFieldElement(const SLongNumber& number) {
  uint16_t c[kN];
  for (int i = 0; i < kN; ++i) {
    uint32_t value = 0;
    // Bit returns false beyond the counted words, so a short number yields zero coefficients.
    for (int b = 0; b < 15; ++b)
      if (number.Bit(15 * i + b)) value |= 1u << b;
    c[i] = uint16_t(value);
  }
  return FieldFromCoefficients(c);
}
