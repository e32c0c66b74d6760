/*
 * Fixed-size unsigned arithmetic on 18 sixteen-bit words behind a count word. Most operations read
 * inputs through WordAt, which treats words above the count as zero, build the result in a local
 * number, set the count to full size and trim it with NormaliseLongNumber. Because the result is
 * copied out last, a result argument may alias an input, as ModLongNumber and MulModLongNumber do.
 * Modular reduction and multiplication are bit-serial over shift, compare, add and subtract.
 */
#include "app/crypto/longnumber.h"

#include <algorithm>

int SLongNumber::BitLength() const {
  for (int i = w[0]; i >= 1; --i) {
    if (w[i]) {
      int bits = 16;
      while (!((w[i] >> (bits - 1)) & 1)) --bits;
      return (i - 1) * 16 + bits;
    }
  }
  return 0;
}

void NormaliseLongNumber(SLongNumber& number) {
  // Clamps a count above the array size before trimming, so the scan never reads past w[18].
  int count = std::min<int>(number.w[0], SLongNumber::kWords);
  while (count > 0 && number.w[count] == 0) --count;
  number.w[0] = uint16_t(count);
}

SLongNumber LongNumberFromWords(const uint16_t* pWords, int count) {
  SLongNumber n;
  count = std::min(count, SLongNumber::kWords);
  for (int i = 0; i < count; ++i) n.w[i + 1] = pWords[i];
  n.w[0] = uint16_t(count);
  NormaliseLongNumber(n);
  return n;
}

bool LongNumbersEqual(const SLongNumber& a, const SLongNumber& b) {
  if (a.w[0] != b.w[0]) return false;
  for (int i = 1; i <= a.w[0] && i <= SLongNumber::kWords; ++i)
    if (a.w[i] != b.w[i]) return false;
  return true;
}

namespace {
inline uint16_t WordAt(const SLongNumber& n, int i) { return i <= n.w[0] ? n.w[i] : 0; }
}  // namespace

int CompareLongNumbers(const SLongNumber& a, const SLongNumber& b) {
  // Starts at the top of the full array and lets WordAt supply zeros, so differing counts compare
  // by value.
  for (int i = SLongNumber::kWords; i >= 1; --i) {
    const uint16_t x = WordAt(a, i), y = WordAt(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool AddLongNumbers(const SLongNumber& a, const SLongNumber& b, SLongNumber& result) {
  SLongNumber sum;
  uint32_t carry = 0;
  for (int i = 1; i <= SLongNumber::kWords; ++i) {
    carry += uint32_t(WordAt(a, i)) + WordAt(b, i);
    sum.w[i] = uint16_t(carry);
    carry >>= 16;
  }
  // A carry left after word 18 means the sum needs more than 288 bits; result is left unchanged.
  if (carry) return false;
  sum.w[0] = SLongNumber::kWords;
  NormaliseLongNumber(sum);
  result = sum;
  return true;
}

bool SubtractLongNumbers(const SLongNumber& a, const SLongNumber& b, SLongNumber& result) {
  if (CompareLongNumbers(a, b) < 0) return false;
  SLongNumber diff;
  int32_t borrow = 0;
  for (int i = 1; i <= SLongNumber::kWords; ++i) {
    // 0x0000 - 0x0001 gives -1, stored as 0xFFFF with borrow 1 into the next word.
    int32_t v = int32_t(WordAt(a, i)) - int32_t(WordAt(b, i)) - borrow;
    borrow = v < 0;
    diff.w[i] = uint16_t(v + (borrow ? 0x10000 : 0));
  }
  diff.w[0] = SLongNumber::kWords;
  NormaliseLongNumber(diff);
  result = diff;
  return true;
}

bool MultiplyBy16AndAdd(SLongNumber& number, unsigned digit) {
  SLongNumber out;
  // The digit enters as the initial carry and each word adds its value shifted by 4: 0x1234 with
  // digit 5 becomes 0x12345.
  uint32_t carry = digit;
  for (int i = 1; i <= SLongNumber::kWords; ++i) {
    carry += uint32_t(WordAt(number, i)) << 4;
    out.w[i] = uint16_t(carry);
    carry >>= 16;
  }
  if (carry) return false;
  out.w[0] = SLongNumber::kWords;
  NormaliseLongNumber(out);
  number = out;
  return true;
}

namespace {

SLongNumber ShiftLeftOne(const SLongNumber& a, bool lowBit) {
  SLongNumber out;
  // lowBit enters bit 0; the bit shifted out of word 18 is dropped.
  uint16_t carry = lowBit ? 1 : 0;
  for (int i = 1; i <= SLongNumber::kWords; ++i) {
    const uint16_t v = WordAt(a, i);
    out.w[i] = uint16_t((v << 1) | carry);
    carry = v >> 15;
  }
  out.w[0] = SLongNumber::kWords;
  NormaliseLongNumber(out);
  return out;
}

}  // namespace

SLongNumber ShiftRightOne(const SLongNumber& a) {
  SLongNumber out;
  for (int i = 1; i <= SLongNumber::kWords; ++i) {
    const uint16_t next = i < SLongNumber::kWords ? WordAt(a, i + 1) : 0;
    out.w[i] = uint16_t((WordAt(a, i) >> 1) | (next << 15));
  }
  out.w[0] = SLongNumber::kWords;
  NormaliseLongNumber(out);
  return out;
}

// Binary long division: the remainder is built bit by bit from the top. The remainder stays
// below m, so doubling it never leaves the working size as long as m < 2^287.
SLongNumber ModLongNumber(const SLongNumber& a, const SLongNumber& m) {
  SLongNumber r;
  for (int bit = a.BitLength() - 1; bit >= 0; --bit) {
    r = ShiftLeftOne(r, a.Bit(bit));
    // r was below m before doubling, so 2r + bit is below 2m and one subtraction brings it back
    // under m.
    if (CompareLongNumbers(r, m) >= 0) SubtractLongNumbers(r, m, r);
  }
  return r;
}

SLongNumber MulModLongNumber(const SLongNumber& a, const SLongNumber& b, const SLongNumber& m) {
  SLongNumber acc;
  // Horner's rule over b's bits: a = 3, b = 5, m = 7 gives acc 3, then 6, then 12 - 7 = 5 plus 3 =
  // 8 - 7 = 1, which is 15 mod 7.
  for (int bit = b.BitLength() - 1; bit >= 0; --bit) {
    acc = ShiftLeftOne(acc, false);
    if (CompareLongNumbers(acc, m) >= 0) SubtractLongNumbers(acc, m, acc);
    if (b.Bit(bit)) {
      AddLongNumbers(acc, a, acc);
      if (CompareLongNumbers(acc, m) >= 0) SubtractLongNumbers(acc, m, acc);
    }
  }
  return acc;
}

std::string LongNumberToHex(const SLongNumber& number, int minDigits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = number.w[0]; i >= 1; --i)
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(number.w[i] >> shift) & 0xF];
  const size_t first = text.find_first_not_of('0');
  text = first == std::string::npos ? std::string() : text.substr(first);
  // Pads to at least one digit, so zero prints as "0" and 0x00A1 with minDigits 4 as "00A1".
  if (text.size() < size_t(std::max(minDigits, 1))) text.insert(0, size_t(std::max(minDigits, 1)) - text.size(), '0');
  return text;
}
