// The signature curve y^2 + x*y = x^3 + b over GF(2^255), b = 161, with its base point G
// of prime order n. A point is a pair of field elements; (0, 0) stands for the point at
// infinity (it is not on the curve, so the pair cannot be mistaken for a real point).
#pragma once

#include "app/crypto/galoisfield.h"
#include "app/crypto/longnumber.h"

struct SCurvePoint {
  SFieldElement x;
  SFieldElement y;

  bool IsInfinity() const { return x.IsZero() && y.IsZero(); }
};

constexpr uint16_t kCurveB = 161;
constexpr int kCurveCofactor = 32460;  // points of the curve over GF(2^15)

const SFieldElement& CurveB();
const SCurvePoint& CurveBasePoint();  // G
const SLongNumber& CurveOrder();      // n, the prime order of G

bool IsOnCurve(const SCurvePoint& p);  // the point at infinity counts as on the curve
bool PointsEqual(const SCurvePoint& a, const SCurvePoint& b);
SCurvePoint NegatePoint(const SCurvePoint& p);
SCurvePoint AddPoints(const SCurvePoint& a, const SCurvePoint& b);
SCurvePoint DoublePoint(const SCurvePoint& p);
// k * p by double-and-add over the bits of k.
SCurvePoint MultiplyPoint(const SLongNumber& k, const SCurvePoint& p);

// Unpacks a key number K: bit 0 selects y, K >> 1 is the packed x. Returns false (and the
// point at infinity) when no point of the curve has that x.
bool UnpackPoint(const SLongNumber& k, SCurvePoint& point);
// The packed form of a point, the inverse of UnpackPoint for points on the curve.
SLongNumber PackPoint(const SCurvePoint& point);
