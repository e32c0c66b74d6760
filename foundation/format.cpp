/*
 * Prints into a 1024-byte stack buffer; vsnprintf cuts longer output and NUL-terminates it.
 */
#include "foundation/format.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* pszFormat, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(buffer, sizeof(buffer), pszFormat, args);
  va_end(args);
  return buffer;
}
