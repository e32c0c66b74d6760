// Logging of the plug-in: the player's own messages go to the logger the program gave it;
// FFmpeg's messages go to one process-wide logger, the one most recently given to any
// player or decoder.
#pragma once

#include "foundation/logger.h"
#include "foundation/threads.h"

#include <type_traits>

// Formats and logs when the logger is set and records messages of that severity.
void LogTo(ITextLogger* pLogger, ELogSeverity eSeverity, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Makes pLogger FFmpeg's log sink and installs the log callback.
void SetFFmpegLogger(ITextLogger* pLogger);
// Forgets pLogger as FFmpeg's sink if it is the current one (before it goes away).
void ForgetFFmpegLogger(ITextLogger* pLogger);

// Maps an FFmpeg log level to a severity: error -> Error, warning -> Warning,
// information -> Status, anything else -> Undefined.
ELogSeverity SeverityOfFFmpegLevel(int iLevel);

// Loggers are counted objects of the program when their interface carries the count
// (ISticky); a logger interface without it is borrowed, and the program keeps the logger
// alive for as long as the player lives.
template <class TLogger = ITextLogger>
void AddRefLogger(TLogger* pLogger) {
  if constexpr (std::is_base_of_v<ISticky, TLogger>) {
    if (pLogger) pLogger->AddRef();
  } else {
    (void)pLogger;
  }
}
template <class TLogger = ITextLogger>
void ReleaseLogger(TLogger* pLogger) {
  if constexpr (std::is_base_of_v<ISticky, TLogger>) {
    if (pLogger) pLogger->Release();
  } else {
    (void)pLogger;
  }
}
