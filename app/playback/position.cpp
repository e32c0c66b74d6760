#include "app/playback/position.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int32_t TwoDigits(const std::u16string& text, size_t at) {
  return (text[at] - u'0') * 10 + (text[at + 1] - u'0');
}

constexpr uint64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

// ---------------------------------------------------------------------------------------
// Trackbar and position refresh

int32_t SeekFrameForThumb(int32_t frameCount, int32_t thumbPosition) {
  return static_cast<int32_t>(static_cast<int64_t>(frameCount) * thumbPosition / kTrackbarRange);
}

int32_t DisplayedFrame(int32_t currentFrame, int64_t bufferedBytes, int64_t mediaFileSize,
                       int32_t frameCount) {
  int64_t frame = currentFrame;
  if (bufferedBytes > 0 && mediaFileSize >= bufferedBytes) {
    // The buffered bytes stand for about frameCount x their share of the file in frames.
    const double bufferedFrames =
        static_cast<double>(frameCount) * static_cast<double>(bufferedBytes) /
        static_cast<double>(mediaFileSize);
    frame = frame + 1 - static_cast<int64_t>(bufferedFrames);
    if (frame < 0) frame = 0;
  }
  return static_cast<int32_t>(frame);
}

int32_t PictureTrackbarPosition(int32_t picture, int32_t pictureCount) {
  if (pictureCount <= 1 || picture <= 0) return 0;
  if (picture >= pictureCount - 1) return kTrackbarRange;
  return static_cast<int32_t>(static_cast<int64_t>(picture) * kTrackbarRange / (pictureCount - 1));
}

int32_t PictureForThumb(int32_t pictureCount, int32_t thumbPosition) {
  if (pictureCount <= 1 || thumbPosition <= 0) return 0;
  if (thumbPosition >= kTrackbarRange) return pictureCount - 1;
  return static_cast<int32_t>((static_cast<int64_t>(thumbPosition) * (pictureCount - 1) + kTrackbarRange / 2) /
                              kTrackbarRange);
}

std::optional<int32_t> TrackbarPosition(int32_t currentFrame, int64_t bufferedBytes,
                                        int64_t mediaFileSize, int32_t frameCount) {
  const int32_t frame = DisplayedFrame(currentFrame, bufferedBytes, mediaFileSize, frameCount);
  if (frameCount <= 0) return std::nullopt;
  if (frame <= 0) return 0;
  const uint64_t position = static_cast<uint64_t>(frame) * kTrackbarRange /
                            static_cast<uint64_t>(frameCount);
  // The counter runs one frame past the end while the last frame is still buffered; the
  // trackbar cannot show more than its range.
  return position > static_cast<uint64_t>(kTrackbarRange) ? kTrackbarRange
                                                          : static_cast<int32_t>(position);
}

// ---------------------------------------------------------------------------------------
// Go to time

const char16_t* GoToTimeInputMessage(EGoToTimeInput result) {
  switch (result) {
    case EGoToTimeInput::InvalidLength: return u"Invalid length of input";
    case EGoToTimeInput::InvalidFormat: return u"Invalid input format";
    case EGoToTimeInput::BeforeBeginning: return u"Time before beginning";
    case EGoToTimeInput::Ok: break;
  }
  return u"";
}

int32_t StartSecondsOfDay(const std::u16string& text) {
  if (text.size() < 19) return 0;
  static constexpr size_t kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (size_t at : kDigits) {
    if (!IsDigit(text[at])) return 0;
  }
  if (text[4] != u'/' || text[7] != u'/' || text[10] != u' ' || text[13] != u':' ||
      text[16] != u':') {
    return 0;
  }
  return TwoDigits(text, 11) * 3600 + TwoDigits(text, 14) * 60 + TwoDigits(text, 17);
}

EGoToTimeInput ParseGoToTimeInput(const std::u16string& input, int32_t startSecondsOfDay,
                                  int32_t& offsetSeconds) {
  if (input.size() != 5 && input.size() != 8) return EGoToTimeInput::InvalidLength;
  for (size_t at = 0; at < input.size(); ++at) {
    const bool separator = (at % 3) == 2;  // positions 2 and 5
    if (separator ? input[at] != u':' : !IsDigit(input[at])) return EGoToTimeInput::InvalidFormat;
  }
  int32_t seconds = TwoDigits(input, 0) * 3600 + TwoDigits(input, 3) * 60;
  if (input.size() == 8) seconds += TwoDigits(input, 6);
  if (seconds < startSecondsOfDay) return EGoToTimeInput::BeforeBeginning;
  offsetSeconds = seconds - startSecondsOfDay;
  return EGoToTimeInput::Ok;
}

namespace {

bool ReadSecondAt(IFrameIndexCursor& index, int32_t frame, uint64_t& second) {
  uint64_t timeStamp = 0;
  if (!index.SetPositionByFrameIndex(frame) || !index.ReadIndexRecordTime(timeStamp)) return false;
  second = timeStamp / kMicrosecondsPerSecond;
  return true;
}

// Interpolated guess between two records whose seconds bracket the target (tlo < target <= thi).
int32_t Interpolate(uint64_t target, int32_t lo, uint64_t tlo, int32_t hi, uint64_t thi) {
  const double share = static_cast<double>(target - tlo) / static_cast<double>(thi - tlo);
  return static_cast<int32_t>(share * (hi - lo) + lo);
}

}  // namespace

bool GoToTime(int64_t seconds, IFrameIndexCursor& index, int32_t& frame) {
  if (seconds < 0 || !index.IndexHasTimeStamps()) return false;
  const int32_t count = index.IndexFrameCount();
  if (seconds == 0 || count < 2) {
    if (!index.SetPositionByFrameIndex(0) || !index.ReadNextIndexRecord()) return false;
    frame = 0;
    return true;
  }

  uint64_t t0 = 0, tN = 0;
  if (!ReadSecondAt(index, 0, t0) || !ReadSecondAt(index, count - 1, tN)) return false;
  const uint64_t target = t0 + static_cast<uint64_t>(seconds);
  if (tN < target) return false;  // beyond the end

  // t0 < target <= tN holds here, and the loop keeps tlo < target <= thi, so the
  // denominators are never 0 and every guess lies in [lo, hi]; each pass narrows the range.
  int32_t lo = 0, hi = count - 1;
  uint64_t tlo = t0, thi = tN;
  int32_t g = Interpolate(target, lo, tlo, hi, thi);
  if (!index.SetPositionByFrameIndex(g)) return false;
  while (lo < g && g < hi) {
    uint64_t timeStamp = 0;
    if (!index.ReadIndexRecordTime(timeStamp)) return false;
    const uint64_t tg = timeStamp / kMicrosecondsPerSecond;
    if (tg == target) break;
    if (tg < target) {
      lo = g;
      tlo = tg;
    } else {
      hi = g;
      thi = tg;
    }
    g = Interpolate(target, lo, tlo, hi, thi);
    if (!index.SetPositionByFrameIndex(g)) return false;
  }
  if (!index.SetPositionByFrameIndex(g) || !index.ReadNextIndexRecord()) return false;
  frame = g;
  return true;
}

// ---------------------------------------------------------------------------------------
// Speed and frame rate

namespace {
bool IsSpeedStep(int32_t value) {
  switch (value) {
    case 1: case 2: case 3: case 4: case 6: case 8: case 10: return true;
    default: return false;
  }
}
}  // namespace

bool IsValidSpeed(int32_t numerator, int32_t denominator) {
  return IsSpeedStep(numerator) && IsSpeedStep(denominator) && (numerator == 1 || denominator == 1);
}

double SpeedFactor(int32_t numerator, int32_t denominator) {
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

uint64_t FrameInterval(const SFrameTiming& t) {
  // A factor that is not positive cannot come from the speed dialog; play at normal speed
  // rather than divide by it.
  const double speed = t.speedFactor > 0 ? t.speedFactor : 1.0;
  if (t.indexHasTimeStamps) {
    if (t.currentTimeStamp <= t.previousTimeStamp) return 0;
    const uint64_t d = t.currentTimeStamp - t.previousTimeStamp;
    if (d >= kMicrosecondsPerSecond) return 0;  // a gap: the next frame follows at once
    return static_cast<uint64_t>(static_cast<double>(d) / speed);
  }
  int64_t rate = 0;
  switch (t.previousType) {
    case 1:
    case 3:
      // Parameter sets, SEI and further slices of a picture take no time of their own.
      if (!t.holdsPicture) return 0;
      if (t.frameRate > 0) return kMicrosecondsPerSecond / static_cast<uint64_t>(t.frameRate);
      rate = t.videoBitRate;
      break;
    case 2:
    case 4:
      rate = t.audioBitRate;
      break;
    default:
      return kMicrosecondsPerSecond;
  }
  if (rate <= 0) return kMicrosecondsPerSecond;
  // The devices' bit rates are paced with 7 bits a byte, not 8; kept so the buffer fills a
  // little ahead of playback.
  return static_cast<uint64_t>(static_cast<double>(t.frameLength) * 7000000.0 /
                               (static_cast<double>(rate) * speed));
}

// ---------------------------------------------------------------------------------------
// Section marks

bool ValidateSectionMarks(int32_t start, int32_t end, int32_t frameCount,
                          std::u16string* message) {
  const char16_t* failure = nullptr;
  if (start < 0) {
    failure = u"Start point not set";
  } else if (start >= frameCount) {
    failure = u"Start point out of range";
  } else if (end < 0) {
    failure = u"End point not set";
  } else if (end > frameCount) {
    failure = u"End point out of range";
  } else if (start >= end) {
    failure = u"End point not after start point";
  }
  if (failure == nullptr) return true;
  if (message != nullptr) *message = failure;
  return false;
}
