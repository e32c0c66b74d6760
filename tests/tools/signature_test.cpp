// The signature scheme: SHA-1, the binary fields, the curve constants, the hexadecimal
// parser and Nyberg-Rueppel signing and verification.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/crypto/ellipticcurve.h"
#include "app/crypto/galoisfield.h"
#include "app/crypto/longnumber.h"
#include "app/crypto/sha1context.h"
#include "app/crypto/signature.h"

namespace {

// Calls Result, which finalises the context (later Input calls fail, as the next test shows), then
// writes each of the 20 digest bytes as two lower-case hex digits, high nibble first, giving the
// 40-character form used by the expected digests.
std::string HexDigest(CSha1Context& c) {
  uint8_t digest[20];
  EXPECT_EQ(c.Result(digest), shaSuccess);
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (uint8_t b : digest) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// A failed parse is reported with the offending text, but the number is still returned, so the
// calling test goes on with whatever the parser left in it.
SLongNumber Hex(const std::string& text) {
  SLongNumber n;
  EXPECT_TRUE(ParseHexNumber(text, n)) << text;
  return n;
}

// Feeds the whole message in one Input call and returns the context unfinalised, so the caller can
// still read a digest from it or hand it to signing and verifying.
CSha1Context DigestOf(const std::string& message) {
  CSha1Context c;
  c.Input(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  return c;
}

// ---------------------------------------------------------------------------------------
// SHA-1

TEST(Sha1Context, ReferenceVectorsInAnyChunking) {
  // The input is `message` repeated `repeat` times; `digest` is the expected value in lower-case
  // hex.
  struct Case {
    std::string message;
    int repeat;
    const char* digest;
  };
  const Case cases[] = {
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"01234567012345670123456701234567", 20, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  // The value returned here is passed back to SetHardwareRounds after the loops, so the switching
  // done by this test does not carry into later tests.
  const bool hardware = CSha1Context::SetHardwareRounds(true);
  for (const Case& c : cases)
    for (bool useHardware : {false, true}) {
    CSha1Context::SetHardwareRounds(useHardware);
    SCOPED_TRACE(useHardware ? "SHA instructions where present" : "portable rounds");
    std::string all;
    for (int i = 0; i < c.repeat; ++i) all += c.message;
    // Whole, byte by byte for short texts, and in uneven chunks that cross block ends.
    for (size_t chunk : {all.size() + 1, size_t(1), size_t(7), size_t(63), size_t(65), size_t(4096)}) {
      // Chunk `all.size() + 1` means a single Input call. Byte-by-byte input is skipped for the
      // million-byte case only to keep the run short. For the empty message, chunks 1 and
      // `all.size() + 1` are the same run, and no Input call is made.
      if (chunk == 1 && all.size() > 10000) continue;
      CSha1Context ctx;
      // std::min clamps the last call: the 640-byte case with chunk 63 gives ten calls of 63 bytes
      // and one of 10, and the 56-byte text with chunk 65 goes in one call.
      for (size_t at = 0; at < all.size(); at += chunk)
        ASSERT_EQ(ctx.Input(reinterpret_cast<const uint8_t*>(all.data()) + at, std::min(chunk, all.size() - at)),
                  shaSuccess);
      EXPECT_EQ(HexDigest(ctx), c.digest) << c.message.substr(0, 10) << " x" << c.repeat << " chunk " << chunk;
    }
  }
  CSha1Context::SetHardwareRounds(hardware);
}

// Once Result has run, Input sets the corrupted state. After that both Input and Result report
// shaStateError until Reset, which leaves a context that digests normally again.
TEST(Sha1Context, InputAfterResultCorruptsAndResetRecovers) {
  CSha1Context ctx = DigestOf("abc");
  uint8_t digest[20];
  ASSERT_EQ(ctx.Result(digest), shaSuccess);
  const uint8_t more = 'd';
  EXPECT_EQ(ctx.Input(&more, 1), shaStateError);
  EXPECT_TRUE(ctx.IsCorrupted());
  EXPECT_EQ(ctx.Result(digest), shaStateError);
  EXPECT_EQ(ctx.Input(&more, 1), shaStateError);  // ignored while corrupted
  ctx.Reset();
  ctx.Input(reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_EQ(HexDigest(ctx), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // A null pointer with a non-zero length is refused with its own code, shaNull, not
  // shaStateError.
  EXPECT_EQ(ctx.Input(nullptr, 5), shaNull);
}

// ---------------------------------------------------------------------------------------
// Fields

TEST(GaloisField15, TablesFollowThePolynomial) {
  const uint16_t* log = gf15::LogTable();
  const uint16_t* antilog = gf15::AntilogTable();
  // Exponents run from 0 to 0x7FFE in the loop below, so the 0x7FFF kept for zero is a value no
  // real logarithm takes.
  EXPECT_EQ(log[0], 0x7FFF);
  EXPECT_EQ(antilog[0], 1);
  EXPECT_EQ(antilog[15], 0x0003);  // u^15 = u + 1
  // u generates the whole multiplicative group: every non-zero value has one logarithm.
  std::vector<bool> seen(32768);
  for (int i = 0; i < 0x7FFF; ++i) {
    ASSERT_FALSE(seen[antilog[i]]) << i;
    seen[antilog[i]] = true;
    ASSERT_EQ(log[antilog[i]], i);
  }
  EXPECT_FALSE(seen[0]);
  // Table products agree with carry-less multiplication reduced by u^15 + u + 1.
  auto slow = [](uint32_t a, uint32_t b) {
    uint32_t p = 0;
    for (int i = 0; i < 15; ++i)
      if (b >> i & 1) p ^= a << i;
    for (int i = 28; i >= 15; --i)
      if (p >> i & 1) p ^= (0x8003u << (i - 15));
    return p;
  };
  for (uint32_t a : {1u, 2u, 3u, 161u, 0x4000u, 0x7FFFu, 12345u})
    for (uint32_t b : {0u, 1u, 5u, 0x7FFFu, 0x2AAAu, 999u}) EXPECT_EQ(gf15::Multiply(a, b), slow(a, b)) << a << "*" << b;
}

TEST(GaloisField255, InverseRootTraceAndPacking) {
  const SCurvePoint& g = CurveBasePoint();
  for (const SFieldElement& a : {g.x, g.y, FieldConstant(1), FieldConstant(161), FieldAdd(g.x, g.y)}) {
    // For every listed element: a times its inverse is one, the square root squares back to a,
    // squaring equals self-multiplication, and packing then unpacking is lossless.
    EXPECT_TRUE(FieldEqual(FieldMultiply(a, FieldInverse(a)), FieldConstant(1)));
    const SFieldElement root = FieldSquareRoot(a);
    EXPECT_TRUE(FieldEqual(FieldSquare(root), a));
    EXPECT_TRUE(FieldEqual(FieldSquare(a), FieldMultiply(a, a)));
    // Tr(a) = Tr(a^2), and the half-trace solves t^2 + t = a exactly when Tr(a) = 0.
    EXPECT_EQ(FieldTrace(a), FieldTrace(FieldSquare(a)));
    const SFieldElement t = FieldHalfTrace(a);
    EXPECT_EQ(FieldEqual(FieldAdd(FieldSquare(t), t), a), FieldTrace(a) == 0);
    EXPECT_TRUE(FieldEqual(UnpackFieldElement(PackFieldElement(a)), a));
  }
  // x^17 folds to x^3 + 1: x^16 * x.
  uint16_t x16[17] = {}, x1[17] = {}, expect[17] = {};
  // Coefficient arrays are indexed by power of x. Each of the 17 entries is a 15-bit small-field
  // value, 255 bits in all.
  x16[16] = 1;
  x1[1] = 1;
  expect[0] = 1;
  expect[3] = 1;
  EXPECT_TRUE(FieldEqual(FieldMultiply(FieldFromCoefficients(x16), FieldFromCoefficients(x1)),
                         FieldFromCoefficients(expect)));
  // Packing puts coefficient i at bit 15 i.
  uint16_t c[17] = {};
  // Coefficient 1 starts at bit 15, so 0x7FFF << 15 = 0x3FFF8000.
  c[1] = 0x7FFF;
  EXPECT_EQ(LongNumberToHex(PackFieldElement(FieldFromCoefficients(c))), "3FFF8000");
  // The inverse of a value-initialised element is given back equal to it, not refused.
  EXPECT_TRUE(FieldEqual(FieldInverse(SFieldElement{}), SFieldElement{}));
}

// ---------------------------------------------------------------------------------------
// The curve constants

// Signed 320-bit numbers modulo 2^320, enough for the Frobenius trace recurrence.
struct SWide {
  // Five little-endian 64-bit limbs hold a two's-complement value; every operation wraps modulo
  // 2^320.
  uint64_t limb[5] = {};
  static SWide Of(int64_t v) {
    SWide w;
    // Sign extension: a negative v fills every limb with ones before limb 0 takes its low bits.
    for (auto& l : w.limb) l = v < 0 ? ~uint64_t(0) : 0;
    w.limb[0] = uint64_t(v);
    return w;
  }
  SWide Times(int64_t m) const {  // |m| small
    SWide r;
    unsigned __int128 carry = 0;
    const bool negative = m < 0;
    const uint64_t mag = uint64_t(negative ? -m : m);
    for (int i = 0; i < 5; ++i) {
      // Multiplies limb by limb by the magnitude, dropping any carry beyond limb 4. A negative
      // factor is then applied by subtracting the product from zero, which stays correct modulo
      // 2^320 even for a negative receiver.
      carry += (unsigned __int128)limb[i] * mag;
      r.limb[i] = uint64_t(carry);
      carry >>= 64;
    }
    return negative ? Of(0).Minus(r) : r;
  }
  SWide Minus(const SWide& b) const {
    SWide r;
    uint64_t borrow = 0;
    for (int i = 0; i < 5; ++i) {
      const uint64_t d = limb[i] - b.limb[i] - borrow;
      // A borrow is owed if the limbs alone underflow, or if taking the incoming borrow from their
      // difference does.
      borrow = (limb[i] < b.limb[i]) || (limb[i] - b.limb[i] < borrow);
      r.limb[i] = d;
    }
    return r;
  }
  // Schoolbook long division from the top limb down. It leaves the quotient in place and needs a
  // non-zero divisor.
  uint64_t DivideBy(uint64_t m) {  // non-negative values only; returns the remainder
    unsigned __int128 rem = 0;
    for (int i = 4; i >= 0; --i) {
      rem = (rem << 64) | limb[i];
      limb[i] = uint64_t(rem / m);
      rem %= m;
    }
    return uint64_t(rem);
  }
};

TEST(SignatureCurve, SmallFieldGroupHas32460Points) {
  // x = 0 gives one point, each other x two when t^2 + t = x + b/x^2 is solvable (trace 0),
  // and the point at infinity.
  int count = 2;
  // Adding in a binary field is XOR. So each x contributes two points when x + b/x^2 has trace 0,
  // and the start value of 2 counts x = 0 and the point at infinity.
  for (uint32_t x = 1; x < 32768; ++x) {
    const uint16_t bx2 = gf15::Multiply(kCurveB, gf15::Inverse(gf15::Multiply(x, x)));
    if (gf15::Trace(uint16_t(x ^ bx2)) == 0) count += 2;
  }
  EXPECT_EQ(count, kCurveCofactor);
}

TEST(SignatureCurve, OrderFollowsFromTheFrobeniusTrace) {
  const int64_t q = 1 << 15;
  // t = q + 1 - cofactor is the Frobenius trace over the small field. The recurrence t(k+1) = t *
  // t(k) - q * t(k-1), starting from t(0) = 2, leaves t(17) in `current` after 16 steps.
  const int64_t t = q + 1 - kCurveCofactor;
  SWide previous = SWide::Of(2), current = SWide::Of(t);
  for (int k = 1; k < 17; ++k) {
    SWide next = current.Times(t).Minus(previous.Times(q));
    previous = current;
    current = next;
  }
  // #E = q^17 + 1 - t_17
  SWide total = SWide::Of(1).Minus(current);
  // q^17 = 2^255 is bit 63 of limb 3 (3 * 64 + 63 = 255).
  total.limb[3] += uint64_t(1) << 63;  // 2^255
  // The small-field group is a subgroup, so the full count must divide by the cofactor. The
  // quotient left behind is then compared with CurveOrder.
  EXPECT_EQ(total.DivideBy(kCurveCofactor), 0u);
  SLongNumber n;
  n.w[0] = 18;
  for (int i = 0; i < 18; ++i) n.w[i + 1] = uint16_t(total.limb[i / 4] >> (16 * (i % 4)));
  NormaliseLongNumber(n);
  EXPECT_TRUE(LongNumbersEqual(n, CurveOrder())) << LongNumberToHex(n);
  EXPECT_EQ(total.limb[4], 0u);
}

TEST(SignatureCurve, BasePointLiesOnTheCurveAndHasOrderN) {
  const SCurvePoint& g = CurveBasePoint();
  EXPECT_TRUE(IsOnCurve(g));
  EXPECT_FALSE(g.IsInfinity());
  // n * G is infinity and (n - 1) * G is -G, so G's order divides n. Together with the previous
  // test this ties G to the computed order.
  EXPECT_TRUE(MultiplyPoint(CurveOrder(), g).IsInfinity());
  SLongNumber nMinus1;
  const uint16_t one = 1;
  SubtractLongNumbers(CurveOrder(), LongNumberFromWords(&one, 1), nMinus1);
  EXPECT_TRUE(PointsEqual(MultiplyPoint(nMinus1, g), NegatePoint(g)));
}

TEST(SignatureCurve, BasePointIsCofactorTimesTheFirstUsablePoint) {
  // Every x below 2^15 is a constant of the small field, so its points have order dividing
  // the cofactor; the search runs on until the first point outside that subgroup.
  SCurvePoint g;
  uint32_t found = 0;
  const uint16_t cofactor = kCurveCofactor;
  // The x value sits above the low y-bit. Values up to 2^17 need more than 16 bits, so the packed
  // number goes in as two words. An x for which UnpackPoint finds no point is skipped.
  for (uint32_t x = 2; x < (1u << 17) && !found; ++x) {
    const uint32_t packed = x << 1;  // y-bit 0
    const uint16_t words[2] = {uint16_t(packed), uint16_t(packed >> 16)};
    SCurvePoint p;
    if (!UnpackPoint(LongNumberFromWords(words, 2), p)) continue;
    ASSERT_TRUE(IsOnCurve(p)) << x;
    g = MultiplyPoint(LongNumberFromWords(&cofactor, 1), p);
    if (!g.IsInfinity()) found = x;
  }
  EXPECT_EQ(found, 32768u);
  EXPECT_TRUE(PointsEqual(g, CurveBasePoint()));
}

TEST(SignatureCurve, PointArithmetic) {
  const SCurvePoint& g = CurveBasePoint();
  // Checks doubling and adding against each other, and against scalar multiplication by 3.
  const SCurvePoint g2 = DoublePoint(g), g3 = AddPoints(g2, g);
  EXPECT_TRUE(IsOnCurve(g2));
  EXPECT_TRUE(IsOnCurve(g3));
  EXPECT_TRUE(PointsEqual(AddPoints(g, g2), g3));
  EXPECT_TRUE(AddPoints(g, NegatePoint(g)).IsInfinity());
  // A value-initialised point acts as the point at infinity, the identity for addition.
  EXPECT_TRUE(PointsEqual(AddPoints(SCurvePoint{}, g), g));
  const uint16_t three = 3;
  EXPECT_TRUE(PointsEqual(MultiplyPoint(LongNumberFromWords(&three, 1), g), g3));
  // The point with x = 0 has order 2.
  const uint16_t one = 1;
  SCurvePoint z;
  ASSERT_TRUE(UnpackPoint(LongNumberFromWords(&one, 1), z));
  EXPECT_TRUE(IsOnCurve(z));
  EXPECT_TRUE(DoublePoint(z).IsInfinity());
  EXPECT_TRUE(UnpackPoint(SLongNumber{}, z));
  EXPECT_TRUE(z.IsInfinity());
}

TEST(SignatureCurve, PackAndUnpackRoundTrip) {
  const SCurvePoint& g = CurveBasePoint();
  // Each point is paired with its negation, which shares its x, so the round trip must keep the
  // y-bit that tells them apart.
  for (const SCurvePoint& p : {g, NegatePoint(g), DoublePoint(g), NegatePoint(DoublePoint(g))}) {
    SCurvePoint back;
    ASSERT_TRUE(UnpackPoint(PackPoint(p), back));
    EXPECT_TRUE(PointsEqual(back, p));
  }
  // An x without a point (trace 1) is refused.
  int refused = 0;
  // Only x values 2 to 39 with y-bit 0 are tried: at least one must be refused, and every accepted
  // one must lie on the curve.
  for (uint16_t x = 2; x < 40; ++x) {
    const uint16_t packed = uint16_t(x << 1);
    SCurvePoint p;
    if (!UnpackPoint(LongNumberFromWords(&packed, 1), p)) ++refused;
    else EXPECT_TRUE(IsOnCurve(p));
  }
  EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------------------------------
// Parsing and signatures

TEST(ParseHexNumber, DigitsSkipsAndEnds) {
  struct Case {
    std::string text;
    const char* value;
  };
  // Whitespace and control bytes are skipped; ':', '-' and bytes from 0x80 end the number. Letters
  // past f keep counting (g = 16, z = 35) and carry: "10z" is 0x10 * 16 + 35 = 0x123.
  const Case cases[] = {
      {"", "0"},         {"1f", "1F"},         {"1F", "1F"},        {"00ff", "FF"},
      {" 1\r\n2\t3", "123"}, {"12:34", "12"},  {"12-34", "12"},     {"g", "10"},   // 16
      {"z", "23"},       {"10z", "123"},       {std::string("1\x01" "2"), "12"},
      {"1\x80" "2", "1"}, {"123456789abcdef0", "123456789ABCDEF0"},
  };
  for (const Case& c : cases) {
    SLongNumber n;
    ASSERT_TRUE(ParseHexNumber(c.text, n)) << c.text;
    EXPECT_EQ(LongNumberToHex(n), c.value) << c.text;
    // A normalised number has a non-zero top word unless it is zero.
    EXPECT_TRUE(n.IsZero() || n.w[n.w[0]] != 0) << "normalised";
  }
}

TEST(ParseHexNumber, RefusesNumbersBeyondTheWorkingSize) {
  SLongNumber n;
  // 72 hex digits are 288 bits, the full 18 words; one more digit is refused.
  EXPECT_TRUE(ParseHexNumber(std::string(72, 'F'), n));  // 288 bits fit
  EXPECT_EQ(n.Count(), 18);
  EXPECT_FALSE(ParseHexNumber("1" + std::string(72, '0'), n));
  EXPECT_FALSE(ParseHexNumber(std::string(1000, '9'), n));
  // After the refusal the output number reads as zero.
  EXPECT_TRUE(n.IsZero());
  // (16^71 - 1) * 16 + 35 = 16^72 + 19, which no longer fits in 288 bits.
  EXPECT_FALSE(ParseHexNumber(std::string(71, 'F') + "z", n));  // digit values above 15 carry too
}

// SetUp derives the public key from the fixed private key. Sign and Verify digest the message with
// DigestOf before calling the signature functions.
class SignatureTest : public ::testing::Test {
 protected:
  static constexpr const char* kPrivate = "3D9E5D8DA38762E7577561274A767C384D3DEF180E222ACF8B95981D0C26";
  std::string publicKey;
  void SetUp() override { ASSERT_TRUE(PublicKeyFor(kPrivate, publicKey)); }

  std::string Sign(const std::string& message) {
    CSha1Context c = DigestOf(message);
    std::string sig;
    EXPECT_TRUE(SignDigest(kPrivate, c, sig));
    return sig;
  }
  bool Verify(const std::string& key, const std::string& sig, const std::string& message) {
    CSha1Context c = DigestOf(message);
    return VerifySignature(key, sig, c);
  }
};

TEST_F(SignatureTest, DemoKeyIsTheBuiltInDefault) {
  // The build may set its own key; the demo key is the default that the test data signs for.
  if (std::string(BuiltInSignatureKey()) != publicKey) GTEST_SKIP() << "a build key is set";
  EXPECT_EQ(publicKey.size(), 64u);
}

TEST_F(SignatureTest, SignedMessagesVerifyAndTamperingIsRejected) {
  const std::string message = "recording bytes \x01\x02\x03";
  const std::string sig = Sign(message);
  ASSERT_EQ(sig.substr(sig.size() - 2), "\r\n");
  EXPECT_TRUE(Verify(publicKey, sig, message));
  const size_t colon = sig.find(':');
  // The text has the form "r:s\r\n", and s stops before the two-byte line end.
  const std::string r = sig.substr(0, colon), s = sig.substr(colon + 1, sig.size() - colon - 3);

  // Writes '1' at `at`, or '2' where the digit is already '1', so the text's value always changes.
  auto flipDigit = [](std::string text, size_t at) {
    text[at] = text[at] == '1' ? '2' : '1';
    return text;
  };
  SKeyPair other;
  ASSERT_TRUE(GenerateKeyPair(other));
  struct Case {
    const char* what;
    std::string key, sig, message;
    bool accepted;
  };
  const Case cases[] = {
      {"as signed", publicKey, sig, message, true},
      {"without line end", publicKey, r + ":" + s, message, true},
      {"with spaces inside", publicKey, " " + r.substr(0, 3) + "\n" + r.substr(3) + " : " + s + "\r\n", message, true},
      {"lower-case digits", publicKey, [&] { std::string l = sig; for (auto& ch : l) ch = char(tolower(ch)); return l; }(),
       message, true},
      {"changed message byte", publicKey, sig, "recording bytes \x01\x02\x04", false},
      {"longer message", publicKey, sig, message + "x", false},
      {"changed r", publicKey, flipDigit(r, 5) + ":" + s, message, false},
      {"changed s", publicKey, r + ":" + flipDigit(s, 5), message, false},
      {"r and s swapped", publicKey, s + ":" + r, message, false},
      {"missing colon", publicKey, r + s, message, false},
      {"other key", other.publicKey, sig, message, false},
      {"key with other y-bit", flipDigit(publicKey, 63), sig, message, false},
      {"empty signature", publicKey, "", message, false},
      {"oversized r", publicKey, std::string(80, 'F') + ":" + s, message, false},
      {"r plus n", publicKey, [&] {
         SLongNumber rn = Hex(r);
         AddLongNumbers(rn, CurveOrder(), rn);
         return LongNumberToHex(rn) + ":" + s;
       }(), message, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify(c.key, c.sig, c.message), c.accepted) << c.what;
}

TEST_F(SignatureTest, EverySignatureIsFresh) {
  // Two signatures of the same message differ, yet both verify.
  const std::string a = Sign("same"), b = Sign("same");
  EXPECT_NE(a, b);
  EXPECT_TRUE(Verify(publicKey, a, "same"));
  EXPECT_TRUE(Verify(publicKey, b, "same"));
}

TEST_F(SignatureTest, EmptyMessageAndBadPrivateKeys) {
  EXPECT_TRUE(Verify(publicKey, Sign(""), ""));
  CSha1Context c = DigestOf("x");
  std::string sig;
  // Zero and n lie outside the private-key range 1 to n - 1, so signing with either is refused.
  EXPECT_FALSE(SignDigest("0", c, sig));
  EXPECT_FALSE(SignDigest(LongNumberToHex(CurveOrder()), c, sig));
  std::string key;
  EXPECT_FALSE(PublicKeyFor("", key));
}

// A digest whose H4 low half is zero still verifies: the digest value is compared by value.
TEST_F(SignatureTest, DigestWithZeroLowHalfOfH4Verifies) {
  std::string message;
  // Search for a message whose final H4 word has a zero low half; Result(nullptr) finalises the
  // context so that GetState returns the final words.
  for (uint32_t i = 0;; ++i) {
    message = "m" + std::to_string(i);
    CSha1Context c = DigestOf(message);
    c.Result(nullptr);
    if ((c.GetState()[4] & 0xFFFF) == 0) break;
    ASSERT_LT(i, 5000000u);
  }
  CSha1Context c = DigestOf(message);
  // That zero half is the top word of the digest number, so normalising drops it and the count
  // falls below 9.
  EXPECT_LT(DigestNumber(c).Count(), 9);
  EXPECT_TRUE(Verify(publicKey, Sign(message), message));
}

TEST(DigestNumber, WordsOfTheStateWords) {
  CSha1Context c = DigestOf("abc");  // a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d
  const SLongNumber d = DigestNumber(c);
  ASSERT_EQ(d.Count(), 9);
  // Nine words: H0 to H3, each split low half first, then only the low half of H4 (a9993e36 gives
  // 0x3e36, then 0xa999).
  const uint16_t expect[9] = {0x3e36, 0xa999, 0x816a, 0x4706, 0x2571, 0xba3e, 0xc26c, 0x7850, 0xd89d};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d.w[i + 1], expect[i]) << i;
}

}  // namespace
