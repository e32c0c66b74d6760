/*
 * Logs arrive through the logger methods, which drop messages below the shared minimal severity,
 * and pass to Store. Store tries the mutex without waiting and appends to a deque trimmed to the
 * message limit. A message that finds the lock busy is only counted, and the count is stored as a
 * notice ahead of the next message that gets in. The reading and export methods take the same
 * mutex, so any store made while they hold it is counted as lost. The parameters write and read
 * their own XML elements.
 */
#include "app/shell/logrecorder.h"

#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

#include <cstdio>

namespace {

constexpr char16_t kSeverityElement[] = u"kov:LogSeverity";
constexpr char16_t kMaxMessagesElement[] = u"kov:MaxNumberOfLogMessages";
constexpr char16_t kLogViewerElement[] = u"kov:LogViewer";
constexpr char16_t kAutoRefreshElement[] = u"kov:AutoRefresh";

// printf into a wide string (ASCII formats only).
template <class... Args>
std::u16string FormatWide(const char* pszFormat, Args... args) {
  // Fixed 128-byte buffer. Each byte becomes one char16_t, so only ASCII output converts
  // correctly.
  char buffer[128];
  int iLength = std::snprintf(buffer, sizeof buffer, pszFormat, args...);
  if (iLength < 0) return {};
  // snprintf returns the length it would have written, so a cut text is clamped to the 127
  // characters actually in the buffer.
  if (static_cast<size_t>(iLength) >= sizeof buffer) iLength = sizeof buffer - 1;
  return std::u16string(buffer, buffer + iLength);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Logging parameters

bool LogSeverityFromName(std::u16string_view wsName, ELogSeverity& eSeverity) {
  // The matching name's index becomes the severity value. The comparison is exact, so "warning"
  // does not match "Warning".
  for (int i = 0; i < 4; ++i) {
    if (wsName == kLogSeverityNames[i]) {
      eSeverity = static_cast<ELogSeverity>(i);
      return true;
    }
  }
  return false;
}

void SLoggingParameters::WriteXML(CXMLElement parent) {
  CXMLElement params = parent.FindOrAddChild(kLoggingParametersElement, KOV_XML_NAMESPACE, true);
  int iSeverity = m_eMinimalSeverity.load();
  // A stored value outside 0..3 is written as the name at index lsUndefined rather than reading
  // past the four-name table.
  if (iSeverity < 0 || iSeverity > 3) iSeverity = lsUndefined;
  params.FindOrAddChild(kSeverityElement, KOV_XML_NAMESPACE, true)
      .SetText(kLogSeverityNames[iSeverity]);
  params.FindOrAddChild(kMaxMessagesElement, KOV_XML_NAMESPACE, true)
      .SetText(static_cast<int32_t>(m_iMaxMessages.load()));
  // AutoRefresh is nested one level deeper, under "kov:LogViewer".
  params.FindOrAddChild(kLogViewerElement, KOV_XML_NAMESPACE, true)
      .FindOrAddChild(kAutoRefreshElement, KOV_XML_NAMESPACE, true)
      .SetText(static_cast<bool>(m_bAutoRefresh.load()));
}

void SLoggingParameters::ReadXML(CXMLElement element) {
  std::u16string wsName;
  ELogSeverity eSeverity;
  // Unlike WriteXML, `element` is the parameters element itself, not its parent.
  if (element.FindChild(kSeverityElement).GetText(wsName) && LogSeverityFromName(wsName, eSeverity))
    m_eMinimalSeverity = eSeverity;
  int32_t iMax;
  // Any integer is taken, including 0 or a negative value, both meaning no limit.
  if (element.FindChild(kMaxMessagesElement).GetText(iMax)) m_iMaxMessages = iMax;
  bool bAutoRefresh;
  if (element.FindChild(kLogViewerElement).FindChild(kAutoRefreshElement).GetText(bAutoRefresh))
    m_bAutoRefresh = bAutoRefresh;
}

// ---------------------------------------------------------------------------------------
// Message documents and their text form

CXMLDocument MakeTextMessage(std::u16string_view wsText) {
  CXMLDocument document;
  document.CreateRootElement(kMessageElement, KOV_XML_NAMESPACE)
      .SetAttribute(kTextAttribute, KOV_XML_NAMESPACE, wsText);
  return document;
}

// One line per element: its text attribute, or else its name (a message root without text
// contributes nothing), then each parameter as name="value", then the line end. Nested
// non-parameter elements follow on their own lines. For example, a message with text "Open" and
// parameter file=a.mp4 gives `Open file="a.mp4"`.
void MessageToText(CXMLElement element, std::u16string& wsOut, std::u16string_view wsLineEnd) {
  if (!element) return;
  std::u16string wsText;
  if (element.GetAttribute(kTextAttribute, wsText))
    wsOut += wsText;
  else if (element.Name() != kMessageElement)
    wsOut += element.Name();

  for (CXMLElement child = element.FirstChild(); child; child = child.NextSibling()) {
    if (child.Name() != kParameterElement) continue;
    std::u16string wsName, wsValue;
    child.GetAttribute(kParameterNameAttribute, wsName);
    child.GetAttribute(kParameterValueAttribute, wsValue);
    wsOut += u' ';
    wsOut += wsName;
    wsOut += u"=\"";
    wsOut += wsValue;
    wsOut += u'"';
  }
  wsOut += wsLineEnd;

  for (CXMLElement child = element.FirstChild(); child; child = child.NextSibling())
    if (child.Name() != kParameterElement) MessageToText(child, wsOut, wsLineEnd);
}

// ---------------------------------------------------------------------------------------
// The recorder

CStickyRef<CLogRecorder> CLogRecorder::Create() {
  return CStickyRef<CLogRecorder>(new AutoDeleteThreadObjectImpl<CLogRecorder>());
}

ELogSeverity CLogRecorder::GetLevel() { return m_eMinimalSeverity.load(); }

void CLogRecorder::LogXML(ELogSeverity eSeverity, const CXMLDocument& document) {
  // Severities are compared by enum value; GetLevel reads the atomic shared with the viewer.
  if (eSeverity < GetLevel()) return;
  Store(document);
}

void CLogRecorder::Log(ELogSeverity eSeverity, const char* pszText) {
  if (eSeverity < GetLevel()) return;
  // A null text is stored as an empty message.
  Store(MakeTextMessage(UTF8ToWide(pszText ? std::string_view(pszText) : std::string_view())));
}

void CLogRecorder::LogFormat(ELogSeverity eSeverity, const char* pszFormat, ...) {
  // Checked before va_start, so a filtered message is never formatted.
  if (eSeverity < GetLevel()) return;
  va_list args;
  va_start(args, pszFormat);
  LogFormatV(eSeverity, pszFormat, args);
  va_end(args);
}

void CLogRecorder::LogFormatV(ELogSeverity eSeverity, const char* pszFormat, va_list args) {
  // Only this path checks for a null format; LogFormat reaches it with the format unchecked.
  if (eSeverity < GetLevel() || !pszFormat) return;
  char buffer[kLogFormatBufferBytes];
  // vsnprintf cuts longer texts and always ends the buffer with a NUL.
  if (std::vsnprintf(buffer, sizeof buffer, pszFormat, args) < 0) buffer[0] = '\0';
  buffer[sizeof buffer - 1] = '\0';
  Log(eSeverity, buffer);
}

void CLogRecorder::Store(const CXMLDocument& document) {
  CExVarsFrame frame("LR::Store");
  // Logging never waits: a message that finds the list busy is counted instead.
  CMutexLock lock(m_mutex, 0);
  if (!lock.IsLocked()) {
    // Counted outside the lock, so a busy store costs only one atomic increment.
    m_iLostCount.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The count is taken and reset under the lock. For example, three busy stores become "3 messages
  // could not be logged", stored just before this message. The notice counts against the limit and
  // the total like any message.
  int32_t iLost = m_iLostCount.exchange(0, std::memory_order_relaxed);
  if (iLost > 0) {
    char notice[64];
    std::snprintf(notice, sizeof notice, "%d message%s could not be logged", iLost,
                  iLost > 1 ? "s" : "");
    AppendLocked(MakeTextMessage(UTF8ToWide(notice)));
  }
  AppendLocked(document);
}

void CLogRecorder::AppendLocked(const CXMLDocument& document) {
  const int32_t iMax = m_iMaxMessages.load();
  while (iMax > 0 && m_messages.size() >= static_cast<size_t>(iMax)) m_messages.pop_front();
  // The time stamp is the moment of storing, read through the replaceable clock.
  m_messages.push_back(SStoredMessage{m_pfnNow.load()(), document});
  // Counts every append, notices included, so a reader can tell from it how many messages came
  // since it last looked.
  ++m_iTotalCount;
}

int32_t CLogRecorder::GetStoredCount() {
  CMutexLock lock(m_mutex);
  return static_cast<int32_t>(m_messages.size());
}

int32_t CLogRecorder::GetTotalCount() {
  CMutexLock lock(m_mutex);
  return m_iTotalCount;
}

bool CLogRecorder::GetMessage(int32_t iIndex, int32_t iCallerTotal, uint64_t& uiTimeStamp,
                              CXMLDocument& document) {
  CMutexLock lock(m_mutex);
  // Old messages are dropped only under a limit; then every message stored since the
  // caller counted pushed one old message out, and the caller's index moves down with it.
  // Without a limit nothing is dropped and the index stays as it is.
  const int32_t iMax = m_iMaxMessages.load();
  // While the total is still within the limit, nothing can have been dropped. Example: limit 200,
  // caller total 250, index 10; now total 253, so index 7.
  if (iMax > 0 && iMax < m_iTotalCount)
    iIndex += iCallerTotal - m_iTotalCount;
  // Also false after ClearMessages, when the stored list is shorter than the caller assumes.
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= m_messages.size()) return false;
  uiTimeStamp = m_messages[iIndex].m_uiTimeStamp;
  document = m_messages[iIndex].m_document;
  return true;
}

void CLogRecorder::ClearMessages() {
  CMutexLock lock(m_mutex);
  // The total stays, so a viewer's seen-total arithmetic keeps working after a clear.
  m_messages.clear();
}

bool CLogRecorder::SaveAsText(std::u16string_view wsPath, std::u16string_view wsLineEnd) {
  CExVarsFrame frame("LR::SaveT");
  CFileAccess file;
  // Only a failure to create the file is reported; the results of the writes are not checked.
  if (!file.Open(wsPath, efomCreateAlways)) return false;
  file.WriteUTF8BOM();

  // Held for the whole write, so messages logged during the export are counted as lost.
  CMutexLock lock(m_mutex);
  bool bHaveDate = false;
  SDateTime previous;
  for (const SStoredMessage& message : m_messages) {
    SDateTime local = FileTimeToLocalDateTime(message.m_uiTimeStamp);
    std::u16string wsLine;
    // A date line comes before the first message and before any message whose local day differs
    // from the last dated one.
    if (!bHaveDate || local.iYear != previous.iYear || local.iMonth != previous.iMonth ||
        local.iDay != previous.iDay) {
      wsLine += FormatWide("Date (dd/mm/yyyy): %02d/%02d/%04d", local.iDay, local.iMonth,
                           local.iYear);
      wsLine += wsLineEnd;
      bHaveDate = true;
      previous = local;
    }
    wsLine += FormatWide("%02d:%02d:%02d ", local.iHour, local.iMinute, local.iSecond);
    // The time prefix shares the first line with the root element's text.
    MessageToText(message.m_document.GetRootElement(), wsLine, wsLineEnd);
    std::string sLine = WideToUTF8(wsLine);
    file.Write(sLine.data(), static_cast<uint32_t>(sLine.size()));
  }
  return true;
}

bool CLogRecorder::SaveAsXML(std::u16string_view wsPath) {
  CExVarsFrame frame("LR::SaveX");
  CXMLDocument output;
  CXMLElement root = output.CreateRootElement(kLogMessagesElement, KOV_XML_NAMESPACE);
  {
    CMutexLock lock(m_mutex);
    for (const SStoredMessage& message : m_messages)
      root.AppendCopy(message.m_document.GetRootElement());
  }
  return output.SaveToFile(wsPath);
}
