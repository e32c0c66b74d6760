// The recording's time along the position trackbar, without the window: which moment of the
// recording each trackbar position stands for (the hover clock), and where the device's
// events fall on it (the event marks). The Qt trackbar only turns pixels into positions and
// draws.
//
// A trackbar position stands for the picture a released thumb there asks for
// (PictureForThumb), so the clock shown under the pointer is the time of the picture a
// click there goes to. A picture's time is its offset into the recording as the status
// bar's clock counts it: its index time stamp less the first record's, or, for an index
// without time stamps, picture / frame rate.
#pragma once

#include "app/recording/recordingtypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CPictureMap;
class EventHistory;

// The record whose time stamp is picture `iPicture`'s time: its last record, the picture
// itself (records before it in the picture, FLV sound tags and H.264 parameter sets, come
// first); never the end record, which is no picture's.
int32_t TimeRecordOfPicture(const CPictureMap& pictures, int32_t iPicture, bool bIndexHasEndRecord);

class CTrackbarTimeline {
 public:
  // records: every record of the index in file order (the end record included when the
  // index has one); bTimestamps: whether they carry time stamps; iFrameRate: pictures per
  // second of an index without (<= 0 counts as 25). An empty map gives an empty timeline.
  static CTrackbarTimeline Build(const CPictureMap& pictures, const std::vector<SIndexRecord>& records,
                                 bool bTimestamps, int32_t iFrameRate);

  bool IsEmpty() const { return m_vOffsets.empty(); }
  // Microseconds into the recording of the picture at trackbar position `iPosition`
  // (held within the trackbar's range); nothing for an empty timeline.
  std::optional<int64_t> OffsetAt(int32_t iPosition) const;
  // Where `llOffsetUs` lies along the trackbar, in positions: between the positions of the
  // pictures around it (PictureTrackbarPosition), in proportion to their times; at the
  // start before the first picture, at the end after the last one. Nothing before the
  // recording's start or from its end on (LengthUs).
  std::optional<double> PositionOf(int64_t llOffsetUs) const;
  // The recording's length: the end record's time when the index has one with time stamps,
  // otherwise the last picture's offset plus one picture period.
  int64_t LengthUs() const { return m_llLengthUs; }

 private:
  std::vector<int64_t> m_vOffsets;  // per picture, never decreasing
  int64_t m_llLengthUs = 0;
};

// One device event drawn on the trackbar.
struct STrackbarMark {
  double dPosition = 0;   // in trackbar positions
  std::u16string wsText;  // "YYYY/MM/DD hh:mm:ss  Type": the event's local time and type
};

// The events of `history` that fall inside the recording that starts at `wsStartingTime`
// (local device time "YYYY/MM/DD hh:mm:ss") and runs for the timeline's length, in history
// order. None when the starting time is not of that form.
std::vector<STrackbarMark> EventMarks(const EventHistory& history, const CTrackbarTimeline& timeline,
                                      const std::u16string& wsStartingTime);
