// The start-time text and the go-to-time input as the user or a description gives them,
// and GoToTime over an index whose time stamps come from the input (unordered, repeated,
// huge): every search must end, and land inside the index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/playback/position.h"

namespace {

class CFuzzIndex : public IFrameIndexCursor {
 public:
  explicit CFuzzIndex(std::vector<uint64_t> times) : m_times(std::move(times)) {}
  bool IndexHasTimeStamps() const override { return true; }
  int32_t IndexFrameCount() const override { return static_cast<int32_t>(m_times.size()); }
  bool SetPositionByFrameIndex(int32_t frame) override {
    if (frame < 0 || frame > IndexFrameCount()) return false;
    m_position = frame;
    return true;
  }
  bool ReadIndexRecordTime(uint64_t& t) override {
    if (m_position >= IndexFrameCount()) return false;
    if (++m_reads > 100000) abort();  // a search that does not end
    t = m_times[m_position++];
    return true;
  }
  bool ReadNextIndexRecord() override { return m_position < IndexFrameCount() && ++m_position; }

 private:
  std::vector<uint64_t> m_times;
  int32_t m_position = 0;
  int m_reads = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: length of the text part in UTF-16 units.
  const size_t textUnits = std::min<size_t>(data[0], (size - 1) / 2);
  std::u16string text(textUnits, u'\0');
  std::memcpy(text.data(), data + 1, textUnits * 2);
  const int32_t start = StartSecondsOfDay(text);
  if (start < 0 || start > 99 * 3600 + 99 * 60 + 99) abort();
  int32_t offset = 0;
  if (ParseGoToTimeInput(text, start, offset) == EGoToTimeInput::Ok && offset < 0) abort();

  // The rest: time stamps of an index, 8 bytes each, then the target second.
  const uint8_t* rest = data + 1 + textUnits * 2;
  size_t left = size - 1 - textUnits * 2;
  if (left < 1) return 0;
  const int64_t seconds = static_cast<int8_t>(rest[0]) * 7;
  ++rest;
  --left;
  std::vector<uint64_t> times;
  while (left >= 8 && times.size() < 4096) {
    uint64_t t;
    std::memcpy(&t, rest, 8);
    times.push_back(t);
    rest += 8;
    left -= 8;
  }
  CFuzzIndex index(times);
  int32_t frame = -1;
  if (GoToTime(seconds, index, frame) && (frame < 0 || frame >= index.IndexFrameCount())) abort();
  return 0;
}
