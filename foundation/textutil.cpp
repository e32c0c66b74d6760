// Text, byte-order, number and time helpers. See textutil.h.
#include "foundation/textutil.h"

#include "foundation/stagevars.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <sched.h>

// ---------------------------------------------------------------------------------------
// UTF-8

size_t UTF8Length(const char16_t* pwsText, size_t count) {
  // Counts UTF-8 bytes per UTF-16 unit without pairing surrogates, so WideToUTF8 can size its
  // output exactly before encoding.
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    const char16_t unit = pwsText[i];
    // Worked example: the units for "a", U+00E9 and U+20AC take 1 + 2 + 3 = 6 bytes.
    bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  }
  return bytes;
}

size_t UTF8Length(std::u16string_view wsText) { return UTF8Length(wsText.data(), wsText.size()); }

std::string WideToUTF8(const char16_t* pwsText, size_t count) {
  std::string out;
  // The string is sized exactly by UTF8Length, so the loop writes through a raw pointer and fills
  // every byte without reallocating.
  out.resize(UTF8Length(pwsText, count));
  char* p = out.data();
  for (size_t i = 0; i < count; ++i) {
    const char16_t unit = pwsText[i];
    // Two-byte example: U+00E9 becomes 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
    if (unit < 0x80) {
      *p++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
      *p++ = static_cast<char>(0xC0 | (unit >> 6));
      *p++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (unit >> 12));
      *p++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

std::string WideToUTF8(std::u16string_view wsText) { return WideToUTF8(wsText.data(), wsText.size()); }

std::u16string UTF8ToWide(const char* pszText, size_t length, const char** ppInvalid) {
  std::u16string out;
  // Each input byte yields at most one unit (a four-byte sequence yields two), so `length` bounds
  // the result.
  out.reserve(length);
  if (ppInvalid) *ppInvalid = nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(pszText);
  size_t i = 0;
  while (i < length) {
    const unsigned lead = p[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    // The count of continuation bytes comes from the lead byte alone: below 0xE0 one, below 0xF0
    // two, otherwise three.
    const size_t trail = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    unsigned b[3] = {0, 0, 0};
    // Every continuation byte is checked before anything is appended, so a rejected sequence adds
    // no unit.
    for (size_t k = 0; k < trail; ++k) {
      if (i + 1 + k >= length) return out;  // cut off by the end: stop without a report
      b[k] = p[i + 1 + k];
      if (b[k] < 0x80 || b[k] > 0xBF) {
        if (ppInvalid) *ppInvalid = pszText + i + 1 + k;
        return out;
      }
    }
    if (trail == 1) {
      // Example C3 A9: (0xC3 << 6) & 0x7FF = 0x0C0, OR 0x29 gives 0xE9.
      out.push_back(static_cast<char16_t>(((lead << 6) & 0x7FF) | (b[0] & 0x3F)));
    } else if (trail == 2) {
      // The 0xFFFF mask drops the lead's marker bits. Example E2 82 AC: 0x2000 | 0x080 | 0x2C =
      // 0x20AC.
      out.push_back(static_cast<char16_t>(((lead << 12) | ((b[0] & 0x3F) << 6) | (b[1] & 0x3F)) & 0xFFFF));
    } else {
      const uint32_t cp = ((lead & 0x07) << 18) | ((b[0] & 0x3F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
      if (lead <= 0xF4 && cp >= 0x10000 && cp <= 0x10FFFF) {
        // Example U+1F600: v = 0xF600, high unit 0xD800|0x3D = 0xD83D, low unit 0xDC00|0x200 =
        // 0xDE00.
        const uint32_t v = cp - 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (v >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
      } else {
        // Not a valid supplementary code point: one unit from the payload bits.
        out.push_back(static_cast<char16_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F)));
      }
    }
    // Skips the lead byte and its continuation bytes together.
    i += 1 + trail;
  }
  return out;
}

std::u16string UTF8ToWide(std::string_view sText, const char** ppInvalid) {
  return UTF8ToWide(sText.data(), sText.size(), ppInvalid);
}

// ---------------------------------------------------------------------------------------
// Byte order

void WriteU32LE(uint32_t value, uint8_t* pDest) {
  // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) pDest[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteU32BE(uint32_t value, uint8_t* pDest) {
  // Most significant byte first: 0x12345678 is stored as 12 34 56 78.
  for (int i = 0; i < 4; ++i) pDest[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

void WriteU64LE(uint64_t value, uint8_t* pDest) {
  for (int i = 0; i < 8; ++i) pDest[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t ReadU32LE(const uint8_t* pSource) {
  uint32_t v = 0;
  // Walks from the last byte down, so byte 0 ends up in the lowest eight bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | pSource[i];
  return v;
}

uint64_t ReadU64LE(const uint8_t* pSource) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | pSource[i];
  return v;
}

// ---------------------------------------------------------------------------------------
// Numbers and strings

namespace {

// Each byte becomes one unit, which matches for the ASCII text its callers pass (to_chars output
// and the date format).
std::u16string AsciiToWide(const char* p, size_t n) { return std::u16string(p, p + n); }

// Space plus tab, line feed, vertical tab, form feed and carriage return.
bool IsSpaceUnit(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <typename Char>
int32_t ParseIntT(std::basic_string_view<Char> text) {
  size_t i = 0;
  while (i < text.size() && IsSpaceUnit(static_cast<char32_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The magnitude is capped at 2^31, so the int64 never overflows and -2147483648 stays
    // reachable after negation.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) value = int64_t(std::numeric_limits<int32_t>::max()) + 1;
  }
  if (negative) value = -value;
  // Example: "99999999999" caps at 2147483648 and is clamped here to 2147483647. "-2147483648"
  // negates to a value that fits.
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

template <typename Char>
bool ParseBoolT(std::basic_string_view<Char> text) {
  if (text.empty()) return false;
  const auto c = text[0];
  // Only the first unit counts: "yes" and "True" give true, while "1" and "false" give false.
  return c == 'T' || c == 'Y' || c == 't' || c == 'y';
}

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

template <typename Char>
int64_t ParseHexDigitsT(const Char* text, int32_t count) {
  uint64_t value = 0;
  // A NUL before `count` ends the read with the digits so far: "1A" then NUL, with count 4, gives
  // 0x1A = 26.
  for (int32_t i = 0; i < count && text[i] != 0; ++i) {
    const int digit = HexValue(static_cast<char32_t>(text[i]));
    if (digit < 0) return -1;
    value = (value << 4) | uint64_t(digit);
  }
  return static_cast<int64_t>(value);
}

template <typename Char>
int32_t FindPrefixIndexT(const Char* text, const Char* const* list) {
  if (!text || !list) return -1;
  // The list ends at its first null entry, and the first matching entry wins. With {"ab", "abc"}
  // and text "abcd" the result is 0.
  for (int32_t i = 0; list[i]; ++i) {
    const Char* p = list[i];
    const Char* t = text;
    while (*p && *t == *p) ++p, ++t;
    // Reaching the entry's terminator means every entry character matched; the text may go on.
    if (*p == 0) return i;
  }
  return -1;
}

}  // namespace

std::u16string FormatInt(int32_t value) {
  char buffer[16];
  // Sixteen characters hold the longest int32 text, "-2147483648", which is 11.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return AsciiToWide(buffer, size_t(result.ptr - buffer));
}

std::u16string FormatDouble(double value) {
  // Like "%g", but always with a '.' whatever the process locale (the program runs with the
  // user's locale, the files it writes must not depend on it).
  char buffer[64];
  // General format with precision 6 follows %g: 0.5 gives "0.5", 1234567.0 gives "1.23457e+06".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return AsciiToWide(buffer, size_t(result.ptr - buffer));
}

std::u16string FormatBool(bool value) { return value ? u"True" : u"False"; }

int32_t ParseInt(std::u16string_view wsText) { return ParseIntT(wsText); }
int32_t ParseInt(std::string_view sText) { return ParseIntT(sText); }
bool ParseBool(std::u16string_view wsText) { return ParseBoolT(wsText); }
bool ParseBool(std::string_view sText) { return ParseBoolT(sText); }

double ParseDouble(std::u16string_view wsText) {
  size_t i = 0;
  while (i < wsText.size() && IsSpaceUnit(wsText[i])) ++i;
  std::string narrow;
  for (; i < wsText.size() && wsText[i] < 0x80 && !IsSpaceUnit(wsText[i]); ++i)
    narrow.push_back(static_cast<char>(wsText[i]));
  const char* first = narrow.data();
  const char* last = first + narrow.size();
  bool negative = false;
  // The sign is stripped here and applied at the end, because from_chars rejects a leading '+'.
  if (first != last && (*first == '+' || *first == '-')) negative = *first++ == '-';
  // "--5" and "+-5" give 0 instead of being handed on with a sign still in front.
  if (first != last && (*first == '+' || *first == '-')) return 0;  // a second sign
  double value = 0;
  auto result = std::from_chars(first, last, value, std::chars_format::general);
  // A partial parse keeps its prefix: "1.5abc" gives 1.5, while "abc" gives 0.
  if (result.ec == std::errc::invalid_argument) return 0;
  // Out of range: from_chars leaves the value alone; strtod would give +-HUGE_VAL or 0.
  return negative ? -value : value;
}

int64_t ParseHexDigits(const char* pszText, int32_t count) { return ParseHexDigitsT(pszText, count); }
int64_t ParseHexDigits(const char16_t* pwsText, int32_t count) { return ParseHexDigitsT(pwsText, count); }

int32_t ParseDottedBytes(const char* pszText, int32_t length, char separator, uint8_t* pOutput,
                         int32_t capacity) {
  int32_t stored = 0;
  int32_t pos = 0;
  while (stored < capacity && pos < length) {
    int32_t value = 0;
    int32_t digits = 0;
    while (pos < length && pszText[pos] >= '0' && pszText[pos] <= '9') {
      value = value * 10 + (pszText[pos] - '0');
      ++pos;
      ++digits;
      // A number reaching 256 ends the parse, keeping only earlier values: "10.300.1" stores 1.
      if (value >= 256) return stored;
    }
    // A separator followed by no digits ends the loop: "1.2." stores 2.
    if (digits == 0) break;
    pOutput[stored++] = static_cast<uint8_t>(value);
    // A zero separator never matches, so at most one number is read.
    if (pos < length && pszText[pos] == separator && separator != 0)
      ++pos;
    else
      break;
  }
  return stored;
}

int64_t ParseDottedValue(const char* pszText, int32_t length, char separator) {
  uint8_t bytes[4];
  if (ParseDottedBytes(pszText, length, separator, bytes, 4) < 4) return -1;
  return (int64_t(bytes[0]) << 24) | (int64_t(bytes[1]) << 16) | (int64_t(bytes[2]) << 8) | bytes[3];
}

int64_t FindBytes(const void* pData, int64_t length, const void* pPattern, int64_t patternLength) {
  if (length < 0 || patternLength < 0) return -1;
  // These checks come before memmem, so it is only called with a nonempty pattern no longer than
  // the data.
  if (patternLength == 0) return 0;
  if (patternLength > length) return -1;
  const void* hit = memmem(pData, size_t(length), pPattern, size_t(patternLength));
  // The hit pointer is turned back into a byte offset from the start of the data.
  return hit ? static_cast<const char*>(hit) - static_cast<const char*>(pData) : -1;
}

int32_t FindPrefixIndex(const char* pszText, const char* const* ppszList) {
  return FindPrefixIndexT(pszText, ppszList);
}

int32_t FindPrefixIndex(const char16_t* pwsText, const char16_t* const* ppwsList) {
  return FindPrefixIndexT(pwsText, ppwsList);
}

void MakeLowerASCII(std::string& sText) {
  for (char& c : sText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void URLEscape(std::string& sText) {
  // Indexed by each nibble of the byte.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Worst case, every byte becomes three characters.
  out.reserve(sText.size() * 3);
  for (char ch : sText) {
    const auto c = static_cast<unsigned char>(ch);
    // Example: a space becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
    const bool keep = c == '-' || c == '.' || c == '/' || c == '_' || (c >= '0' && c <= '9') ||
                      (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  // The escaped copy replaces the caller's string in place.
  sText.swap(out);
}

std::u16string SplitPath(std::u16string& wsPath) {
  // Either separator counts: "a/b\c.txt" returns "c.txt" and leaves "a/b\".
  const size_t cut = wsPath.find_last_of(u"/\\");
  // With no separator the whole text is the name, and the path is left empty.
  if (cut == std::u16string::npos) {
    std::u16string name;
    name.swap(wsPath);
    return name;
  }
  std::u16string name = wsPath.substr(cut + 1);
  wsPath.resize(cut + 1);
  return name;
}

void AppendPathSeparator(std::u16string& wsPath) {
  // An empty path stays empty rather than becoming "/".
  if (wsPath.empty() || wsPath.back() == u'/' || wsPath.back() == u'\\') return;
  wsPath.push_back(u'/');
}

// ---------------------------------------------------------------------------------------
// Date and time

namespace {

std::string FormatDateTimeNarrow(const SDateTime& dt) {
  char buffer[96];
  // 96 bytes hold all six fields even at their widest int32 text.
  snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d", dt.iYear, dt.iMonth, dt.iDay,
           dt.iHour, dt.iMinute, dt.iSecond);
  return buffer;
}

template <typename Char>
bool ParseDateTimeT(std::basic_string_view<Char> text, SDateTime& dt) {
  // Layout "YYYY/MM/DD hh:mm:ss": 'd' marks a digit, anything else a literal.
  static const char kPattern[] = "dddd/dd/dd dd:dd:dd";
  // Only the first 19 characters are checked; anything after them is ignored.
  if (text.size() < 19) return false;
  for (size_t i = 0; i < 19; ++i) {
    const auto c = text[i];
    if (kPattern[i] == 'd') {
      if (c < '0' || c > '9') return false;
    } else if (c != static_cast<Char>(kPattern[i])) {
      return false;
    }
  }
  auto field = [&](size_t at, size_t len) {
    int32_t v = 0;
    // Only the digit shape was checked, not ranges, so a month of 13 parses.
    for (size_t i = at; i < at + len; ++i) v = v * 10 + int32_t(text[i] - '0');
    return v;
  };
  dt = SDateTime{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), any year.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, which puts February, and any leap day, at its end.
  y -= m <= 2;
  // Rounds negative years down to their 400-year era instead of toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: (153 * month index + 2) / 5 gives the days before that month.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // Day within the 400-year era: 365 per year plus the leap days.
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t& year, int32_t& month, int32_t& day) {
  // Adds back the same constant DaysFromCivil subtracts, so the two functions invert each other.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections subtract the leap days so that dividing by 365 yields the year of the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = int32_t(doy - (153 * mp + 2) / 5 + 1);
  // The month index counts from March, so indexes 10 and 11 are January and February of the next
  // year, which is why the year gets 1 added.
  month = int32_t(mp < 10 ? mp + 3 : mp - 9);
  year = int32_t(yoe + era * 400 + (month <= 2));
}

// Rounds toward minus infinity: FloorDiv(-1, 86400) = 0 - 1 = -1, where truncation would give 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::u16string FormatDateTime(const SDateTime& dt) {
  const std::string s = FormatDateTimeNarrow(dt);
  return AsciiToWide(s.data(), s.size());
}

std::string FormatDateTimeUTF8(const SDateTime& dt) { return FormatDateTimeNarrow(dt); }

bool ParseDateTime(std::u16string_view wsText, SDateTime& dt) { return ParseDateTimeT(wsText, dt); }
bool ParseDateTime(std::string_view sText, SDateTime& dt) { return ParseDateTimeT(sText, dt); }

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DateTimeToUnixSeconds(const SDateTime& dt) {
  if (dt.iMonth < 1 || dt.iMonth > 12) return 0;
  // Days of the first of the month, plus the day count, so that day values outside the
  // month's length carry over the way they add up.
  const int64_t days = DaysFromCivil(dt.iYear, dt.iMonth, 1) + (int64_t(dt.iDay) - 1);
  return days * 86400 + int64_t(dt.iHour) * 3600 + int64_t(dt.iMinute) * 60 + dt.iSecond;
}

SDateTime UnixSecondsToDateTime(int64_t seconds) {
  SDateTime dt;
  const int64_t days = FloorDiv(seconds, 86400);
  // Floor division keeps `rest` in 0..86399: -1 seconds gives day -1 with 23:59:59.
  int64_t rest = seconds - days * 86400;
  dt.iHour = int32_t(rest / 3600);
  rest %= 3600;
  dt.iMinute = int32_t(rest / 60);
  dt.iSecond = int32_t(rest % 60);
  CivilFromDays(days, dt.iYear, dt.iMonth, dt.iDay);
  return dt;
}

uint64_t UnixSecondsToFileTime(int64_t seconds) {
  // Shifts the origin first, then scales to 100 ns ticks.
  return uint64_t(seconds + kSecondsFrom1601To1970) * kFileTimeTicksPerSecond;
}

int64_t FileTimeToUnixSeconds(uint64_t fileTime) {
  // Integer division drops ticks below one second.
  return int64_t(fileTime / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970;
}

uint64_t NowFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds become 100 ns ticks by dividing by 100.
  return uint64_t(int64_t(ts.tv_sec) + kSecondsFrom1601To1970) * kFileTimeTicksPerSecond +
         uint64_t(ts.tv_nsec) / 100;
}

SDateTime FileTimeToLocalDateTime(uint64_t fileTime) {
  const time_t t = static_cast<time_t>(FileTimeToUnixSeconds(fileTime));
  tm local{};
  // localtime_r fills the caller's struct instead of a shared static one.
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  return SDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour, local.tm_min, local.tm_sec};
}

uint64_t LocalDateTimeToFileTime(const SDateTime& dtLocal) {
  tm local{};
  local.tm_year = dtLocal.iYear - 1900;
  local.tm_mon = dtLocal.iMonth - 1;
  local.tm_mday = dtLocal.iDay;
  local.tm_hour = dtLocal.iHour;
  local.tm_min = dtLocal.iMinute;
  local.tm_sec = dtLocal.iSecond;
  local.tm_isdst = -1;  // let the system tell whether daylight saving applies
  // mktime reads the struct as local time and normalises fields outside their ranges.
  const time_t t = mktime(&local);
  return UnixSecondsToFileTime(int64_t(t));
}

SDateTime NowLocalDateTime() { return FileTimeToLocalDateTime(NowFileTime()); }

double NowUnixSeconds() {
  // Dividing by 10 first gives whole microseconds, which is the resolution kept in the double.
  return double(NowFileTime() / 10) / 1000000.0 - double(kSecondsFrom1601To1970);
}

// The cast truncates toward zero.
int64_t NowUnixSecondsInt() { return static_cast<int64_t>(NowUnixSeconds()); }

void SleepMS(int32_t milliseconds) {
  int32_t iSleepTimeMS = milliseconds;
  CExVarsFrame frame("SlMS");
  EXV_ATTACH(frame, iSleepTimeMS, evtInt);
  // Zero or negative durations give up the processor with sched_yield instead of sleeping.
  if (iSleepTimeMS <= 0) {
    sched_yield();
    return;
  }
  // Splits into seconds and nanoseconds: 1500 ms becomes {1, 500000000}.
  timespec ts{iSleepTimeMS / 1000, long(iSleepTimeMS % 1000) * 1000000L};
  // nanosleep writes the time still left into ts, so a sleep cut off by a signal resumes for the
  // rest; any other error ends it.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Goes through SleepMS(0), which takes the sched_yield path.
void YieldThread() { SleepMS(0); }
