// Text, byte-order, number and time helpers.
#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

namespace {

// Builds a byte string from integers so that bytes above 0x7F can be listed as numbers; each value
// is cast to char, keeping its low eight bits.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// ---------------------------------------------------------------------------------------
// UTF-8

TEST(UTF8, EncodesByUnitRange) {
  // Each row pairs UTF-16 units with their UTF-8 bytes at the edges of the one-, two- and
  // three-byte ranges; for example U+00E9 is 00011 101001 in bits, written as 110 00011 and 10
  // 101001, giving C3 A9. An embedded NUL must survive both ways.
  struct SCase {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"A", "A"},
      {u"\u00E9", Bytes({0xC3, 0xA9})},
      {u"\u20AC", Bytes({0xE2, 0x82, 0xAC})},
      {u"\u07FF\u0800", Bytes({0xDF, 0xBF, 0xE0, 0xA0, 0x80})},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      // A surrogate pair is written as two three-byte sequences, one per half.
      {u"\xD83D\xDE00", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUTF8(c.wide), c.utf8);
    EXPECT_EQ(UTF8Length(c.wide), c.utf8.size());
    // Starting from a non-null sentinel proves that a successful decode writes nullptr into the
    // error pointer rather than leaving it alone.
    const char* invalid = reinterpret_cast<const char*>(1);
    EXPECT_EQ(UTF8ToWide(c.utf8, &invalid), c.wide);
    EXPECT_EQ(invalid, nullptr);
  }
}

TEST(UTF8, EveryUnitRoundTrips) {
  std::u16string all;
  // All 65536 units, lone surrogate halves included, since the encoder treats each unit on its
  // own; the decoder must give every one back.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) all.push_back(char16_t(u));
  const std::string utf8 = WideToUTF8(all);
  EXPECT_EQ(utf8.size(), UTF8Length(all));
  const char* invalid = nullptr;
  EXPECT_EQ(UTF8ToWide(utf8, &invalid), all);
  EXPECT_EQ(invalid, nullptr);
}

// After the lead byte C3 the decoder expects a continuation byte; 0x41 is not one, so output ends
// after x and the error pointer names the byte that broke the sequence, offset 2, not the lead.
TEST(UTF8, StopsAtBadContinuationAndReportsIt) {
  const std::string text = Bytes({'x', 0xC3, 0x41, 'y'});
  const char* invalid = nullptr;
  EXPECT_EQ(UTF8ToWide(text.data(), text.size(), &invalid), u"x");
  EXPECT_EQ(invalid, text.data() + 2);

  const std::string three = Bytes({0xE2, 0x82, 0x20});
  EXPECT_EQ(UTF8ToWide(three.data(), three.size(), &invalid), u"");
  EXPECT_EQ(invalid, three.data() + 2);
}

// A sequence cut off by the end of input is dropped without an error: the pointer is nulled and
// only the complete characters before it are kept.
TEST(UTF8, CutSequenceStopsQuietly) {
  for (const std::string& text : {Bytes({0xC3}), Bytes({'a', 0xE2, 0x82}), Bytes({0xF0, 0x9F, 0x98})}) {
    const char* invalid = reinterpret_cast<const char*>(1);
    const std::u16string out = UTF8ToWide(text, &invalid);
    EXPECT_EQ(invalid, nullptr);
    EXPECT_EQ(out, text[0] == 'a' ? u"a" : u"");
  }
}

// Four-byte sequences give a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose top ten bits
// 0x3D give D83D and bottom ten 0x200 give DE00. The second line checks the highest code point and
// that decoding goes on after it.
TEST(UTF8, FourByteSequenceGivesSurrogatePair) {
  EXPECT_EQ(UTF8ToWide(Bytes({0xF0, 0x9F, 0x98, 0x80})), u"\xD83D\xDE00");
  EXPECT_EQ(UTF8ToWide(Bytes({0xF4, 0x8F, 0xBF, 0xBF, 'z'})), u"\xDBFF\xDFFFz");
}

// ---------------------------------------------------------------------------------------
// Byte order

TEST(ByteOrder, WritesAndReads) {
  // One buffer serves every call; the 64-bit write overwrites all eight bytes, so earlier contents
  // do not matter.
  uint8_t b[8];
  WriteU32LE(0x11223344u, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), Bytes({0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(ReadU32LE(b), 0x11223344u);
  WriteU32BE(0x11223344u, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), Bytes({0x11, 0x22, 0x33, 0x44}));
  WriteU64LE(0x0102030405060708ull, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(ReadU64LE(b), 0x0102030405060708ull);
}

// ---------------------------------------------------------------------------------------
// Numbers and strings

TEST(Numbers, FormatsLikePrintf) {
  EXPECT_EQ(FormatInt(0), u"0");
  // The minimum int is written as an expression because the literal 2147483648 does not fit in int
  // before negation.
  EXPECT_EQ(FormatInt(-2147483647 - 1), u"-2147483648");
  EXPECT_EQ(FormatBool(true), u"True");
  EXPECT_EQ(FormatBool(false), u"False");
  // The expected text comes from the C library's %g, so FormatDouble must match its six
  // significant digits and exponent form, e.g. 123456789.0 gives 1.23457e+08.
  for (double d : {0.0, 1.5, -2.25, 25.0, 1e-5, 123456789.0, 0.1}) {
    char expected[64];
    snprintf(expected, sizeof expected, "%g", d);
    EXPECT_EQ(WideToUTF8(FormatDouble(d)), expected) << d;
  }
}

TEST(Numbers, ParsesIntegers) {
  struct SCase {
    std::u16string text;
    int32_t value;
  } cases[] = {
      {u"42", 42},  {u"  -17x", -17}, {u"+8", 8},    {u"", 0},
      {u"abc", 0},  {u"\t\n 12 3", 12}, {u"2147483647", 2147483647},
      {u"-2147483648", -2147483647 - 1}, {u"99999999999", 2147483647},
  };
  // Each row runs through the wide and the narrow overload: leading white space is skipped,
  // parsing stops at the first non-digit, text with no digits gives 0, and values past the int
  // range clamp to 2147483647.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt(c.text), c.value) << WideToUTF8(c.text);
    EXPECT_EQ(ParseInt(WideToUTF8(c.text)), c.value);
  }
}

TEST(Numbers, ParsesBooleansByFirstLetter) {
  // Only the first character decides: T, t, Y or y give true; a leading space, a digit or empty
  // text give false.
  for (const char16_t* t : {u"True", u"true", u"Yes", u"y", u"T"}) EXPECT_TRUE(ParseBool(std::u16string_view(t)));
  for (const char16_t* t : {u"", u"False", u"no", u" True", u"1"}) EXPECT_FALSE(ParseBool(std::u16string_view(t)));
}

TEST(Numbers, ParsesDoubles) {
  EXPECT_DOUBLE_EQ(ParseDouble(u"1.5"), 1.5);
  EXPECT_DOUBLE_EQ(ParseDouble(u"  -2.5e3xyz"), -2500.0);
  EXPECT_DOUBLE_EQ(ParseDouble(u"abc"), 0.0);
  // FormatDouble and ParseDouble must round-trip a value with no exact binary form.
  EXPECT_DOUBLE_EQ(ParseDouble(FormatDouble(0.04)), 0.04);
}

TEST(Numbers, ParsesHexDigits) {
  struct SCase {
    const char* text;
    int32_t count;
    int64_t value;
  } cases[] = {
      {"ff", 2, 255}, {"FfA0", 4, 0xFFA0}, {"1234", 2, 0x12}, {"ab", 8, 0xAB},
      {"g1", 2, -1},  {"1g", 2, -1},       {"", 4, 0},        {"7fffffff", 8, 0x7FFFFFFF},
  };
  // count caps how many digits are read: 1234 with 2 reads only 0x12, while ab with 8 stops at the
  // string's end. A non-hex digit within the count gives -1, and empty text gives 0.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHexDigits(c.text, c.count), c.value) << c.text;
    const std::u16string wide = UTF8ToWide(c.text);
    EXPECT_EQ(ParseHexDigits(wide.c_str(), c.count), c.value) << c.text;
  }
}

TEST(Numbers, ParsesDottedBytes) {
  struct SCase {
    std::string text;
    char separator;
    int32_t count;
    int64_t value;
  } cases[] = {
      {"192.168.0.1", '.', 4, 0xC0A80001},
      {"300.1.1.1", '.', 0, -1},
      {"6_5_0_1/", '_', 4, 0x06050001},
      {"1.2.3", '.', 3, -1},
      {"1.2.3.4.5", '.', 4, 0x01020304},
      {"10.256.1.1", '.', 1, -1},
      {"", '.', 0, -1},
  };
  for (const auto& c : cases) {
    uint8_t out[4] = {};
    EXPECT_EQ(ParseDottedBytes(c.text.data(), int32_t(c.text.size()), c.separator, out, 4), c.count) << c.text;
    EXPECT_EQ(ParseDottedValue(c.text.data(), int32_t(c.text.size()), c.separator), c.value) << c.text;
  }
  // With room for only two bytes the parse stops after two parts although a third is present.
  uint8_t small[2];
  EXPECT_EQ(ParseDottedBytes("1.2.3", 5, '.', small, 2), 2);
  EXPECT_EQ(small[1], 2);
}

// FindBytes returns the first match offset or -1; an empty needle matches at 0, a negative length
// on either side fails, and a needle longer than the haystack cannot match.
TEST(Strings, FindBytes) {
  const std::string hay = "abcabcd";
  EXPECT_EQ(FindBytes(hay.data(), 7, "cd", 2), 5);
  EXPECT_EQ(FindBytes(hay.data(), 7, "abc", 3), 0);
  EXPECT_EQ(FindBytes(hay.data(), 7, "x", 1), -1);
  EXPECT_EQ(FindBytes(hay.data(), 7, "", 0), 0);
  EXPECT_EQ(FindBytes(hay.data(), -1, "a", 1), -1);
  EXPECT_EQ(FindBytes(hay.data(), 7, "a", -1), -1);
  EXPECT_EQ(FindBytes(hay.data(), 2, "abc", 3), -1);
}

TEST(Strings, FindPrefixIndex) {
  // The list ends at nullptr and is searched in order, so KOV_6_5 reports 1 for KOV_ even though K
  // at index 2 would also match.
  const char* list[] = {"Setup_", "KOV_", "K", nullptr};
  EXPECT_EQ(FindPrefixIndex("KOV_6_5", list), 1);
  EXPECT_EQ(FindPrefixIndex("Kx", list), 2);
  EXPECT_EQ(FindPrefixIndex("x", list), -1);
  const char16_t* wlist[] = {u"ab", u"a", nullptr};
  EXPECT_EQ(FindPrefixIndex(u"ac", wlist), 1);
}

TEST(Strings, LowerCaseAndURLEscape) {
  std::string s = "H264.FLV-Äa";
  // Only ASCII letters are lowered; the two UTF-8 bytes of the non-ASCII letter stay as they are.
  MakeLowerASCII(s);
  EXPECT_EQ(s, "h264.flv-Äa");
  std::string url = "KOV Player/x_1.2-a&b\xC3\xA9";
  // Space, ampersand and each byte above 0x7F become percent escapes in upper-case hex, while
  // slash, underscore, dot and dash stay.
  URLEscape(url);
  EXPECT_EQ(url, "KOV%20Player/x_1.2-a%26b%C3%A9");
}

TEST(Strings, SplitPathAndSeparator) {
  struct SCase {
    std::u16string path, folder, name;
  } cases[] = {
      {u"/rec/clip.h264", u"/rec/", u"clip.h264"},
      {u"C:\\rec\\clip.flv", u"C:\\rec\\", u"clip.flv"},
      {u"a\\b/c", u"a\\b/", u"c"},
      {u"clip", u"", u"clip"},
      {u"/rec/", u"/rec/", u""},
  };
  // SplitPath cuts after the last slash or backslash, returns the name and leaves the folder with
  // its separator in the argument; with no separator the folder becomes empty.
  for (auto c : cases) {
    std::u16string path = c.path;
    EXPECT_EQ(SplitPath(path), c.name);
    EXPECT_EQ(path, c.folder);
  }
  for (auto [in, out] : std::initializer_list<std::pair<std::u16string, std::u16string>>{
           {u"", u""}, {u"/a", u"/a/"}, {u"/a/", u"/a/"}, {u"a\\", u"a\\"}}) {
    // A slash is added only to a non-empty path that does not already end in either separator.
    AppendPathSeparator(in);
    EXPECT_EQ(in, out);
  }
}

// ---------------------------------------------------------------------------------------
// Date and time

TEST(DateTime, FormatsAndParses) {
  const SDateTime dt{2026, 12, 7, 9, 5, 3};
  EXPECT_EQ(FormatDateTime(dt), u"2026/12/07 09:05:03");
  EXPECT_EQ(FormatDateTimeUTF8(dt), "2026/12/07 09:05:03");
  SDateTime back;
  ASSERT_TRUE(ParseDateTime(u"2026/12/07 09:05:03", back));
  EXPECT_EQ(back, dt);
  // Text after a complete date and time is ignored.
  ASSERT_TRUE(ParseDateTime("2026/12/07 09:05:03 trailing", back));
  EXPECT_EQ(back, dt);
}

TEST(DateTime, RejectsMalformedTextAndKeepsOutput) {
  const SDateTime keep{1, 2, 3, 4, 5, 6};
  for (const char* text : {"2026/12/07 09:05:0", "2026-12-07 09:05:03", "2026/12/07T09:05:03",
                           "202a/12/07 09:05:03", "2026/12/07 09.05:03", "", " 2026/12/07 09:05:03"}) {
    // Every rejected form, a leading space or a missing last digit included, must leave the output
    // exactly as it was.
    SDateTime dt = keep;
    EXPECT_FALSE(ParseDateTime(std::string_view(text), dt)) << text;
    EXPECT_EQ(dt, keep);
  }
}

TEST(DateTime, OrdersLexicographically) {
  EXPECT_LT((SDateTime{2026, 1, 1, 0, 0, 0}), (SDateTime{2026, 1, 1, 0, 0, 1}));
  EXPECT_LT((SDateTime{2025, 12, 31, 23, 59, 59}), (SDateTime{2026, 1, 1, 0, 0, 0}));
  EXPECT_NE((SDateTime{2026, 1, 1, 0, 0, 0}), (SDateTime{2026, 1, 2, 0, 0, 0}));
}

TEST(DateTime, LeapYears) {
  // Every fourth year is leap except centuries, unless divisible by 400: 2000 is, 1900 is not.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2026));
}

TEST(DateTime, UnixSecondsKnownValues) {
  // Worked value: 1970 to 2000 is 30 years with 7 leap days, 10957 days; January and a 29-day
  // February add 60, and 11017 days times 86400 is 951868800. A month outside 1 to 12 gives 0.
  EXPECT_EQ(DateTimeToUnixSeconds({2000, 3, 1, 0, 0, 0}), 951868800);
  EXPECT_EQ(DateTimeToUnixSeconds({1970, 1, 1, 0, 0, 0}), 0);
  EXPECT_EQ(DateTimeToUnixSeconds({2099, 12, 31, 23, 59, 59}), 4102444799);
  EXPECT_EQ(DateTimeToUnixSeconds({2026, 13, 1, 0, 0, 0}), 0);
  EXPECT_EQ(DateTimeToUnixSeconds({2026, 0, 1, 0, 0, 0}), 0);
  EXPECT_EQ(UnixSecondsToDateTime(951868800), (SDateTime{2000, 3, 1, 0, 0, 0}));
}

// The conversions agree with the C library's UTC calendar over the whole valid range.
TEST(DateTime, UnixSecondsAgreeWithGmtime) {
  // A fixed seed makes the sample repeatable; the first two iterations pin the ends of the range,
  // 1970 and the last second of 2099.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> pick(0, 4102444799);
  for (int i = 0; i < 20000; ++i) {
    const int64_t t = i < 2 ? (i == 0 ? 0 : 4102444799) : pick(rng);
    const time_t tt = time_t(t);
    tm g{};
    gmtime_r(&tt, &g);
    const SDateTime expected{g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec};
    ASSERT_EQ(UnixSecondsToDateTime(t), expected) << t;
    ASSERT_EQ(DateTimeToUnixSeconds(expected), t);
  }
}

TEST(DateTime, FileTimesAndLocalTime) {
  // A file time counts 100-nanosecond ticks from 1601, so the Unix epoch sits 11644473600 seconds
  // later; 12345678 ticks, about 1.23 seconds, truncate to 1.
  EXPECT_EQ(UnixSecondsToFileTime(0), 116444736000000000ull);
  EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000ull + 12345678), 1);

  // Pinning TZ and calling tzset makes the local conversions use a zone with known summer and
  // winter offsets; TZ is removed at the end so later tests see the default zone.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2026-07-01 12:00:00 UTC is 14:00 summer time in Berlin.
  const uint64_t ft = UnixSecondsToFileTime(DateTimeToUnixSeconds({2026, 7, 1, 12, 0, 0}));
  EXPECT_EQ(FileTimeToLocalDateTime(ft), (SDateTime{2026, 7, 1, 14, 0, 0}));
  EXPECT_EQ(LocalDateTimeToFileTime({2026, 7, 1, 14, 0, 0}), ft);
  // In winter Berlin is one hour ahead, so 01:00 local on the first of January is midnight UTC.
  EXPECT_EQ(LocalDateTimeToFileTime({2026, 1, 1, 1, 0, 0}),
            UnixSecondsToFileTime(DateTimeToUnixSeconds({2026, 1, 1, 0, 0, 0})));
  unsetenv("TZ");
  tzset();
}

// time() reads the kernel's coarse clock, which can lag the precise one by a tick: just
// after a second begins it may still name the second before, so the bounds allow a second
// more than the truncation alone would need.
TEST(DateTime, NowAgreesWithSystemClock) {
  const time_t before = time(nullptr);
  const double now = NowUnixSeconds();
  const int64_t nowInt = NowUnixSecondsInt();
  const time_t after = time(nullptr);
  EXPECT_GE(now, double(before));
  EXPECT_LE(now, double(after) + 2);
  EXPECT_GE(nowInt, int64_t(before));
  EXPECT_LE(FileTimeToUnixSeconds(NowFileTime()), int64_t(after) + 2);
}

}  // namespace
