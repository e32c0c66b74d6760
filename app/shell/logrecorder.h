// The program's message log: a bounded in-memory list of messages, each a small XML
// document with the time it was stored. The main frame owns one recorder and hands it to
// the player plug-in as its text logger, so the plug-in's messages end up here; the log
// viewer (logviewerdlg.h) shows them.
//
// Text messages are wrapped into a one-element document (root "kov:Message" with the
// attribute "kov:Text"), so structured and text messages share one form.
//
// Threads: any thread may log; logging never waits for the recorder's lock (a message
// that finds it busy is counted and replaced by a notice at the next store). Only the
// window thread reads.
#pragma once

#include "foundation/logger.h"
#include "foundation/textutil.h"
#include "foundation/threads.h"
#include "foundation/xml.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <string>

// The four severity names as the viewer and the settings file show them.
inline constexpr const char16_t* kLogSeverityNames[4] = {u"Undefined", u"Status", u"Warning",
                                                         u"Error"};

// Element and attribute names of message documents and of the logging parameters.
inline constexpr char16_t kMessageElement[] = u"kov:Message";
inline constexpr char16_t kTextAttribute[] = u"kov:Text";
inline constexpr char16_t kParameterElement[] = u"kov:Parameter";
inline constexpr char16_t kParameterNameAttribute[] = u"kov:Name";
inline constexpr char16_t kParameterValueAttribute[] = u"kov:Value";
inline constexpr char16_t kLogMessagesElement[] = u"kov:LogMessages";
inline constexpr char16_t kLoggingParametersElement[] = u"kov:LoggingParameters";

// Bytes a formatted message may take, the terminating NUL included; longer texts are cut.
inline constexpr size_t kLogFormatBufferBytes = 500;

// The recorder's parameters, kept in the settings file as "kov:LoggingParameters".
// The fields are atomics because the viewer changes them on the window thread while other
// threads log.
struct SLoggingParameters : public IXMLAble {
  SLoggingParameters() = default;
  SLoggingParameters(const SLoggingParameters&) = delete;
  SLoggingParameters& operator=(const SLoggingParameters&) = delete;

  std::atomic<ELogSeverity> m_eMinimalSeverity{lsWarning};
  // 0 or negative: no limit.
  std::atomic<int32_t> m_iMaxMessages{200};
  // Stored and restored only.
  std::atomic<bool> m_bAutoRefresh{false};

  // Finds or creates "kov:LoggingParameters" under `parent` and writes the three values.
  void WriteXML(CXMLElement parent) override;
  // Reads from the "kov:LoggingParameters" element; what is missing or unrecognised
  // leaves its value unchanged.
  void ReadXML(CXMLElement element) override;
  int32_t GetXMLKind() override { return 6; }

 protected:
  ~SLoggingParameters() = default;
};

// The severity whose name is exactly `wsName`; false when none is.
bool LogSeverityFromName(std::u16string_view wsName, ELogSeverity& eSeverity);

// Appends the text form of a message element (and, below it, of its nested elements) to
// `wsOut`, each element's line ended by `wsLineEnd`.
void MessageToText(CXMLElement element, std::u16string& wsOut, std::u16string_view wsLineEnd);

// A text message document: root "kov:Message" (namespace declared) with "kov:Text".
CXMLDocument MakeTextMessage(std::u16string_view wsText);

class CLogRecorder : public IXMLLogger,
                     public ITextLogger,
                     public SLoggingParameters,
                     public virtual ISticky {
 public:
  // A new recorder with one reference held by the result.
  static CStickyRef<CLogRecorder> Create();

  // Both logger interfaces share one level: the minimal severity recorded.
  ELogSeverity GetLevel() override;
  void LogXML(ELogSeverity eSeverity, const CXMLDocument& document) override;
  void Log(ELogSeverity eSeverity, const char* pszText) override;
  void LogFormat(ELogSeverity eSeverity, const char* pszFormat, ...) override
      __attribute__((format(printf, 3, 4)));
  void LogFormatV(ELogSeverity eSeverity, const char* pszFormat, va_list args) override
      __attribute__((format(printf, 3, 0)));

  int32_t GetStoredCount();
  // Messages stored since the recorder was made; never reset (not even by ClearMessages).
  int32_t GetTotalCount();
  // The message at `iIndex` (0 = oldest) as the caller counted when the total was
  // `iCallerTotal`: when old messages were dropped since, the index is shifted so that it
  // still names the same message. False unless the (shifted) index is stored.
  bool GetMessage(int32_t iIndex, int32_t iCallerTotal, uint64_t& uiTimeStamp,
                  CXMLDocument& document);
  void ClearMessages();

  // Text export: UTF-8 with a byte-order mark, one line per message element, a date line
  // whenever the local date changes. True when the file could be created.
  bool SaveAsText(std::u16string_view wsPath, std::u16string_view wsLineEnd);
  // XML export: root "kov:LogMessages" holding a copy of every message (time stamps are
  // not exported).
  bool SaveAsXML(std::u16string_view wsPath);

  // Messages dropped because the lock was busy and not yet reported.
  int32_t GetLostCount() const { return m_iLostCount.load(std::memory_order_relaxed); }

  // The clock that stamps stored messages (system file time); NowFileTime unless a test
  // replaces it.
  using PFNFileTimeNow = uint64_t (*)();
  void SetClock(PFNFileTimeNow pfnNow) { m_pfnNow.store(pfnNow ? pfnNow : &NowFileTime); }

  // For tests of the busy path: the recorder's lock, as a store would take it.
  CMutex& LockForTests() { return m_mutex; }

 protected:
  CLogRecorder() = default;
  virtual ~CLogRecorder() = default;

 private:
  struct SStoredMessage {
    uint64_t m_uiTimeStamp;  // system file time (UTC, 100 ns) when stored
    CXMLDocument m_document;
  };

  void Store(const CXMLDocument& document);
  void AppendLocked(const CXMLDocument& document);  // the mutex is held

  std::deque<SStoredMessage> m_messages;  // oldest first
  CMutex m_mutex;
  std::atomic<int32_t> m_iLostCount{0};
  std::atomic<PFNFileTimeNow> m_pfnNow{&NowFileTime};
  int32_t m_iTotalCount = 0;
};
