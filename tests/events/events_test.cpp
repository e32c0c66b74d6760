// The event record, its XML form, the type table and the event log line.
#include "app/recording/events.h"
#include "app/recording/eventtypes.h"
#include "foundation/textutil.h"
#include "foundation/xml.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

namespace {

using G = EEventGroup;

// The codes of each group, as the device family defines them.
const std::vector<std::pair<G, std::vector<int32_t>>> kGroups = {
    {G::A, {23, 24, 28, 29, 30, 42, 44, 47, 50, 84}},
    {G::B, {1, 32, 33, 40, 48, 49, 55, 56, 57, 58, 59, 60, 61, 62, 63, 81}},
    {G::C, {6, 11, 19, 38, 64, 68, 76, 82, 83}},
    {G::D, {2, 3, 5, 7, 8, 9, 10, 12, 13, 15, 17, 18, 35, 51, 52, 54, 65, 67, 69, 70, 71, 73, 74, 75, 77, 78, 80}},
    {G::E, {4, 14, 34, 53, 66, 72, 79}},
    {G::F, {20, 22}},
    {G::G, {41, 43, 45, 46}},
    {G::H, {16, 21, 25, 26, 27, 31, 36, 37, 39}},
};

// The table lists 84 distinct codes, all between 1 and 84, so together they cover exactly 1
// through 84. Each code must map to its group. Each code in the type range must have a name that
// is unique and that FindEventTypeByName maps back to the same code.
TEST(EventTypes, EveryCodeHasOneNameAndItsGroup) {
  std::set<int32_t> seen;
  for (const auto& [group, codes] : kGroups) {
    for (int32_t code : codes) {
      SCOPED_TRACE(code);
      EXPECT_TRUE(seen.insert(code).second) << "listed twice";
      EXPECT_EQ(GetEventTypeGroup(code), group);
    }
  }
  EXPECT_EQ(seen.size(), 84u);
  std::set<std::u16string> names;
  for (int32_t code = kFirstEventType; code <= kLastEventType; ++code) {
    const char16_t* name = GetEventTypeName(code);
    ASSERT_NE(name, nullptr) << code;
    EXPECT_TRUE(names.insert(name).second) << "name used twice: " << WideToUTF8(name);
    EXPECT_EQ(FindEventTypeByName(name), code);
  }
  // Codes just outside the table (0 and 85) and the int extremes have neither a name nor a group.
  for (int32_t code : {0, -1, 85, INT_MIN, INT_MAX}) {
    EXPECT_EQ(GetEventTypeName(code), nullptr) << code;
    EXPECT_EQ(GetEventTypeGroup(code), G::None) << code;
  }
}

// The lookup is exact: a different letter case, a trailing space or an empty name all give 0, the
// result for no type.
TEST(EventTypes, NamesAreComparedExactly) {
  const struct {
    const char16_t* name;
    int32_t code;
  } cases[] = {
      {u"Active Location Existence", 1}, {u"Minimal Partial Battery Power Change", 20},
      {u"Battery power too low", 22},    {u"Device Connected", 25},
      {u"VMD Spacial Threshold Change", 77}, {u"User Event", 84},
      {u"Battery Power Too Low", 0},     {u"user event", 0},
      {u"User Event ", 0},               {u"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FindEventTypeByName(c.name), c.code) << WideToUTF8(c.name);
}

// Fills every field, so that a round trip shows which fields a type's group keeps and which it
// drops.
SCaptureDeviceEvent FullEvent(int32_t type) {
  SCaptureDeviceEvent e;
  e.m_iType = type;
  e.m_iDeviceID = 4711;
  e.m_iIndex = 3;
  e.m_iValue = -42;
  e.m_dRealValue = 0.1234567891234;  // more digits than six: must survive exactly
  // The quote, the ampersand, the angle brackets and the non-ASCII characters must all come back
  // unchanged through attribute escaping.
  e.m_wsName = u"Tor \"Süd\" & <北>";
  e.m_wsComment = u"note ' 1";
  return e;
}

// Writes the event under a root, serialises the document, parses it again and reads the
// child back into a fresh event.
SCaptureDeviceEvent RoundTrip(const SCaptureDeviceEvent& event, CXMLAttributeMap* attributes = nullptr) {
  CXMLDocument doc;
  CXMLElement root = doc.CreateRootElement(u"kov:Events", KOV_XML_NAMESPACE);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function. Failures are
  // recorded here and an event is still returned.
  EXPECT_TRUE(event.WriteToParent(root));
  std::u16string text;
  EXPECT_TRUE(doc.ToXML(text));
  CXMLDocument again;
  EXPECT_TRUE(again.FromXML(text));
  CXMLElement child = again.GetRootElement().FindChild(kEventElementName);
  EXPECT_FALSE(child.IsNull());
  // The map is assigned as a whole, so entries from an earlier round trip into the same map do not
  // remain. The xmlns declarations are included, and callers filter them out.
  if (attributes && !child.IsNull()) *attributes = child.GetNode()->m_mapAttributes;
  SCaptureDeviceEvent read;
  read.ReadXML(child);
  return read;
}

// The fields that survive, by group: the index for C, D and E; the name for A, E and G; the
// integer value for B, D and G; the real value for F. H keeps only type, device and comment. Both
// values are written as kov:Value. For example, 41 is in G, so its attributes are Type, DeviceID,
// Comment, Name and Value.
TEST(EventXml, EveryTypeKeepsTheFieldsOfItsGroup) {
  for (int32_t type = kFirstEventType; type <= kLastEventType; ++type) {
    SCOPED_TRACE(type);
    const SCaptureDeviceEvent written = FullEvent(type);
    CXMLAttributeMap attributes;
    const SCaptureDeviceEvent read = RoundTrip(written, &attributes);
    const G g = GetEventTypeGroup(type);
    const bool index = g == G::C || g == G::D || g == G::E;
    const bool name = g == G::A || g == G::E || g == G::G;
    const bool value = g == G::B || g == G::D || g == G::G;
    const bool real = g == G::F;
    SCaptureDeviceEvent expected;  // defaults where the group carries nothing
    expected.m_iType = type;
    expected.m_iDeviceID = written.m_iDeviceID;
    expected.m_wsComment = written.m_wsComment;
    if (index) expected.m_iIndex = written.m_iIndex;
    if (name) expected.m_wsName = written.m_wsName;
    if (value) expected.m_iValue = written.m_iValue;
    if (real) expected.m_dRealValue = written.m_dRealValue;
    EXPECT_EQ(read, expected);
    std::set<std::u16string> names;
    for (const auto& [n, v] : attributes)
      if (!n.starts_with(u"xmlns")) names.insert(n);
    std::set<std::u16string> want = {u"kov:Type", u"kov:DeviceID", u"kov:Comment"};
    if (index) want.insert(u"kov:Index");
    if (name) want.insert(u"kov:Name");
    if (value || real) want.insert(u"kov:Value");
    EXPECT_EQ(names, want);
  }
}

TEST(EventXml, AttributesOfParticularTypes) {
  // Type 25 carries no field of its own; without a comment there is no kov:Comment either.
  SCaptureDeviceEvent connected = FullEvent(25);
  connected.m_wsComment.clear();
  CXMLAttributeMap attributes;
  RoundTrip(connected, &attributes);
  EXPECT_EQ(attributes.count(u"kov:Comment"), 0u);
  EXPECT_EQ(attributes.count(u"kov:Value"), 0u);
  EXPECT_EQ(attributes.at(u"kov:Type"), u"Device Connected");
  EXPECT_EQ(attributes.at(u"kov:DeviceID"), u"4711");

  // Type 22 writes its real value, not its integer value, as kov:Value.
  SCaptureDeviceEvent battery = FullEvent(22);
  // Group F writes the real value even when the integer value is also set.
  battery.m_dRealValue = 0.05;
  battery.m_iValue = 99;
  RoundTrip(battery, &attributes);
  EXPECT_EQ(attributes.at(u"kov:Value"), u"0.05");

  // A code without a name: only kov:DeviceID and kov:Comment.
  SCaptureDeviceEvent unnamed = FullEvent(200);
  RoundTrip(unnamed, &attributes);
  std::set<std::u16string> names;
  for (const auto& [n, v] : attributes)
    if (!n.starts_with(u"xmlns")) names.insert(n);
  EXPECT_EQ(names, (std::set<std::u16string>{u"kov:DeviceID", u"kov:Comment"}));

  // Type 0 is not written at all.
  CXMLDocument doc;
  CXMLElement root = doc.CreateRootElement(u"kov:Events", KOV_XML_NAMESPACE);
  SCaptureDeviceEvent none = FullEvent(0);
  // Writing type 0 fails, WriteXML adds no child, and the text form is empty.
  EXPECT_FALSE(none.WriteToParent(root));
  none.WriteXML(root);
  EXPECT_TRUE(root.FirstChild().IsNull());
  EXPECT_TRUE(none.ToXMLText().empty());
}

TEST(EventXml, ReadingKeepsWhatIsMissingOrUnknown) {
  SCaptureDeviceEvent e;
  e.m_iType = 25;
  e.m_iDeviceID = 9;
  e.m_wsComment = u"kept";
  // An unknown type name still parses (the call returns true) but leaves m_iType as it was.
  // Attributes that are absent leave their fields unchanged, which is why DeviceID and Comment
  // keep 9 and "kept".
  EXPECT_TRUE(e.FromXMLText(u"<kov:CaptureDeviceEvent xmlns:kov=\"urn:quillon:kov\" kov:Type=\"No Such\"/>"));
  EXPECT_EQ(e.m_iType, 25) << "an unknown name leaves the type";
  EXPECT_EQ(e.m_iDeviceID, 9);
  EXPECT_EQ(e.m_wsComment, u"kept");
  // The tag is never closed, so parsing fails and nothing changes.
  EXPECT_FALSE(e.FromXMLText(u"<kov:CaptureDeviceEvent kov:Type=\"User Event\""));
  EXPECT_EQ(e.m_iType, 25) << "bad XML reads nothing";
  EXPECT_EQ(e.GetXMLKind(), 2);
  EXPECT_EQ(e.GetXMLReserved(), 0);
}

TEST(EventXml, ToXMLTextReadsBack) {
  // One type from each of the groups F, G, E and A, so the real value, the name with the value,
  // the index with the name, and the name alone each pass through the text form.
  for (int32_t type : {20, 41, 72, 84}) {
    const SCaptureDeviceEvent written = FullEvent(type);
    SCaptureDeviceEvent read;
    ASSERT_TRUE(read.FromXMLText(written.ToXMLText())) << WideToUTF8(written.ToXMLText());
    EXPECT_EQ(read.m_iType, type);
    EXPECT_EQ(read.m_wsComment, written.m_wsComment);
  }
}

// A line is accepted when it starts with the 19-byte time "YYYY/MM/DD hh:mm:ss" (two digits per
// field) followed by a separator byte, such as a space or '|'. The rest is read as the event, and
// XML that does not parse still gives an accepted line with a default event.
TEST(EventLogLine, AcceptsTimeAndXmlAndRejectsBadTimes) {
  // The c after the ü bytes is written as \x63, because a plain c would be read as part of the
  // \xbc escape.
  const std::string xml =
      "<kov:CaptureDeviceEvent xmlns:kov=\"urn:quillon:kov\" kov:Type=\"Zone Entry\" kov:DeviceID=\"7\" "
      "kov:Index=\"2\" kov:Comment=\"K\xc3\xbc\x63he\"/>";
  const SDateTime when{2026, 3, 15, 10, 0, 3};
  const struct {
    const char* label;
    std::string line;
    bool accepted;
    int32_t type;  // when accepted
  } cases[] = {
      {"good", "2026/03/15 10:00:03 " + xml, true, 82},
      {"any separator", "2026/03/15 10:00:03|" + xml, true, 82},
      {"bad XML: default event", "2026/03/15 10:00:03 <kov:CaptureDeviceEvent kov:Type=", true, 0},
      {"time and separator only", "2026/03/15 10:00:03 ", true, 0},
      {"19 bytes", "2026/03/15 10:00:03", false, 0},
      {"one-digit month", "2026/3/15 10:00:03  " + xml, false, 0},
      {"letter in the time", "2026/03/15 1O:00:03 " + xml, false, 0},
      {"empty", "", false, 0},
      {"UTF-8 before the time", "\xc3\xa4" "026/03/15 10:00:03 " + xml, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SCaptureDeviceEvent event;
    event.m_iDeviceID = 123;  // must not leak into the result
    uint64_t moment = 0;
    ASSERT_EQ(ParseEventLogLine(c.line, moment, event), c.accepted);
    if (!c.accepted) continue;
    // The moment is the local time converted to a file time, and converting it back gives the same
    // fields.
    EXPECT_EQ(moment, LocalDateTimeToFileTime(when));
    EXPECT_EQ(FileTimeToLocalDateTime(moment), when);
    EXPECT_EQ(event.m_iType, c.type);
    if (c.type == 82) {
      EXPECT_EQ(event.m_iDeviceID, 7);
      EXPECT_EQ(event.m_iIndex, 2);
      EXPECT_EQ(event.m_wsComment, u"Küche");
    } else {
      // Every accepted case other than the good XML must give exactly a default event, so the
      // preset device id 123 must have been reset.
      EXPECT_EQ(event, SCaptureDeviceEvent());
    }
  }
}

// Type 41 is in group G, so its name and integer value both survive formatting and parsing, and
// the time text is read back as the same moment.
TEST(EventLogLine, FormattedLineReadsBack) {
  SCaptureDeviceEvent written = FullEvent(41);
  const std::string line = FormatEventLogLine(u"2026/03/15 23:59:59", written);
  SCaptureDeviceEvent read;
  uint64_t moment = 0;
  ASSERT_TRUE(ParseEventLogLine(line, moment, read));
  EXPECT_EQ(FileTimeToLocalDateTime(moment), (SDateTime{2026, 3, 15, 23, 59, 59}));
  EXPECT_EQ(read.m_wsName, written.m_wsName);
  EXPECT_EQ(read.m_iValue, written.m_iValue);
}

}  // namespace
