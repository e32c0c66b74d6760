/*
 * Signs and verifies with the curve and long-number helpers, using a digest value drawn from a
 * finished SHA-1 context. ParseHexNumber turns key and signature text into numbers;
 * VerifySignature and SignDigest both call DigestNumber first, which finalizes the context they
 * are given. RecoverDigest holds the verifier's arithmetic, and SignDigest runs each candidate
 * signature through it before returning it. RandomScalar supplies both new private keys and the
 * per-signature k.
 */
#include "app/crypto/signature.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#ifndef QUILLON_SIGNATURE_KEY
#error "QUILLON_SIGNATURE_KEY must be defined by the build"
#endif

const char* BuiltInSignatureKey() { return QUILLON_SIGNATURE_KEY; }

bool ParseHexNumber(std::string_view text, SLongNumber& number) {
  // Starts from SLongNumber{}, so empty text gives true with that value, and an overflow leaves it
  // there with false.
  number = SLongNumber{};
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    else if (c <= 32) continue;
    else break;
    if (!MultiplyBy16AndAdd(number, digit)) {
      number = SLongNumber{};
      return false;
    }
  }
  return true;
}

SLongNumber DigestNumber(CSha1Context& context) {
  // The digest value is read from the state words, so the context must be finished first.
  context.Result(nullptr);
  const uint32_t* h = context.GetState();
  SLongNumber d;
  d.w[0] = 9;
  for (int i = 0; i < 4; ++i) {
    d.w[1 + 2 * i] = uint16_t(h[i]);
    d.w[2 + 2 * i] = uint16_t(h[i] >> 16);
  }
  // Only H4's low half is taken, so H4's upper 16 bits never enter d.
  d.w[9] = uint16_t(h[4]);
  NormaliseLongNumber(d);
  return d;
}

namespace {

// t = (r - v) mod n as the verifier forms it: add n once when v is above r.
bool RecoverDigest(const SLongNumber& r, const SLongNumber& v, SLongNumber& t) {
  t = r;
  // Adding n first keeps the subtraction from going below zero. Example: r = 3, v = 5, n = 7 gives
  // t = 10 - 5 = 5, which is (3 - 5) mod 7.
  if (CompareLongNumbers(v, t) > 0 && !AddLongNumbers(t, CurveOrder(), t)) return false;
  return SubtractLongNumbers(t, v, t);
}

bool ParsePrivateKey(std::string_view text, SLongNumber& a) {
  // Zero and values at or above n are refused.
  if (!ParseHexNumber(text, a) || a.IsZero()) return false;
  return CompareLongNumbers(a, CurveOrder()) < 0;
}

}  // namespace

bool VerifySignature(std::string_view keyText, std::string_view signatureText, CSha1Context& context) {
  const SLongNumber d = DigestNumber(context);
  SLongNumber k, r, s;
  if (!ParseHexNumber(keyText, k)) return false;
  // Split at the first colon; a trailing CR LF after s is skipped by ParseHexNumber as characters
  // of code 32 or less.
  const size_t colon = signatureText.find(':');
  if (colon == std::string_view::npos) return false;
  if (!ParseHexNumber(signatureText.substr(0, colon), r)) return false;
  if (!ParseHexNumber(signatureText.substr(colon + 1), s)) return false;

  SCurvePoint publicPoint;
  if (!UnpackPoint(k, publicPoint)) return false;
  const SCurvePoint q = AddPoints(MultiplyPoint(s, CurveBasePoint()), MultiplyPoint(r, publicPoint));
  const SLongNumber v = ModLongNumber(PackFieldElement(q.x), CurveOrder());
  SLongNumber t;
  if (!RecoverDigest(r, v, t)) return false;
  return LongNumbersEqual(t, d);
}

bool RandomScalar(SLongNumber& k) {
  const SLongNumber& n = CurveOrder();
  const int bits = n.BitLength();
  // Draws until a value lands in [1, n - 1], giving up after 1000 tries.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint16_t words[SLongNumber::kWords] = {};
    const int count = (bits + 15) / 16;
    size_t filled = 0;
    while (filled < count * sizeof(uint16_t)) {
      // Short reads are continued and EINTR is retried; any other failure ends the draw.
      const ssize_t got = getrandom(reinterpret_cast<uint8_t*>(words) + filled, count * sizeof(uint16_t) - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      filled += size_t(got);
    }
    // Masks the top word to n's bit length. Example: if n had 253 bits, count is 16 and the top
    // word keeps its low 13 bits.
    if (bits % 16) words[count - 1] &= uint16_t((1u << (bits % 16)) - 1);
    k = LongNumberFromWords(words, count);
    if (!k.IsZero() && CompareLongNumbers(k, n) < 0) return true;
  }
  return false;
}

bool PublicKeyFor(std::string_view privateKeyText, std::string& publicKey) {
  SLongNumber a;
  if (!ParsePrivateKey(privateKeyText, a)) return false;
  publicKey = LongNumberToHex(PackPoint(MultiplyPoint(a, CurveBasePoint())), 64);
  return true;
}

bool GenerateKeyPair(SKeyPair& keys) {
  SLongNumber a;
  if (!RandomScalar(a)) return false;
  keys.privateKey = LongNumberToHex(a);
  return PublicKeyFor(keys.privateKey, keys.publicKey);
}

bool SignDigest(std::string_view privateKeyText, CSha1Context& context, std::string& signatureText) {
  SLongNumber a;
  if (!ParsePrivateKey(privateKeyText, a)) return false;
  const SLongNumber d = DigestNumber(context);
  const SLongNumber& n = CurveOrder();
  for (;;) {
    SLongNumber k;
    if (!RandomScalar(k)) return false;
    const SCurvePoint big_r = MultiplyPoint(k, CurveBasePoint());
    const SLongNumber v = ModLongNumber(PackFieldElement(big_r.x), n);
    SLongNumber r;
    // r mixes the digest with the x coordinate of k G.
    AddLongNumbers(d, v, r);
    r = ModLongNumber(r, n);
    if (r.IsZero()) continue;
    // s = (k - a r) mod n
    const SLongNumber ar = MulModLongNumber(a, r, n);
    SLongNumber s;
    // Avoids going below zero. Example: n = 7, k = 2, ar = 5 gives s = (7 - 5) + 2 = 4, which is
    // (2 - 5) mod 7.
    if (CompareLongNumbers(k, ar) >= 0) {
      SubtractLongNumbers(k, ar, s);
    } else {
      SubtractLongNumbers(n, ar, s);
      AddLongNumbers(s, k, s);
    }
    // The verifier forms r - v without reducing r; with r < n that is the digest exactly.
    SLongNumber check;
    // A candidate whose r does not give back d through the verifier's arithmetic is dropped, and a
    // fresh k is drawn.
    if (!RecoverDigest(r, v, check) || CompareLongNumbers(check, d) != 0) continue;
    signatureText = LongNumberToHex(r) + ":" + LongNumberToHex(s) + "\r\n";
    return true;
  }
}
