/*
 * Converts one device event to and from its XML element and parses and formats event log lines.
 * The event's type picks a group from the type table, and the group picks which attributes are
 * written and read back. Writing and reading therefore share one field table. A log line is a
 * 19-character local time, a separator, then the element's XML text.
 */
#include "app/recording/events.h"

#include "app/recording/eventtypes.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

#include <charconv>

namespace {

// Every attribute is written and looked up under this namespace URI.
constexpr char16_t kNamespace[] = u"urn:quillon:kov";
constexpr std::u16string_view kType = u"kov:Type";
constexpr std::u16string_view kDeviceID = u"kov:DeviceID";
constexpr std::u16string_view kIndex = u"kov:Index";
constexpr std::u16string_view kValue = u"kov:Value";
constexpr std::u16string_view kName = u"kov:Name";
constexpr std::u16string_view kComment = u"kov:Comment";

// The fields a group carries beyond kov:DeviceID.
struct SGroupFields {
  bool bIndex = false;
  bool bName = false;
  bool bValue = false;      // integer value
  bool bRealValue = false;  // real value, also as kov:Value
};

// No group sets both bValue and bRealValue, so the single kov:Value attribute holds either an
// integer or a real, never both.
SGroupFields FieldsOf(EEventGroup eGroup) {
  switch (eGroup) {
    case EEventGroup::A: return {.bName = true};
    case EEventGroup::B: return {.bValue = true};
    case EEventGroup::C: return {.bIndex = true};
    case EEventGroup::D: return {.bIndex = true, .bValue = true};
    case EEventGroup::E: return {.bIndex = true, .bName = true};
    case EEventGroup::F: return {.bRealValue = true};
    case EEventGroup::G: return {.bName = true, .bValue = true};
    case EEventGroup::H:
    case EEventGroup::None: return {};
  }
  // Reached only for a value outside the enumerators; such a group carries no extra fields.
  return {};
}

// The shortest text that reads back as the same double: the real value survives a write
// and a read unchanged (a fixed six significant digits would round it).
std::u16string RealText(double dValue) {
  char buffer[64];
  // Without a format, to_chars writes the shortest text that reads back as the same double, so 0.1
  // is written as "0.1".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, dValue);
  return UTF8ToWide(std::string_view(buffer, size_t(result.ptr - buffer)));
}

// The attributes of `event` on `element`, in the order of the XML form.
void WriteEventAttributes(const SCaptureDeviceEvent& event, CXMLElement element) {
  // A code without a table name writes no kov:Type, so such an event reads back with its type
  // unchanged.
  if (const char16_t* pwszName = GetEventTypeName(event.m_iType)) element.SetAttribute(kType, kNamespace, pwszName);
  element.SetAttribute(kDeviceID, kNamespace, event.m_iDeviceID);
  const SGroupFields fields = FieldsOf(GetEventTypeGroup(event.m_iType));
  if (fields.bIndex) element.SetAttribute(kIndex, kNamespace, event.m_iIndex);
  if (fields.bName) element.SetAttribute(kName, kNamespace, event.m_wsName);
  if (fields.bValue) element.SetAttribute(kValue, kNamespace, event.m_iValue);
  if (fields.bRealValue) element.SetAttribute(kValue, kNamespace, RealText(event.m_dRealValue));
  if (!event.m_wsComment.empty()) element.SetAttribute(kComment, kNamespace, event.m_wsComment);
}

}  // namespace

bool SCaptureDeviceEvent::WriteToParent(CXMLElement parent) const {
  // Type 0 means no event, so it adds no child.
  if (m_iType == 0 || parent.IsNull()) return false;
  CXMLElement element = parent.AddChildElement(kEventElementName, kNamespace);
  if (element.IsNull()) return false;
  WriteEventAttributes(*this, element);
  return true;
}

void SCaptureDeviceEvent::ReadXML(CXMLElement element) {
  std::u16string wsTypeName;
  if (element.GetAttribute(kType, wsTypeName)) {
    // An unknown name leaves the type as it was.
    if (const int32_t iType = FindEventTypeByName(wsTypeName)) m_iType = iType;
  }
  element.GetAttribute(kDeviceID, m_iDeviceID);
  // The group comes from the type just read, so a kov:Type attribute decides which of the
  // remaining attributes are read.
  const SGroupFields fields = FieldsOf(GetEventTypeGroup(m_iType));
  if (fields.bIndex) element.GetAttribute(kIndex, m_iIndex);
  if (fields.bName) element.GetAttribute(kName, m_wsName);
  if (fields.bValue) element.GetAttribute(kValue, m_iValue);
  if (fields.bRealValue) element.GetAttribute(kValue, m_dRealValue);
  element.GetAttribute(kComment, m_wsComment);
}

bool SCaptureDeviceEvent::FromXMLText(const std::u16string& wsText) {
  CXMLDocument document;
  document.CreateRootElement(kEventElementName, kNamespace);
  const bool bParsed = document.FromXML(wsText);
  // The root is read even when parsing failed.
  ReadXML(document.GetRootElement());
  return bParsed;
}

std::u16string SCaptureDeviceEvent::ToXMLText() const {
  if (m_iType == 0) return {};
  CXMLDocument document;
  WriteEventAttributes(*this, document.CreateRootElement(kEventElementName, kNamespace));
  std::u16string wsText;
  document.ToXML(wsText);
  return wsText;
}

bool ParseEventLogLine(std::string_view sLine, uint64_t& uiMoment, SCaptureDeviceEvent& event) {
  int32_t iLength = static_cast<int32_t>(sLine.size());
  CExVarsFrame frame("EH::PLEFTL");
  EXV_ATTACH(frame, iLength, evtInt);
  event = SCaptureDeviceEvent();
  // At least 20 bytes are needed: the 19-character time and the separator.
  if (sLine.size() <= 19) return false;
  const std::u16string wsLine = UTF8ToWide(sLine);
  SDateTime localTime;
  // Multi-byte UTF-8 characters make the wide line shorter than its bytes, so the length is
  // checked again after conversion.
  if (wsLine.size() < 19 || !ParseDateTime(std::u16string_view(wsLine).substr(0, 19), localTime)) return false;
  // The XML text's result is not checked: a good time with bad XML is still an event.
  event.FromXMLText(wsLine.size() > 20 ? wsLine.substr(20) : std::u16string());
  // The time in the line is local, and it is stored as a UTC file time.
  uiMoment = LocalDateTimeToFileTime(localTime);
  return true;
}

std::string FormatEventLogLine(const std::u16string& wsLocalTime, const SCaptureDeviceEvent& event) {
  // A 19-character time puts this space at character 19, where ParseEventLogLine expects the
  // separator.
  return WideToUTF8(wsLocalTime) + " " + WideToUTF8(event.ToXMLText());
}
