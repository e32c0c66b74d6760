// The library's process-wide settings, made by the set-up exports.
#pragma once

#include "platform/threadid.h"

class ITextLogger;

namespace corvane {

const char* AppName();          // "Unknown Application" until set
bool ExceptionUIEnabled();
ThreadId MainThreadID();        // 0 = none
ITextLogger* ExceptionsLog();
const char16_t* RootFolder();   // empty when none

}  // namespace corvane
