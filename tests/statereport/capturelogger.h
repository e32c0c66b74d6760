// An ITextLogger that keeps what it is given, for tests.
#pragma once

#include "foundation/logger.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Each entry is stored whatever its severity. GetLevel only reports the level given to the
// constructor.
class CCaptureLogger : public ITextLogger {
 public:
  explicit CCaptureLogger(ELogSeverity eLevel = lsStatus) : m_eLevel(eLevel) {}
  ELogSeverity GetLevel() override { return m_eLevel; }
  void Log(ELogSeverity eSeverity, const char* pszText) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The mutex lets several threads log at once. A null text is stored as an empty string.
    m_entries.push_back({eSeverity, pszText ? pszText : ""});
  }
  void LogFormat(ELogSeverity eSeverity, const char* pszFormat, ...) override {
    va_list args;
    va_start(args, pszFormat);
    LogFormatV(eSeverity, pszFormat, args);
    va_end(args);
  }
  void LogFormatV(ELogSeverity eSeverity, const char* pszFormat, va_list args) override {
    char text[8192];
    // vsnprintf cuts formatted text to 8191 characters plus the terminator.
    std::vsnprintf(text, sizeof text, pszFormat, args);
    Log(eSeverity, text);
  }
  struct SEntry {
    ELogSeverity eSeverity;
    std::string strText;
  };
  // A copy is returned under the lock, so the caller can read it while other threads keep logging.
  std::vector<SEntry> Entries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }

 private:
  ELogSeverity m_eLevel;
  std::mutex m_mutex;
  std::vector<SEntry> m_entries;
};
