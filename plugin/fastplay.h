// Fast play: from ×4 on the pictures follow a clock of their own (the wall time at which the
// play started or changed speed, plus the stream time since then divided by the speed), and
// when decoding falls behind that clock the decoder leaves out what it can: first the
// pictures no other picture refers to, then everything but key frames. As soon as the
// pictures are on time again every picture is decoded. A picture that is shown is shown as
// decoded: leaving pictures out never changes another (key frames only ends at a key frame).
#pragma once

#include <algorithm>
#include <cstdint>

// From this speed on the pictures keep their clock and the sound is muted.
inline constexpr double kFastPlaySpeed = 4.0;
inline bool IsFastPlay(double dSpeed) { return dSpeed >= kFastPlaySpeed; }
// Sound beside pictures at fast play would have to be dropped or wait for the device: it is
// muted, so that it never holds the pictures back. A recording of sound alone has no
// pictures to hold back and is heard at every speed (its pitch kept unless asked otherwise).
inline bool SoundPlaysAtSpeed(double dSpeed, bool bWithPictures) { return !bWithPictures || !IsFastPlay(dSpeed); }

class CFastPlayClock {
 public:
  enum ELevel : int32_t { flEvery = 0, flReferenceOnly = 1, flKeyOnly = 2 };
  struct SStep {
    bool bDecode;     // false: the packet is left out
    ELevel eLevel;    // what the decoder may discard from this packet on
    int32_t iWaitMs;  // how long to wait before the picture is shown
  };
  // A stream time step beyond this (a jump, a new recording) starts the clock anew.
  static constexpr int64_t kJumpUs = 1000000;

  // Starts the clock at the next packet (new play, Resume, a seek). A fresh decoder has
  // left nothing out; one that goes on keeps leaving out up to the next key frame.
  void Restart(bool bFreshDecoder) {
    m_bAnchored = false;
    if (bFreshDecoder) m_eLevel = flEvery;
  }

  // The video packet of stream time llStreamUs (decode order), read at llNowUs.
  SStep OnVideoPacket(int64_t llStreamUs, int64_t llNowUs, double dSpeed, bool bKey, double dFrameRate) {
    if (!m_bAnchored || dSpeed != m_dSpeed || llStreamUs < m_llLastStreamUs ||
        llStreamUs - m_llLastStreamUs > kJumpUs) {
      m_bAnchored = true;
      m_dSpeed = dSpeed;
      m_llAnchorStreamUs = llStreamUs;
      m_llAnchorNowUs = llNowUs;
      m_eLevel = bKey ? flEvery : m_eLevel;
    }
    m_llLastStreamUs = llStreamUs;
    const int64_t llDue = m_llAnchorNowUs + static_cast<int64_t>((llStreamUs - m_llAnchorStreamUs) / dSpeed);
    const int64_t llLate = llNowUs - llDue;
    m_llBehindUs = BehindUs(dSpeed, dFrameRate);
    const int64_t llBehind = m_llBehindUs;
    if (llLate > 5 * llBehind) {
      m_eLevel = flKeyOnly;
    } else if (m_eLevel == flKeyOnly) {
      if (bKey) m_eLevel = llLate > llBehind ? flReferenceOnly : flEvery;  // key frames end the episode
    } else if (llLate > llBehind) {
      m_eLevel = flReferenceOnly;
    } else if (llLate <= 0) {
      m_eLevel = flEvery;
    }
    const int64_t llWaitMs = llLate < 0 ? -llLate / 1000 : 0;
    return {m_eLevel != flKeyOnly || bKey, m_eLevel, static_cast<int32_t>(std::min<int64_t>(llWaitMs, 1000))};
  }
  ELevel Level() const { return m_eLevel; }

  // A decoded picture came to be shown llLateUs after its time (the decoding took longer
  // than the picture lasts): from the next packet on only key frames, until one is on time.
  void OnPictureLate(int64_t llLateUs) {
    if (m_bAnchored && llLateUs > m_llBehindUs) m_eLevel = flKeyOnly;
  }
  // Behind: more than two pictures at this speed, and at least 40 ms (the jitter of a
  // loaded machine); far behind: five times that.
  static int64_t BehindUs(double dSpeed, double dFrameRate) {
    const double dIntervalUs = 1e6 / ((dFrameRate > 0.0 ? dFrameRate : 25.0) * dSpeed);
    return std::max<int64_t>(40000, static_cast<int64_t>(2 * dIntervalUs));
  }

 private:
  bool m_bAnchored = false;
  double m_dSpeed = 0.0;
  int64_t m_llAnchorStreamUs = 0, m_llAnchorNowUs = 0, m_llLastStreamUs = 0;
  int64_t m_llBehindUs = 40000;
  ELevel m_eLevel = flEvery;
};
