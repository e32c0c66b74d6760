// A text logger for tests: keeps every line it is given, and installs itself as the
// foundation's process-wide logger for the lifetime of the object.
#pragma once

#include "foundation/logger.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// Constructing one saves whatever logger g_pFoundationLogger held and installs this one; the
// destructor puts the saved pointer back, so nested captures must be destroyed in the reverse
// order of their construction.
class CCaptureLogger : public ITextLogger {
 public:
  struct SLine {
    ELogSeverity eSeverity;
    std::string sText;
  };

  // The level only answers GetLevel; Log itself stores every line it is handed, whatever its
  // severity.
  explicit CCaptureLogger(ELogSeverity eLevel = lsStatus) : m_eLevel(eLevel) {
    m_pPrevious = g_pFoundationLogger;
    g_pFoundationLogger = this;
  }
  ~CCaptureLogger() { g_pFoundationLogger = m_pPrevious; }

  ELogSeverity GetLevel() override { return m_eLevel; }
  void Log(ELogSeverity eSeverity, const char* pszText) override {
    m_vLines.push_back({eSeverity, pszText});
  }
  void LogFormat(ELogSeverity eSeverity, const char* pszFormat, ...) override {
    va_list args;
    va_start(args, pszFormat);
    LogFormatV(eSeverity, pszFormat, args);
    va_end(args);
  }
  // The first vsnprintf only measures, on a copy, because formatting consumes the va_list. For
  // "%d" with 42, n is 2, the string gets two characters and the second call writes "42" plus its
  // terminator into the string's own terminator slot. A negative n (a formatting error) gives an
  // empty line.
  void LogFormatV(ELogSeverity eSeverity, const char* pszFormat, va_list args) override {
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    vsnprintf(text.data(), text.size() + 1, pszFormat, args);
    m_vLines.push_back({eSeverity, text});
  }

  const std::vector<SLine>& Lines() const { return m_vLines; }
  void ClearLines() { m_vLines.clear(); }

 private:
  ELogSeverity m_eLevel;
  ITextLogger* m_pPrevious;
  std::vector<SLine> m_vLines;
};
