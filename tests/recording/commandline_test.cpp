// quillon-tool's one argument parser and its strict hexadecimal key check, and the numbers
// of a description that are out of range.
#include "app/recording/commandline.h"
#include "app/recording/description.h"
#include "foundation/textutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One parse case: the arguments, whether parsing should succeed, the exact error text expected,
// and, on success, the expected positional arguments and help flag.
struct SParseCase {
  const char* what;
  std::vector<std::string> args;
  bool ok;
  const char* error;  // the message on bad usage
  // On success the first entry is also expected as sMedia (checked below).
  std::vector<std::string> positional;
  bool help;
};

// A single spec, with two value options and one flag option, serves every case. The cases show a
// value option taking the next word even when it starts with a dash, "--" turning every later word
// into a positional, a lone "-" counting as a file, and "--help" succeeding with an empty error
// even after an unknown option.
TEST(ToolArguments, OneStrictRuleForEveryCommand) {
  SToolArgumentSpec spec;
  spec.valueOptions = {"--key", "-o"};
  spec.flagOptions = {"--json"};
  // With the default spec exactly one positional is required. "no media" fails with zero
  // positionals and "two media" fails with two.
  const SParseCase cases[] = {
      {"media and options", {"rec.h264", "--key", "k", "--json"}, true, "", {"rec.h264"}, false},
      {"options first", {"-o", "out", "rec.h264"}, true, "", {"rec.h264"}, false},
      {"a value may begin with a dash", {"rec.h264", "-o", "-out.flv"}, true, "", {"rec.h264"}, false},
      {"-- ends the options", {"--key", "k", "--", "-rec.h264"}, true, "", {"-rec.h264"}, false},
      {"after -- nothing is an option", {"--", "--json"}, true, "", {"--json"}, false},
      {"a lone dash is a file", {"-"}, true, "", {"-"}, false},
      {"unknown option", {"rec.h264", "--nonsense"}, false, "unknown option --nonsense", {}, false},
      {"a file named like an option", {"-rec.h264"}, false, "unknown option -rec.h264", {}, false},
      {"missing value", {"rec.h264", "--key"}, false, "option --key needs a value", {}, false},
      {"option given twice", {"rec.h264", "--json", "--json"}, false, "option --json is given twice", {}, false},
      {"value given twice", {"rec.h264", "-o", "a", "-o", "b"}, false, "option -o is given twice", {}, false},
      {"no media", {"--json"}, false, "MEDIA is missing", {}, false},
      {"two media", {"a.h264", "b.h264"}, false, "only one MEDIA may be given", {}, false},
      {"help wins", {"--nonsense", "--help"}, true, "", {}, true},
      {"help after -- is a file", {"--", "--help"}, true, "", {"--help"}, false},
  };
  for (const SParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    SToolArguments parsed;
    std::string error;
    // The parser reports success by its return value and fills parsed and error as out parameters.
    EXPECT_EQ(ParseToolArguments(c.args, spec, parsed, error), c.ok);
    // Checked for failures and successes alike, so a successful parse must leave error empty.
    EXPECT_EQ(error, c.error);
    // After a failed parse the contents of parsed are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(parsed.bHelp, c.help);
    EXPECT_EQ(parsed.positional, c.positional);
    // Skipped for "help wins", which succeeds with no positional at all.
    if (!c.positional.empty()) {
      EXPECT_EQ(parsed.sMedia, c.positional.front());
    }
  }
  SToolArguments parsed;
  std::string error;
  ASSERT_TRUE(ParseToolArguments({"r.h264", "--key", "k", "--json"}, spec, parsed, error));
  // Value returns the text given after a value option.
  EXPECT_EQ(parsed.Value("--key"), "k");
  // The second argument is returned when the option was not given.
  EXPECT_EQ(parsed.Value("-o", "none"), "none");
  // Has works for flags as well as value options, and is false for an option that was not given.
  EXPECT_TRUE(parsed.Has("--json"));
  EXPECT_FALSE(parsed.Has("-o"));

  // Commands without arguments and with many.
  SToolArgumentSpec none;
  // Setting both bounds to 0 describes a command that takes no positional arguments.
  none.uiMinPositional = none.uiMaxPositional = 0;
  // parsed and error are reused from the earlier calls; the new error replaces the old text.
  EXPECT_FALSE(ParseToolArguments({"extra"}, none, parsed, error));
  EXPECT_EQ(error, "too many arguments (extra)");
  // error is not checked here, so whether a success clears the earlier message is left open.
  EXPECT_TRUE(ParseToolArguments({}, none, parsed, error));
}

TEST(ToolArguments, HexadecimalKeysAreStrict) {
  // Lower-case letters count as hexadecimal digits, so this string passes an exact-64 check.
  const std::string good64(64, 'a');
  struct SCase {
    std::string text;
    // The allowed digit count. When min equals max the message says "exactly N"; otherwise it says
    // "min to max".
    size_t min, max;
    const char* error;  // empty: accepted
  };
  // Positions in the messages count from 1: in "2DAB0O2" the letter O is the sixth character. A
  // space or a NUL is named as "byte N" instead of being quoted, and a wrong length is reported
  // with the actual count, such as "not 63".
  const SCase cases[] = {
      {good64, 64, 64, ""},
      {"0123456789abcdefABCDEF", 1, 64, ""},
      {"2DAB0O2", 1, 64, "--k takes 1 to 64 hexadecimal digits (0-9, A-F): 'O' at position 6 is not one"},
      {"zz", 1, 64, "--k takes 1 to 64 hexadecimal digits (0-9, A-F): 'z' at position 1 is not one"},
      {"12-34", 1, 64, "--k takes 1 to 64 hexadecimal digits (0-9, A-F): '-' at position 3 is not one"},
      {" 12", 1, 64, "--k takes 1 to 64 hexadecimal digits (0-9, A-F): byte 32 at position 1 is not one"},
      {"0x12", 1, 64, "--k takes 1 to 64 hexadecimal digits (0-9, A-F): 'x' at position 2 is not one"},
      {"", 1, 64, "--k takes 1 to 64 hexadecimal digits (0-9, A-F), not 0"},
      {good64.substr(1), 64, 64, "--k takes exactly 64 hexadecimal digits (0-9, A-F), not 63"},
      {good64 + "0", 64, 64, "--k takes exactly 64 hexadecimal digits (0-9, A-F), not 65"},
      {std::string("12\0" "34", 5), 1, 64, "--k takes 1 to 64 hexadecimal digits (0-9, A-F): byte 0 at position 3 is not one"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    // The check must return true exactly when the case expects no error text.
    EXPECT_EQ(CheckHexKeyArgument("--k", c.text, c.min, c.max, error), std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
  }
}

// Numbers of a channel description out of range: never a wrapped unsigned value; a frame
// rate outside 1..1000 reads as 25; each replacement is reported once.
TEST(DescriptionValues, OutOfRangeNumbersAreReplacedAndReported) {
  // The numbers each case expects after reading, and the report texts in the order they are
  // produced.
  struct SCase {
    const char* what;
    std::string video;
    // A field the case's XML leaves out is expected to read as 0 with no report.
    uint32_t frameRate, width, bitrate;
    // The order follows the reader, not the document. In the negative case the bitrate report
    // comes before the width report, although Width appears first in the XML.
    std::vector<std::string> replaced;
  };
  // 1000 is still in range for the frame rate. 0, 1001, negative values and 4294967295 are all
  // replaced by 25, and a width above 32 bits becomes 0 instead of wrapping.
  const SCase cases[] = {
      {"in range", "<kov:FrameRate>30</kov:FrameRate><kov:ImageSize kov:Width=\"704\"/><kov:Bitrate>9</kov:Bitrate>", 30,
       704, 9, {}},
      {"frame rate 1000", "<kov:FrameRate>1000</kov:FrameRate>", 1000, 0, 0, {}},
      {"frame rate 0", "<kov:FrameRate>0</kov:FrameRate>", 25, 0, 0,
       {"video channel.frame rate 0 is out of range; 25 is used"}},
      {"frame rate 1001", "<kov:FrameRate>1001</kov:FrameRate>", 25, 0, 0,
       {"video channel.frame rate 1001 is out of range; 25 is used"}},
      {"frame rate -25", "<kov:FrameRate>-25</kov:FrameRate>", 25, 0, 0,
       {"video channel.frame rate -25 is out of range; 25 is used"}},
      {"frame rate 4294967295", "<kov:FrameRate>4294967295</kov:FrameRate>", 25, 0, 0,
       {"video channel.frame rate 4294967295 is out of range; 25 is used"}},
      {"negative width and bitrate", "<kov:ImageSize kov:Width=\"-25\"/><kov:Bitrate>-1</kov:Bitrate>", 0, 0, 0,
       {"video channel.bitrate -1 is out of range; 0 is used", "video channel.width -25 is out of range; 0 is used"}},
      {"width beyond 32 bits", "<kov:ImageSize kov:Width=\"99999999999\"/>", 0, 0, 0,
       {"video channel.width 99999999999 is out of range; 0 is used"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    CXMLDocument document;
    // Each case's video elements are wrapped in a VideoChannel under a root named kov:D, next to
    // an audio channel whose sample rate is always negative.
    ASSERT_TRUE(document.FromXML(UTF8ToWide("<kov:D xmlns:kov=\"urn:quillon:kov\"><kov:VideoChannel>" + c.video +
                                            "</kov:VideoChannel><kov:AudioChannel><kov:SampleRate>-8000"
                                            "</kov:SampleRate></kov:AudioChannel></kov:D>")));
    SVideoChannelDescription video;
    SAudioChannelDescription audio;
    // Shared by both reads; ReadAudioChannel appends to what ReadVideoChannel left.
    std::vector<SReplacedValue> replaced;
    ASSERT_TRUE(ReadVideoChannel(document.GetRootElement(), video, &replaced));
    EXPECT_EQ(video.uiFrameRate, c.frameRate);
    EXPECT_EQ(video.uiWidth, c.width);
    EXPECT_EQ(video.uiBitrate, c.bitrate);
    std::vector<std::string> texts;
    // The text names the channel and field, the value as written, and the value used instead.
    for (const SReplacedValue& value : replaced) texts.push_back(DescribeReplacedValue(value));
    EXPECT_EQ(texts, c.replaced);
    ASSERT_TRUE(ReadAudioChannel(document.GetRootElement(), audio, &replaced));
    EXPECT_EQ(audio.uiSampleRate, 0u);
    // back() is used because the video reports come first in the same vector.
    EXPECT_EQ(DescribeReplacedValue(replaced.back()), "audio channel.sample rate -8000 is out of range; 0 is used");
  }
}

}  // namespace
