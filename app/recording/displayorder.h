// Pictures of an H.264 stream with B-frames are coded in one order and shown in another. The
// index counts pictures as they are coded; people see them as shown. Fed the bytes of the
// records in coded order (as they go to the decoder), this tells where a recently fed picture
// stands among the pictures shown.
//
// Within a group (an IDR picture and the pictures up to the next one) pictures are shown in
// the order of their picture order count. A picture's display number is its coded number,
// less the earlier-coded pictures of its group that are shown after it, plus the later-coded
// ones that are shown before it. A decoder shows a picture only once every picture shown
// before it was decoded, so by the time a picture is on screen all of those have been fed.
#pragma once

#include "app/recording/h264units.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>

class CDisplayOrder {
 public:
  // The bytes of one record whose first picture start (if any) is coded picture
  // iCodedPicture; further picture starts in the same bytes count on from it. Bytes without
  // a picture start (parameter sets, SEI, further slices) only teach the parameter sets.
  void Feed(int32_t iCodedPicture, const uint8_t* p, size_t n);
  // The feed starts again elsewhere (a seek): the pictures seen so far are forgotten, the
  // parameter sets are kept.
  void Restart() { m_recent.clear(); }
  // The display number of coded picture iCodedPicture; iCodedPicture itself when it was not
  // fed recently or its order is not known (no picture order count of type 0).
  int32_t DisplayNumber(int32_t iCodedPicture) const;

 private:
  static constexpr size_t kRecentPictures = 128;  // far beyond any decoder's reordering
  static constexpr int32_t kUnknownOrder = INT32_MIN;
  struct SPicture {
    int32_t iCoded;
    int32_t iOrder;  // picture order count, or kUnknownOrder
    uint32_t uiGroup;
  };
  void Unit(int32_t iCodedPicture, int32_t& iStarts, const uint8_t* pUnit, size_t n);

  h264::CPictureFinder m_finder;
  std::deque<SPicture> m_recent;
  uint32_t m_uiGroup = 0;
};
