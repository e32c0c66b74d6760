/*
 * Routes FFmpeg's log messages to one process-wide logger and maps FFmpeg levels to the program's
 * severities. SetFFmpegLogger stores the sink and installs the callback, and ForgetFFmpegLogger
 * clears the sink only if it is still the given one.
 */
#include "plugin/ffmlog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<ITextLogger*> g_pFFmpegLogger{nullptr};

void FFmpegLogCallback(void* /*pAvClass*/, int iLevel, const char* pszFormat, va_list args) {
  // Acquire pairs with the release store in SetFFmpegLogger.
  ITextLogger* pLogger = g_pFFmpegLogger.load(std::memory_order_acquire);
  // FFmpeg's debug and trace chatter stays out unless FFmpeg's own level asks for it.
  if (!pLogger || iLevel > av_log_get_level()) return;
  ELogSeverity eSeverity = SeverityOfFFmpegLevel(iLevel);
  if (!LoggerWants(pLogger, eSeverity)) return;
  char szText[3072];
  va_list copy;
  // Formats from a copy, so FFmpeg's own va_list is left unconsumed.
  va_copy(copy, args);
  // Longer messages are cut to 3071 characters; n still counts the full length.
  int n = std::vsnprintf(szText, sizeof szText, pszFormat, copy);
  va_end(copy);
  if (n >= 1 && szText[0] != '\0') pLogger->Log(eSeverity, szText);
}

}  // namespace

ELogSeverity SeverityOfFFmpegLevel(int iLevel) {
  switch (iLevel) {
    case AV_LOG_ERROR: return lsError;
    case AV_LOG_WARNING: return lsWarning;
    case AV_LOG_INFO: return lsStatus;
    default: return lsUndefined;
  }
}

void LogTo(ITextLogger* pLogger, ELogSeverity eSeverity, const char* pszFormat, ...) {
  if (!LoggerWants(pLogger, eSeverity)) return;
  va_list args;
  va_start(args, pszFormat);
  pLogger->LogFormatV(eSeverity, pszFormat, args);
  va_end(args);
}

void SetFFmpegLogger(ITextLogger* pLogger) {
  g_pFFmpegLogger.store(pLogger, std::memory_order_release);
  av_log_set_callback(&FFmpegLogCallback);
}

void ForgetFFmpegLogger(ITextLogger* pLogger) {
  ITextLogger* pExpected = pLogger;
  // Clears only when pLogger is current, so a newer logger set by another player stays.
  g_pFFmpegLogger.compare_exchange_strong(pExpected, nullptr);
}
