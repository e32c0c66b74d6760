// The device event types: each code from 1 to 84 has a name (written and compared exactly,
// capitalisation included) and a group that decides which fields of the event its XML form
// carries. The same names are the texts the events pane shows for a type.
#pragma once

#include <cstdint>
#include <string_view>

// Which attributes follow kov:DeviceID in an event's XML form.
enum class EEventGroup : int32_t {
  None = 0,  // code without a row in the table: kov:DeviceID and kov:Comment only
  A,         // kov:Name
  B,         // kov:Value (integer value)
  C,         // kov:Index
  D,         // kov:Index, kov:Value (integers)
  E,         // kov:Index, kov:Name
  F,         // kov:Value as a real number (the real value)
  G,         // kov:Name, kov:Value (integer)
  H,         // nothing more
};

inline constexpr int32_t kFirstEventType = 1;
inline constexpr int32_t kLastEventType = 84;

// The name of a type code; null when the code has none.
const char16_t* GetEventTypeName(int32_t iType);
// The group of a type code; EEventGroup::None when the code has no row.
EEventGroup GetEventTypeGroup(int32_t iType);
// The code whose name equals wsName exactly; 0 when no row has that name.
int32_t FindEventTypeByName(std::u16string_view wsName);
