// An ITextLogger that keeps every line it is given (from any thread), for tests. A
// CFoundationLogCapture also stands in for the foundation's process-wide logger while it
// lives.
#pragma once

#include "foundation/logger.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CCaptureLogger : public ITextLogger {
 public:
  struct SEntry {
    ELogSeverity eSeverity;
    std::string sText;
  };

  // The level is only reported through GetLevel; Log keeps every entry whatever its severity, so
  // any filtering is left to the caller.
  explicit CCaptureLogger(ELogSeverity eLevel = lsStatus) : m_eLevel(eLevel) {}
  ELogSeverity GetLevel() override { return m_eLevel; }
  void Log(ELogSeverity eSeverity, const char* pszText) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null text is stored as an empty entry.
    m_entries.push_back({eSeverity, pszText ? pszText : ""});
  }
  void LogFormat(ELogSeverity eSeverity, const char* pszFormat, ...) override {
    va_list args;
    va_start(args, pszFormat);
    LogFormatV(eSeverity, pszFormat, args);
    va_end(args);
  }
  // Formats twice because a va_list can be walked only once: vsnprintf on a copy measures the
  // length, then the second call fills a string of that size, whose extra byte takes the
  // terminator. A negative length from a bad format gives an empty entry.
  void LogFormatV(ELogSeverity eSeverity, const char* pszFormat, va_list args) override {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, pszFormat, args);
    Log(eSeverity, text.c_str());
  }
  // Returns a copy taken under the lock, so a test can inspect it while other threads go on
  // logging.
  std::vector<SEntry> Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
  }

 private:
  ELogSeverity m_eLevel;
  mutable std::mutex m_mutex;
  std::vector<SEntry> m_entries;
};

class CFoundationLogCapture : public CCaptureLogger {
 public:
  // Installs itself as g_pFoundationLogger and puts the previous logger back on destruction, so
  // nested captures must end in the reverse order of their creation. Copying is deleted so that
  // only one object restores the pointer.
  explicit CFoundationLogCapture(ELogSeverity eLevel = lsStatus) : CCaptureLogger(eLevel) {
    m_pPrevious = g_pFoundationLogger;
    g_pFoundationLogger = this;
  }
  ~CFoundationLogCapture() { g_pFoundationLogger = m_pPrevious; }
  CFoundationLogCapture(const CFoundationLogCapture&) = delete;
  CFoundationLogCapture& operator=(const CFoundationLogCapture&) = delete;

 private:
  ITextLogger* m_pPrevious;
};
