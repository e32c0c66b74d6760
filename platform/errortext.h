// System error numbers and texts: the error number is errno, the text the first line of
// strerror's message. Reports show them as "(%d) %ls": "(2) No such file or directory".
#pragma once

#include <string>

// The calling thread's last system error number (errno).
int LastSystemError();
// The first line of the system's message for iError, UTF-8.
std::string SystemErrorText(int iError);
// The same as UTF-16, for the "%ls" places of messages.
std::u16string SystemErrorTextW(int iError);
// "(<number>) <text>", UTF-8.
std::string FormatSystemError(int iError);
