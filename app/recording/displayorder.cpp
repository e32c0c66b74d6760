/*
 * Splits each record's bytes into H.264 units and keeps a short list of recent picture starts,
 * each with its coded number, its picture order count and its IDR group; DisplayNumber then
 * counts, within the picture's group, the pictures whose coded and shown orders cross it. Example:
 * coded pictures 0..3 with counts 0, 6, 2, 4 give display numbers 0, 3, 1, 2.
 */
#include "app/recording/displayorder.h"

#include <algorithm>

void CDisplayOrder::Feed(int32_t iCodedPicture, const uint8_t* p, size_t n) {
  const uint8_t* const end = p + n;
  int32_t starts = 0;
  // `starts` counts the picture starts in this call, so a second picture in the same record gets
  // iCodedPicture + 1.
  for (const uint8_t* code = h264::FindStartCode(p, end); code != end;) {
    const uint8_t* unit = code + 3;
    const uint8_t* next = h264::FindStartCode(unit, end);
    Unit(iCodedPicture, starts, unit, static_cast<size_t>(next - unit));  // the finder reads its head only
    code = next;
  }
}

void CDisplayOrder::Unit(int32_t iCodedPicture, int32_t& iStarts, const uint8_t* pUnit, size_t n) {
  const h264::SUnitInfo info = m_finder.Unit(pUnit, n);
  if (!info.bStartsPicture) return;
  // The group is bumped before the picture is stored, so the IDR picture belongs to the group it
  // opens.
  if (info.uiType == h264::entIdrSlice) ++m_uiGroup;
  const int32_t coded = iCodedPicture + iStarts++;
  if (coded < 0) return;
  const bool known = info.bParsed && info.slice.bPocKnown;
  // A picture fed again (the player's input restarted without a seek) replaces itself.
  while (!m_recent.empty() && m_recent.back().iCoded >= coded) m_recent.pop_back();
  m_recent.push_back({coded, known ? info.iPoc : kUnknownOrder, m_uiGroup});
  // Only the newest kRecentPictures stay; older pictures answer with their coded number.
  if (m_recent.size() > kRecentPictures) m_recent.pop_front();
}

int32_t CDisplayOrder::DisplayNumber(int32_t iCodedPicture) const {
  auto it = std::find_if(m_recent.rbegin(), m_recent.rend(),
                         [&](const SPicture& picture) { return picture.iCoded == iCodedPicture; });
  if (it == m_recent.rend() || it->iOrder == kUnknownOrder) return iCodedPicture;
  const SPicture& self = *it;
  int32_t display = iCodedPicture;
  for (const SPicture& other : m_recent) {
    if (other.uiGroup != self.uiGroup || other.iOrder == kUnknownOrder || other.iCoded == self.iCoded) continue;
    // Picture 2 with count 2 after picture 1 with count 6: 2 - 1 gives display 1.
    if (other.iCoded < self.iCoded && other.iOrder > self.iOrder) --display;
    if (other.iCoded > self.iCoded && other.iOrder < self.iOrder) ++display;
  }
  return display;
}
