// Long numbers of the signature scheme: arrays of 16-bit words, word 0 holding the number
// of significant words that follow, words 1.. the value in little-endian word order. The
// working size is 18 value words (288 bits); operations whose result would not fit report
// failure instead of writing past the array.
#pragma once

#include <cstdint>
#include <string>

struct SLongNumber {
  static constexpr int kWords = 18;
  uint16_t w[kWords + 1] = {};

  int Count() const { return w[0]; }
  bool IsZero() const { return w[0] == 0; }
  bool Bit(int index) const {
    const int word = index / 16;
    return word < w[0] && ((w[word + 1] >> (index % 16)) & 1);
  }
  int BitLength() const;
};

// Drops leading zero words from the count.
void NormaliseLongNumber(SLongNumber& number);
// Builds a normalised number from value words (lowest first).
SLongNumber LongNumberFromWords(const uint16_t* pWords, int count);
// Exact equality of count and counted words: a non-normalised number never equals a
// normalised one.
bool LongNumbersEqual(const SLongNumber& a, const SLongNumber& b);
// Compares values (counts may be non-normalised): -1, 0 or 1.
int CompareLongNumbers(const SLongNumber& a, const SLongNumber& b);
// result = a + b; false when the sum needs more than the working size.
bool AddLongNumbers(const SLongNumber& a, const SLongNumber& b, SLongNumber& result);
// result = a - b for a >= b (normalised); false when a < b.
bool SubtractLongNumbers(const SLongNumber& a, const SLongNumber& b, SLongNumber& result);
// number = number * 16 + digit; false when the result needs more than the working size.
bool MultiplyBy16AndAdd(SLongNumber& number, unsigned digit);
// a mod m for m > 0 (normalised).
SLongNumber ModLongNumber(const SLongNumber& a, const SLongNumber& m);
// (a * b) mod m for a, b < m and m below 2^287.
SLongNumber MulModLongNumber(const SLongNumber& a, const SLongNumber& b, const SLongNumber& m);
SLongNumber ShiftRightOne(const SLongNumber& a);
// Upper-case hexadecimal digits without leading zeros ("0" for zero); with minDigits the
// text is padded with leading zeros.
std::string LongNumberToHex(const SLongNumber& number, int minDigits = 1);
