/*
 * Turns errno values into text: the first line of strerror_r's message, the same text converted
 * from UTF-8 to UTF-16, and a "(number) text" form built on it.
 */
#include "platform/errortext.h"

#include <cerrno>
#include <cstring>

int LastSystemError() { return errno; }

std::string SystemErrorText(int iError) {
  char buffer[256];
  // The GNU strerror_r returns the text (possibly a static one, not the buffer).
  const char* text = strerror_r(iError, buffer, sizeof buffer);
  std::string s = text ? text : "";
  size_t eol = s.find_first_of("\r\n");
  if (eol != std::string::npos) s.resize(eol);
  return s;
}

std::u16string SystemErrorTextW(int iError) {
  // System messages are ASCII in the C locale; other bytes are decoded as UTF-8.
  std::string s = SystemErrorText(iError);
  std::u16string w;
  // The lead byte's high bits pick the sequence length. A lead byte whose continuation bytes would
  // run past the end, or any other byte, becomes U+FFFD and advances one byte.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6 && i + 1 < s.size()) { cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F); n = 2; }
    else if ((c >> 4) == 14 && i + 2 < s.size()) { cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F); n = 3; }
    else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      n = 4;
    } else { cp = 0xFFFD; n = 1; }
    // Code points above the BMP become a surrogate pair: U+1F600 leaves 0xF600, giving
    // 0xD800+0x3D=0xD83D and 0xDC00+0x200=0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      w.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      w.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      w.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return w;
}

std::string FormatSystemError(int iError) {
  return "(" + std::to_string(iError) + ") " + SystemErrorText(iError);
}
