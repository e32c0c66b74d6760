/*
 * Point arithmetic on the binary curve y^2 + x y = x^3 + b over the 17-coefficient field, and the
 * packing of a point into one long number. The curve constant, base point and order are built into
 * function-local statics on first call. AddPoints and DoublePoint use affine formulas with one
 * field division each, and MultiplyPoint chains them. UnpackPoint and PackPoint convert between a
 * point and a number whose bit 0 selects y and whose higher bits hold the packed x.
 */
#include "app/crypto/ellipticcurve.h"

namespace {

// Coefficients of x^0 .. x^16 of the base point.
constexpr uint16_t kBaseX[17] = {0x78F6, 0x4AEB, 0x59D9, 0x22E3, 0x740B, 0x0336, 0x0271, 0x45A3, 0x32E7,
                                 0x7BCD, 0x55CF, 0x2979, 0x179F, 0x4530, 0x2EC7, 0x69F4, 0x7489};
constexpr uint16_t kBaseY[17] = {0x22E8, 0x3CB1, 0x4B8D, 0x5D19, 0x553C, 0x7362, 0x4F4A, 0x6AF1, 0x6F77,
                                 0x40C1, 0x4282, 0x1915, 0x59BF, 0x7330, 0x48BA, 0x1B2E, 0x3506};
// n, lowest word first: the group order over GF(2^255) divided by the cofactor.
constexpr uint16_t kOrder[16] = {0xCD31, 0x42BB, 0x2584, 0x5E0D, 0x2D8B, 0x4BF7, 0x840E, 0x0547,
                                 0xBEC3, 0xED9B, 0x691C, 0x2314, 0x81B8, 0xD850, 0x026D, 0x0001};

}  // namespace

const SFieldElement& CurveB() {
  static const SFieldElement b = FieldConstant(kCurveB);
  return b;
}

const SCurvePoint& CurveBasePoint() {
  static const SCurvePoint g{FieldFromCoefficients(kBaseX), FieldFromCoefficients(kBaseY)};
  return g;
}

const SLongNumber& CurveOrder() {
  static const SLongNumber n = LongNumberFromWords(kOrder, 16);
  return n;
}

bool IsOnCurve(const SCurvePoint& p) {
  if (p.IsInfinity()) return true;
  const SFieldElement left = FieldAdd(FieldSquare(p.y), FieldMultiply(p.x, p.y));
  const SFieldElement right = FieldAdd(FieldMultiply(FieldSquare(p.x), p.x), CurveB());
  return FieldEqual(left, right);
}

bool PointsEqual(const SCurvePoint& a, const SCurvePoint& b) {
  return FieldEqual(a.x, b.x) && FieldEqual(a.y, b.y);
}

SCurvePoint NegatePoint(const SCurvePoint& p) {
  if (p.IsInfinity()) return p;
  // In characteristic 2 the negative of (x, y) is (x, x + y), so AddPoints meets it through the
  // equal-x, unequal-y case.
  return {p.x, FieldAdd(p.x, p.y)};
}

SCurvePoint DoublePoint(const SCurvePoint& p) {
  // A point with x = 0 is its own negative.
  if (p.IsInfinity() || p.x.IsZero()) return SCurvePoint{};
  // Tangent slope x + y / x; the curve has no x^2 term, so x3 = lambda^2 + lambda needs nothing
  // more.
  const SFieldElement lambda = FieldAdd(p.x, FieldDivide(p.y, p.x));
  const SFieldElement x3 = FieldAdd(FieldSquare(lambda), lambda);
  // y3 = x1^2 + (lambda + 1) x3
  const SFieldElement y3 = FieldAdd(FieldSquare(p.x), FieldMultiply(FieldAdd(lambda, FieldConstant(1)), x3));
  return {x3, y3};
}

SCurvePoint AddPoints(const SCurvePoint& a, const SCurvePoint& b) {
  if (a.IsInfinity()) return b;
  if (b.IsInfinity()) return a;
  if (FieldEqual(a.x, b.x)) {
    if (FieldEqual(a.y, b.y)) return DoublePoint(a);
    return SCurvePoint{};  // b = -a
  }
  const SFieldElement sumX = FieldAdd(a.x, b.x);
  const SFieldElement lambda = FieldDivide(FieldAdd(a.y, b.y), sumX);
  const SFieldElement x3 = FieldAdd(FieldAdd(FieldSquare(lambda), lambda), sumX);
  const SFieldElement y3 = FieldAdd(FieldAdd(FieldMultiply(lambda, FieldAdd(a.x, x3)), x3), a.y);
  return {x3, y3};
}

SCurvePoint MultiplyPoint(const SLongNumber& k, const SCurvePoint& p) {
  SCurvePoint result;
  // Bits from the top: with k = 5 (binary 101) the result runs P, 2P, then 4P + P = 5P; k = 0
  // leaves the point at infinity.
  for (int bit = k.BitLength() - 1; bit >= 0; --bit) {
    result = DoublePoint(result);
    if (k.Bit(bit)) result = AddPoints(result, p);
  }
  return result;
}

bool UnpackPoint(const SLongNumber& k, SCurvePoint& point) {
  point = SCurvePoint{};
  const bool yBit = k.Bit(0);
  const SFieldElement x = UnpackFieldElement(ShiftRightOne(k));
  // x = 0 leaves y^2 = b, a single point (0, sqrt b); bit 0 set picks it and clear means infinity,
  // matching PackPoint.
  if (x.IsZero()) {
    if (!yBit) return true;  // the point at infinity
    point = {x, FieldSquareRoot(CurveB())};
    return true;
  }
  const SFieldElement alpha = FieldAdd(FieldMultiply(FieldSquare(x), x), CurveB());
  // x^3 + b = 0 reduces the equation to y (y + x) = 0; this branch returns y = 0.
  if (alpha.IsZero()) {
    point = {x, SFieldElement{}};
    return true;
  }
  // With y = x t the curve equation becomes t^2 + t = x + b / x^2.
  const SFieldElement beta = FieldAdd(x, FieldDivide(CurveB(), FieldSquare(x)));
  // t^2 + t = beta has a solution only when beta has trace 0; otherwise no point has this x.
  if (FieldTrace(beta) != 0) return false;
  SFieldElement t = FieldHalfTrace(beta);
  // t and t + 1 are the two solutions, and adding 1 flips bit 0 of the constant coefficient, so
  // bit 0 of K picks one; PackPoint reads the same bit from y / x.
  if (bool(t.w[1] & 1) != yBit) t = FieldAdd(t, FieldConstant(1));
  point = {x, FieldMultiply(x, t)};
  return true;
}

SLongNumber PackPoint(const SCurvePoint& point) {
  if (point.IsInfinity()) return SLongNumber{};
  SLongNumber packed = PackFieldElement(point.x);
  AddLongNumbers(packed, packed, packed);  // shift left by one: 255 bits fit
  bool yBit = true;                        // x = 0: the root of b is selected by bit 1
  if (!point.x.IsZero()) {
    const SFieldElement t = FieldDivide(point.y, point.x);
    yBit = t.w[1] & 1;
  }
  if (yBit) {
    const uint16_t one = 1;
    AddLongNumbers(packed, LongNumberFromWords(&one, 1), packed);
  }
  return packed;
}
