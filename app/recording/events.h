// One device event (SCaptureDeviceEvent) with its XML form, and the line format of the event
// log files that travel with recordings: "YYYY/MM/DD hh:mm:ss", one separator character, then
// the XML text of one kov:CaptureDeviceEvent element.
#pragma once

#include "foundation/xml.h"

#include <cstdint>
#include <string>
#include <string_view>

// The element every event is exchanged as, and its attributes.
inline constexpr char16_t kEventElementName[] = u"kov:CaptureDeviceEvent";

struct SCaptureDeviceEvent : public IXMLAble {
  int32_t m_iType = 0;  // event type code (eventtypes.h); 0 = no event
  int32_t m_iDeviceID = 0;
  int32_t m_iIndex = -1;  // channel, port or entry number
  int32_t m_iValue = 0;
  double m_dRealValue = 0.0;
  std::u16string m_wsName;
  std::u16string m_wsComment;

  SCaptureDeviceEvent() = default;
  SCaptureDeviceEvent(const SCaptureDeviceEvent&) = default;
  SCaptureDeviceEvent& operator=(const SCaptureDeviceEvent&) = default;
  SCaptureDeviceEvent(SCaptureDeviceEvent&&) = default;
  SCaptureDeviceEvent& operator=(SCaptureDeviceEvent&&) = default;
  virtual ~SCaptureDeviceEvent() = default;

  // Adds a kov:CaptureDeviceEvent child to `parent` with the attributes the type's group
  // carries. Type 0 writes nothing.
  void WriteXML(CXMLElement parent) override { WriteToParent(parent); }
  // Reads the attributes of an element WriteXML wrote; missing ones leave their fields.
  void ReadXML(CXMLElement element) override;
  int32_t GetXMLReserved() override { return 0; }
  int32_t GetXMLKind() override { return 2; }

  // As WriteXML; false (nothing written) for type 0 or a null parent.
  bool WriteToParent(CXMLElement parent) const;
  // Parses `wsText` as a document whose root is kov:CaptureDeviceEvent and reads the root's
  // attributes. Returns the parse result; on failure the fields stay as they were.
  bool FromXMLText(const std::u16string& wsText);
  // The element alone as XML text (no declaration); empty for type 0.
  std::u16string ToXMLText() const;

  bool operator==(const SCaptureDeviceEvent& other) const {
    return m_iType == other.m_iType && m_iDeviceID == other.m_iDeviceID && m_iIndex == other.m_iIndex &&
           m_iValue == other.m_iValue && m_dRealValue == other.m_dRealValue && m_wsName == other.m_wsName &&
           m_wsComment == other.m_wsComment;
  }
};

// One line of an event log (without its CR LF). True when the line is longer than 19 bytes
// and its first 19 characters are a time "YYYY/MM/DD hh:mm:ss" (local time of the device):
// uiMoment is then that time as a UTC file time (100 ns units since 1601-01-01) and `event`
// holds what the XML text from character 20 on gave. Bad XML still gives an event with
// default fields. `event` is reset to defaults before the line is read.
bool ParseEventLogLine(std::string_view sLine, uint64_t& uiMoment, SCaptureDeviceEvent& event);

// The line ParseEventLogLine reads back: time text, a space, the event's XML text (no CR LF).
std::string FormatEventLogLine(const std::u16string& wsLocalTime, const SCaptureDeviceEvent& event);
