// Small stateless helpers used across the system: UTF-8 <-> UTF-16 conversion, byte order,
// the date-time record and its conversions, number and boolean texts, a few string
// routines, and sleeping.
//
// Wide text is UTF-16 (char16_t); narrow text is UTF-8.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------
// UTF-8

// Bytes the UTF-8 form of `count` UTF-16 units takes: 1 below 0x80, 2 below 0x800, else 3.
// Surrogate halves are counted (and encoded) one by one, 3 bytes each.
size_t UTF8Length(const char16_t* pwsText, size_t count);
size_t UTF8Length(std::u16string_view wsText);

// UTF-8 form of `count` UTF-16 units, without a byte-order mark.
std::string WideToUTF8(const char16_t* pwsText, size_t count);
std::string WideToUTF8(std::u16string_view wsText);

// Decodes UTF-8 into UTF-16 units. A continuation byte outside 0x80-0xBF stops the
// conversion and *ppInvalid receives its address; a sequence cut off by the end of the input
// stops it quietly (*ppInvalid null). The result holds the units converted so far.
// A four-byte sequence yields a surrogate pair.
std::u16string UTF8ToWide(const char* pszText, size_t length, const char** ppInvalid = nullptr);
std::u16string UTF8ToWide(std::string_view sText, const char** ppInvalid = nullptr);

// ---------------------------------------------------------------------------------------
// Byte order

void WriteU32LE(uint32_t value, uint8_t* pDest);
void WriteU32BE(uint32_t value, uint8_t* pDest);
void WriteU64LE(uint64_t value, uint8_t* pDest);
uint32_t ReadU32LE(const uint8_t* pSource);
uint64_t ReadU64LE(const uint8_t* pSource);

// ---------------------------------------------------------------------------------------
// Numbers, booleans and strings

std::u16string FormatInt(int32_t value);       // "%d"
std::u16string FormatDouble(double value);     // "%g"
std::u16string FormatBool(bool value);         // "True" / "False"
// Signed decimal: leading white space skipped, stops at the first non-digit, no digits -> 0.
int32_t ParseInt(std::u16string_view wsText);
int32_t ParseInt(std::string_view sText);
// True exactly when the first unit is T, Y, t or y.
bool ParseBool(std::u16string_view wsText);
bool ParseBool(std::string_view sText);
// Standard decimal floating-point parse (strtod in the "C" locale); 0 when nothing parses.
double ParseDouble(std::u16string_view wsText);

// Reads at most `count` hexadecimal digits, stopping early at a NUL; any other character
// gives -1.
int64_t ParseHexDigits(const char* pszText, int32_t count);
int64_t ParseHexDigits(const char16_t* pwsText, int32_t count);

// Reads decimal numbers separated by `separator` into bytes. Stops at the first other
// character, at a value of 256 or more, or when the output is full. Returns the number of
// values stored.
int32_t ParseDottedBytes(const char* pszText, int32_t length, char separator, uint8_t* pOutput,
                         int32_t capacity);
// The 32-bit form of four such bytes, most significant first (a dotted IPv4 address, a
// version "6_5_0_1"); -1 when fewer than four values were read.
int64_t ParseDottedValue(const char* pszText, int32_t length, char separator);

// Offset of the first occurrence of the pattern; -1 if none or a length is negative; 0 for
// an empty pattern.
int64_t FindBytes(const void* pData, int64_t length, const void* pPattern, int64_t patternLength);

// Index of the first entry of a null-terminated list that the text starts with; -1 if none.
int32_t FindPrefixIndex(const char* pszText, const char* const* ppszList);
int32_t FindPrefixIndex(const char16_t* pwsText, const char16_t* const* ppwsList);

// ASCII lower-casing in place (A-Z only).
void MakeLowerASCII(std::string& sText);

// Keeps '-', '.', '/', digits, letters and '_'; every other byte becomes '%' and two
// upper-case hexadecimal digits.
void URLEscape(std::string& sText);

// Splits off the file name: returns it, and `path` keeps the folder including its last
// '/' or '\' (empty when the path has no separator).
std::u16string SplitPath(std::u16string& wsPath);

// Appends '/' unless the path is empty or already ends in '/' or '\'.
void AppendPathSeparator(std::u16string& wsPath);

// ---------------------------------------------------------------------------------------
// Date and time

struct SDateTime {
  int32_t iYear = 0;
  int32_t iMonth = 0;   // 1-12
  int32_t iDay = 0;     // 1-31
  int32_t iHour = 0;
  int32_t iMinute = 0;
  int32_t iSecond = 0;

  bool operator==(const SDateTime&) const = default;
  auto operator<=>(const SDateTime&) const = default;  // lexicographic in field order
};

// "%04d/%02d/%02d %02d:%02d:%02d"
std::u16string FormatDateTime(const SDateTime& dt);
std::string FormatDateTimeUTF8(const SDateTime& dt);
// Needs at least 19 characters "YYYY/MM/DD hh:mm:ss"; anything else fails and leaves `dt`.
bool ParseDateTime(std::u16string_view wsText, SDateTime& dt);
bool ParseDateTime(std::string_view sText, SDateTime& dt);

bool IsLeapYear(int32_t year);
// Seconds since 1970-01-01 00:00:00 (Gregorian, no time zone); a month outside 1-12 gives 0.
int64_t DateTimeToUnixSeconds(const SDateTime& dt);
// Valid from 1970 through 2099.
SDateTime UnixSecondsToDateTime(int64_t seconds);

// System file time: 100 ns units since 1601-01-01 UTC.
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600ll;
uint64_t UnixSecondsToFileTime(int64_t seconds);
int64_t FileTimeToUnixSeconds(uint64_t fileTime);

uint64_t NowFileTime();
SDateTime FileTimeToLocalDateTime(uint64_t fileTime);
uint64_t LocalDateTimeToFileTime(const SDateTime& dtLocal);
SDateTime NowLocalDateTime();
// Current time in seconds since 1970 with microsecond resolution.
double NowUnixSeconds();
int64_t NowUnixSecondsInt();

// Sleeps for `milliseconds` (stage "SlMS"); YieldThread sleeps 0 ms, giving the processor up.
void SleepMS(int32_t milliseconds);
void YieldThread();
