// printf into a std::string, for the reports and messages the tools put together.
#pragma once

#include <string>

// The formatted text; texts longer than 1023 bytes are cut.
std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
