// Logger interfaces and the foundation's own log pointer.
//
// The interfaces are pure: they hold slots only, in a fixed order, because a logger made
// by the program is handed to the plug-in and called across the module boundary.
//   IBaseLogger: 0 GetLevel
//   IXMLLogger:  0 GetLevel, 1 LogXML
//   ITextLogger: 0 GetLevel, 1 Log, 2 LogFormat, 3 LogFormatV
// A caller checks that a logger is set and that its minimal severity is at most the
// message's severity before it formats anything. Narrow texts are UTF-8.
#pragma once

#include <cstdarg>

enum ELogSeverity : int {
  lsUndefined = 0,
  lsStatus = 1,
  lsWarning = 2,
  lsError = 3,
};

// "Undefined", "Status", "Warning", "Error"; null for values outside 0..3.
inline const char* LogSeverityName(ELogSeverity eSeverity) {
  static const char* const names[] = {"Undefined", "Status", "Warning", "Error"};
  return (eSeverity >= lsUndefined && eSeverity <= lsError) ? names[eSeverity] : nullptr;
}

class CXMLDocument;

class IBaseLogger {
 public:
  virtual ELogSeverity GetLevel() = 0;

 protected:
  ~IBaseLogger() = default;  // never deleted through the interface
};

class IXMLLogger : public IBaseLogger {
 public:
  // The document is borrowed for the call; a logger that keeps it takes its own handle.
  virtual void LogXML(ELogSeverity eSeverity, const CXMLDocument& document) = 0;

 protected:
  ~IXMLLogger() = default;
};

class ITextLogger : public IBaseLogger {
 public:
  virtual void Log(ELogSeverity eSeverity, const char* pszText) = 0;
  virtual void LogFormat(ELogSeverity eSeverity, const char* pszFormat, ...)
      __attribute__((format(printf, 3, 4))) = 0;
  virtual void LogFormatV(ELogSeverity eSeverity, const char* pszFormat, va_list args)
      __attribute__((format(printf, 3, 0))) = 0;

 protected:
  ~ITextLogger() = default;
};

// The foundation code of each deliverable logs through this pointer. Nothing in the
// program or the plug-in sets it, so these lines stay silent there; tests set it to watch
// them. One copy per deliverable (the foundation is linked statically, symbols hidden).
inline ITextLogger* g_pFoundationLogger = nullptr;

// True when `pLogger` is set and records messages of `eSeverity`.
inline bool LoggerWants(ITextLogger* pLogger, ELogSeverity eSeverity) {
  return pLogger != nullptr && pLogger->GetLevel() <= eSeverity;
}

// Formats and logs through the foundation logger, when it is set and wants the severity.
inline void FoundationLog(ELogSeverity eSeverity, const char* pszFormat, ...)
    __attribute__((format(printf, 2, 3)));
inline void FoundationLog(ELogSeverity eSeverity, const char* pszFormat, ...) {
  ITextLogger* pLogger = g_pFoundationLogger;
  if (!LoggerWants(pLogger, eSeverity)) return;
  va_list args;
  va_start(args, pszFormat);
  pLogger->LogFormatV(eSeverity, pszFormat, args);
  va_end(args);
}
