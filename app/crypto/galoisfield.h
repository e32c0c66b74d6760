// The binary fields of the signature curve.
//
// GF(2^15) = GF(2)[u] / (u^15 + u + 1): elements are the low 15 bits of a 16-bit word;
// products go through logarithm and antilogarithm tables built once on first use.
//
// GF(2^255) = GF(2^15)[x] / (x^17 + x^3 + 1): an element is an array of 16-bit words,
// word 0 the number of coefficients (degree + 1, 0 for zero), words 1..17 the GF(2^15)
// coefficients of x^0 .. x^16.
#pragma once

#include <cstdint>

#include "app/crypto/longnumber.h"

namespace gf15 {

constexpr uint16_t kLogOfZero = 0x7FFF;  // logarithm table entry of 0
constexpr int kGroupOrder = 0x7FFF;      // exponents add modulo 2^15 - 1

const uint16_t* LogTable();      // 32,768 entries
const uint16_t* AntilogTable();  // 32,768 entries
uint16_t Multiply(uint16_t a, uint16_t b);
uint16_t Inverse(uint16_t a);  // a != 0
uint16_t Square(uint16_t a);
// Trace to GF(2): a + a^2 + a^4 + ... + a^(2^14), 0 or 1.
int Trace(uint16_t a);

}  // namespace gf15

struct SFieldElement {
  static constexpr int kDegree = 17;
  uint16_t w[kDegree + 1] = {};

  bool IsZero() const { return w[0] == 0; }
  uint16_t Coefficient(int i) const { return w[i + 1]; }
};

// Makes the element from 17 coefficients (x^0 first), masked to 15 bits.
SFieldElement FieldFromCoefficients(const uint16_t* pCoefficients);
SFieldElement FieldConstant(uint16_t value);
bool FieldEqual(const SFieldElement& a, const SFieldElement& b);
SFieldElement FieldAdd(const SFieldElement& a, const SFieldElement& b);
SFieldElement FieldMultiply(const SFieldElement& a, const SFieldElement& b);
SFieldElement FieldSquare(const SFieldElement& a);
// The multiplicative inverse of a non-zero element (zero gives zero).
SFieldElement FieldInverse(const SFieldElement& a);
SFieldElement FieldDivide(const SFieldElement& a, const SFieldElement& b);
SFieldElement FieldSquareRoot(const SFieldElement& a);
// Trace to GF(2) of GF(2^255): 0 or 1.
int FieldTrace(const SFieldElement& a);
// A solution t of t^2 + t = a when the trace of a is 0 (the half-trace, since 255 is odd).
SFieldElement FieldHalfTrace(const SFieldElement& a);

// value = sum of coefficient_i * 2^(15 i).
SLongNumber PackFieldElement(const SFieldElement& a);
// The inverse of packing: 15 bits at a time from the least significant end (bits from 255
// upwards are ignored).
SFieldElement UnpackFieldElement(const SLongNumber& number);
