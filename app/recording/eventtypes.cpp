/*
 * Holds one table of event types in code order, each row pairing a display name with the group
 * that decides which attributes an event of that type carries. Codes map to rows by position, so
 * lookups by code are a range check and an index, while lookups by name scan the table. events.cpp
 * uses the group to choose the XML attributes, and eventhistory.cpp uses the name as the type's
 * text.
 */
#include "app/recording/eventtypes.h"

#include <array>

namespace {

// The row carries no code of its own; its code follows from its position in the table.
struct SEventTypeRow {
  const char16_t* pwszName;
  EEventGroup eGroup;
};

using enum EEventGroup;

// Row k - 1 describes code k.
constexpr std::array<SEventTypeRow, kLastEventType> kEventTypes = {{
    {u"Active Location Existence", B},               // 1
    {u"Audio Bitrate Change", D},                    // 2
    {u"Audio Channel Enabled", D},                   // 3
    {u"Audio Channel Name Change", E},               // 4
    {u"Audio Channel Open", D},                      // 5
    {u"Audio Channel Restart", C},                   // 6
    {u"Audio Sample Rate Change", D},                // 7
    {u"Audio Encoded Sample Rate Change", D},        // 8
    {u"Audio Number of Channels Change", D},         // 9
    {u"Audio to Video Channel Attachment", D},       // 10
    {u"Audio Default Channel Change", C},            // 11
    {u"Audio Out Bitrate Change", D},                // 12
    {u"Audio Out Channel Enabled", D},               // 13
    {u"Audio Out Channel Name Change", E},           // 14
    {u"Audio Out Channel Open", D},                  // 15
    {u"Audio Out Channel Restart", H},               // 16
    {u"Audio Out Sample Rate Change", D},            // 17
    {u"Audio Out Number of Channels Change", D},     // 18
    {u"Audio Out Default Channel Change", C},        // 19
    {u"Minimal Partial Battery Power Change", F},    // 20
    {u"Minimal Partial Battery Power Disabled", H},  // 21
    {u"Battery power too low", F},                   // 22
    {u"Connection Technology Change", A},            // 23
    {u"Connection Provider Name", A},                // 24
    {u"Device Connected", H},                        // 25
    {u"Device Disconnected", H},                     // 26
    {u"Device Oversleep", H},                        // 27
    {u"Device Rename", A},                           // 28
    {u"Device Time Set", A},                         // 29
    {u"Device Storage Functional State", A},         // 30
    {u"Distance Trigger Disabled", H},               // 31
    {u"Distance Trigger Active", B},                 // 32
    {u"Global time support", B},                     // 33
    {u"Input Port Rename", E},                       // 34
    {u"Input Port Value Set", D},                    // 35
    {u"Input Port Wakeup", H},                       // 36
    {u"Machine Restart", H},                         // 37
    {u"Media Output Stream Removed", C},             // 38
    {u"Media Output Streams Removed", H},            // 39
    {u"Max Packet Data Size Change", B},             // 40
    {u"Minimal Temperature Change", G},              // 41
    {u"Minimal Temperature Removed", A},             // 42
    {u"Maximal Temperature Change", G},              // 43
    {u"Maximal Temperature Removed", A},             // 44
    {u"Temperature Too Low", G},                     // 45
    {u"Temperature Too High", G},                    // 46
    {u"Phone Text Message Change", A},               // 47
    {u"Phone Text Sending Enable", B},               // 48
    {u"Phone Text Sending Possible", B},             // 49
    {u"Public Text Message", A},                     // 50
    {u"Serial port enable", D},                      // 51
    {u"Serial port open", D},                        // 52
    {u"Serial port name change", E},                 // 53
    {u"Serial port baud rate change", D},            // 54
    {u"Text phone minimal time", B},                 // 55
    {u"Text phone on contact alarm", B},             // 56
    {u"Text phone on motion detection", B},          // 57
    {u"Text phone on location event", B},            // 58
    {u"Text phone on low battery", B},               // 59
    {u"Text phone on bad temperature", B},           // 60
    {u"Text phone on storage event", B},             // 61
    {u"Recordable Storage Existence", B},            // 62
    {u"Restart Period Change", B},                   // 63
    {u"Target Phone Text Entry Removed", C},         // 64
    {u"Video Channel Enabled", D},                   // 65
    {u"Video Channel Name Change", E},               // 66
    {u"Video Channel Open", D},                      // 67
    {u"Video Channel Restart", C},                   // 68
    {u"Video Bitrate Change", D},                    // 69
    {u"Video Framerate Change", D},                  // 70
    {u"Video Image Size Change", D},                 // 71
    {u"Video Signal State", E},                      // 72
    {u"Video Frame Rotation Change", D},             // 73
    {u"Visual Motion Detected", D},                  // 74
    {u"Visual Motion Detection Enabled", D},         // 75
    {u"Video Default Channel Change", C},            // 76
    {u"VMD Spacial Threshold Change", D},            // 77
    {u"VMD Light Threshold Change", D},              // 78
    {u"Output Port Rename", E},                      // 79
    {u"Output Port Value Set", D},                   // 80
    {u"ECG Heart Rate", B},                          // 81
    {u"Zone Entry", C},                              // 82
    {u"Zone Exit", C},                               // 83
    {u"User Event", A},                              // 84
}};

const SEventTypeRow* FindRow(int32_t iType) {
  // Codes outside the table, 0 and negatives included, give no row.
  if (iType < kFirstEventType || iType > kLastEventType) return nullptr;
  // Following the table's numbering, code 10 gives row 9, "Audio to Video Channel Attachment", of
  // group D.
  return &kEventTypes[static_cast<size_t>(iType - kFirstEventType)];
}

}  // namespace

const char16_t* GetEventTypeName(int32_t iType) {
  const SEventTypeRow* row = FindRow(iType);
  // Null for a code outside the table; EventTypeText then shows "Unknown".
  return row ? row->pwszName : nullptr;
}

EEventGroup GetEventTypeGroup(int32_t iType) {
  const SEventTypeRow* row = FindRow(iType);
  // An unknown code gets group None, so its events carry no attributes beyond the device ID.
  return row ? row->eGroup : EEventGroup::None;
}

int32_t FindEventTypeByName(std::u16string_view wsName) {
  // Linear, exact and case-sensitive comparison; the first matching row decides the code.
  for (size_t i = 0; i < kEventTypes.size(); ++i)
    if (wsName == kEventTypes[i].pwszName) return static_cast<int32_t>(i) + kFirstEventType;
  // 0 is the no-event type, so ReadXML leaves the event's type as it was.
  return 0;
}
