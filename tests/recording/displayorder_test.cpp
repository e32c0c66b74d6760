// Display numbers of the pictures of camera-like streams, fed access unit by access unit in
// coded order, against the order in which ffprobe's decoder gives the pictures out.
#include "app/recording/displayorder.h"
#include "common/toolrun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

struct SStream {
  std::string bytes;
  std::vector<uint64_t> codedStarts;   // access unit offsets in coded order
  std::map<uint64_t, int32_t> shownAt;  // access unit offset -> display number
};

std::vector<uint64_t> Positions(const std::string& text) {
  std::vector<uint64_t> positions;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] >= '0' && line[0] <= '9')  // side data may follow a comma
      positions.push_back(std::strtoull(line.c_str(), nullptr, 10));
  return positions;
}

SStream Probe(const std::string& path) {
  SStream s;
  s.bytes = ReadAll(path);
  const std::string probe = "ffprobe -v error -f h264 -of csv=p=0 " + Quote(path);
  const SRun packets = RunCommand(probe + " -show_entries packet=pos");
  const SRun frames = RunCommand(probe + " -show_entries frame=pkt_pos");
  EXPECT_EQ(packets.exitCode, 0) << packets.output;
  EXPECT_EQ(frames.exitCode, 0) << frames.output;
  s.codedStarts = Positions(packets.output);
  const std::vector<uint64_t> shown = Positions(frames.output);
  for (size_t i = 0; i < shown.size(); ++i) s.shownAt[shown[i]] = static_cast<int32_t>(i);
  return s;
}

void FeedUnit(CDisplayOrder& order, const SStream& s, size_t coded) {
  const uint64_t begin = s.codedStarts[coded];
  const uint64_t end = coded + 1 < s.codedStarts.size() ? s.codedStarts[coded + 1] : s.bytes.size();
  order.Feed(static_cast<int32_t>(coded), reinterpret_cast<const uint8_t*>(s.bytes.data()) + begin, end - begin);
}

struct SCase {
  const char* file;
  bool reordered;  // the stream shows pictures in another order than it codes them
};

class DisplayOrderTest : public testing::TestWithParam<SCase> {};

// Each picture's display number is right as soon as the pictures a decoder needs before
// showing it are fed (a few ahead), and stays right; after a restart at a key picture the
// numbers count on from there.
TEST_P(DisplayOrderTest, EveryPictureGetsTheNumberItIsShownWith) {
  const SStream s = Probe(std::string(QUILLON_FIXTURE_DIR) + "/camera/" + GetParam().file);
  ASSERT_GT(s.codedStarts.size(), 50u);
  ASSERT_EQ(s.shownAt.size(), s.codedStarts.size());
  constexpr size_t kAhead = 8;
  CDisplayOrder order;
  int moved = 0;
  for (size_t c = 0; c < s.codedStarts.size(); ++c) {
    FeedUnit(order, s, c);
    if (c < kAhead) continue;
    const size_t k = c - kAhead;
    const int32_t expected = s.shownAt.at(s.codedStarts[k]);
    EXPECT_EQ(order.DisplayNumber(static_cast<int32_t>(k)), expected) << "coded picture " << k;
    moved += expected != static_cast<int32_t>(k);
  }
  EXPECT_EQ(moved > 0, GetParam().reordered) << moved << " pictures shown out of coded order";

  // From the second key picture on (a seek), with the parameter sets known from before.
  order.Restart();
  const size_t key = 25;
  for (size_t c = key; c < s.codedStarts.size(); ++c) FeedUnit(order, s, c);
  for (size_t k = key; k + kAhead < s.codedStarts.size(); ++k)
    EXPECT_EQ(order.DisplayNumber(static_cast<int32_t>(k)), s.shownAt.at(s.codedStarts[k])) << "after the restart, " << k;
}

INSTANTIATE_TEST_SUITE_P(Camera, DisplayOrderTest,
                         testing::Values(SCase{"bframes.h264", true}, SCase{"camera.h264", false},
                                         SCase{"slices4.h264", false}, SCase{"mbaff.h264", false}),
                         [](const testing::TestParamInfo<SCase>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// What was not fed, or fed without parameter sets, keeps its coded number.
TEST(DisplayOrder, UnknownPicturesKeepTheirCodedNumbers) {
  CDisplayOrder order;
  EXPECT_EQ(order.DisplayNumber(17), 17);
  const uint8_t sliceWithoutParameterSets[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  order.Feed(3, sliceWithoutParameterSets, sizeof sliceWithoutParameterSets);
  EXPECT_EQ(order.DisplayNumber(3), 3);
}

}  // namespace
