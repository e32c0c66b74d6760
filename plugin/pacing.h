// The timing rules of the packet loop and the audio ring, as plain functions.
#pragma once

#include <cstdint>

// Wait, in ms, that the distance between two packet time stamps asks for:
// (pts - previous) in the stream's time base, divided by the speed, truncated. Distances
// outside 1..999 ms (a jump, or a step backwards) give no wait. When audio plays, one
// audio buffer duration is taken off, since the device already holds that much.
inline int32_t TimestampWaitMs(int64_t llPts, int64_t llPreviousPts, int32_t iTimeBaseNum,
                               int32_t iTimeBaseDen, double dSpeed, bool bAudioPlays,
                               int32_t iAudioBufferMs) {
  if (iTimeBaseDen == 0 || dSpeed <= 0.0 || llPts <= llPreviousPts) return 0;
  // In floating point: the previous stamp may be far away (no-value marker), and the
  // difference must not overflow.
  double dMs = (static_cast<double>(llPts) - static_cast<double>(llPreviousPts)) * 1000.0 * iTimeBaseNum /
               (iTimeBaseDen * dSpeed);
  if (!(dMs >= 1.0 && dMs < 1000.0)) return 0;
  int32_t iMs = static_cast<int32_t>(dMs);
  if (bAudioPlays) iMs = iMs > iAudioBufferMs ? iMs - iAudioBufferMs : 0;
  return iMs;
}

// Live mode: when the block being read (llCurrent) is more than 1,000,000 units behind the
// newest block written, only every 2^n-th late picture is shown, n growing by one for each
// 2^20 units of lag. Counts the late picture in *piCounter.
inline bool LiveModeShowsPicture(int64_t llCurrent, int64_t llNewest, int32_t* piCounter) {
  if (llCurrent + 1000000 >= llNewest) return true;
  ++*piCounter;
  const uint32_t n = static_cast<uint32_t>(((llNewest - llCurrent) >> 20) % 32);
  const uint32_t uiMask = (n == 0) ? 0u : ((1u << n) - 1u);
  return (static_cast<uint32_t>(*piCounter) & uiMask) == 0;
}

// One frame interval at the set frame rate and speed, in ms (0 when the rate is 0).
inline int32_t FrameIntervalMs(double dFrameRate, double dSpeed) {
  if (dFrameRate <= 0.0 || dSpeed <= 0.0) return 0;
  double d = 1000.0 / (dSpeed * dFrameRate);
  return d >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(d);
}

// Bytes in one buffer of the four-buffer audio ring: 4,096, or for more than 32,775
// bytes per second the smallest doubling of 8,192 that holds an eighth of a second.
inline int32_t AudioBufferBytes(int32_t iBytesPerSecond) {
  int32_t iSize = 4096;
  if (iBytesPerSecond > 32775) {
    iSize *= 2;
    while (iSize < iBytesPerSecond / 8) iSize *= 2;
  }
  return iSize;
}

// The rate the decoded sound is resampled to so that a device playing iDeviceRate samples
// per second plays the stream at dSpeed: iDeviceRate / dSpeed, rounded. A speed that is not
// positive counts as 1; the sound follows speeds from 1/16 to 16 only (the program offers
// 1/10 to 10): beyond them the resampler's filter grows with the ratio and a rate of a few
// hertz carries nothing audible.
constexpr double kMinSoundSpeed = 1.0 / 16, kMaxSoundSpeed = 16.0;
inline int32_t SpeedScaledRate(int32_t iDeviceRate, double dSpeed) {
  if (iDeviceRate <= 0) return 0;
  if (!(dSpeed > 0.0)) dSpeed = 1.0;
  dSpeed = dSpeed < kMinSoundSpeed ? kMinSoundSpeed : dSpeed > kMaxSoundSpeed ? kMaxSoundSpeed : dSpeed;
  return static_cast<int32_t>(iDeviceRate / dSpeed + 0.5);
}
