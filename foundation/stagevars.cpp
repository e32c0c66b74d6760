// Writing the stage frames of a thread as text. The frames may belong to another thread
// that keeps running, or be damaged: every read goes through a checked copy.
#include "foundation/stagevars.h"

#include "foundation/textutil.h"
#include "platform/memory.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The fields a report reads from a frame and from a variable record.
constexpr size_t kFrameReadBytes = 5 * sizeof(void*);
constexpr size_t kVarReadBytes = 4 * sizeof(void*);

template <class T>
bool ReadChecked(const void* p, T* pOut, size_t stBytes = sizeof(T)) {
  return ReadReadable(p, pOut, stBytes) == stBytes;
}

// Reads a NUL-terminated narrow string of fewer than stLimit bytes into pOut (which holds
// stLimit bytes). Returns its length, or -1 when its first byte cannot be read, or
// stLimit when no NUL was found among the readable bytes within the limit.
long ReadNarrowString(const char* psz, char* pOut, size_t stLimit) {
  if (stLimit == 0) return 0;
  size_t got = ReadReadable(psz, pOut, stLimit);
  if (got == 0) return -1;
  const void* nul = std::memchr(pOut, 0, got);
  return nul ? static_cast<const char*>(nul) - pOut : static_cast<long>(stLimit);
}

class CReportOut {
 public:
  CReportOut(char* pBuffer, int iCapacity) : m_p(pBuffer), m_remaining(iCapacity > 0 ? iCapacity : 0) {}
  int Remaining() const { return m_remaining; }
  int Written() const { return m_written; }
  bool Fits(size_t n) const { return static_cast<long>(n) <= m_remaining; }
  void Put(const char* s, size_t n) {
    std::memcpy(m_p + m_written, s, n);
    m_written += static_cast<int>(n);
    m_remaining -= static_cast<int>(n);
  }
  void Put(const char* s) { Put(s, std::strlen(s)); }
  void Put(char c) { Put(&c, 1); }

 private:
  char* m_p;
  int m_remaining;
  int m_written = 0;
};

// Decimal with a comma between every three digits from the right.
size_t FormatGrouped(int64_t v, char* out) {
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char digits[32];
  int n = 0;
  do {
    if (n % 4 == 3) digits[n++] = ',';
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag);
  size_t len = 0;
  if (v < 0) out[len++] = '-';
  while (n) out[len++] = digits[--n];
  out[len] = '\0';
  return len;
}

size_t FormatHex(uint64_t v, int iDigits, char* out) {
  static const char hex[] = "0123456789ABCDEF";
  out[0] = '0';
  out[1] = 'x';
  for (int i = 0; i < iDigits; ++i) out[2 + i] = hex[(v >> (4 * (iDigits - 1 - i))) & 0xF];
  out[2 + iDigits] = '\0';
  return 2 + static_cast<size_t>(iDigits);
}

void WriteNarrowStringValue(const char* psz, CReportOut& out) {
  if (!psz) {
    out.Put("NULL");
    return;
  }
  char first;
  if (!ReadChecked(psz, &first, 1)) {
    out.Put("INVALID");
    return;
  }
  out.Put('"');
  // Characters are copied while at least 15 bytes remain; the closing quote always fits.
  char chunk[256];
  const char* p = psz;
  for (;;) {
    long room = out.Remaining() - 14;
    if (room <= 0) break;
    size_t want = static_cast<size_t>(room) < sizeof chunk ? static_cast<size_t>(room) : sizeof chunk;
    size_t got = ReadReadable(p, chunk, want);
    if (got == 0) break;
    const void* nul = std::memchr(chunk, 0, got);
    size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - chunk) : got;
    out.Put(chunk, n);
    if (nul || got < want) break;
    p += n;
  }
  out.Put('"');
}

void WriteWideStringValue(const char16_t* wsz, CReportOut& out) {
  if (!wsz || (reinterpret_cast<uintptr_t>(wsz) & 1)) {
    out.Put("NULL");
    return;
  }
  char16_t first;
  if (!ReadChecked(wsz, &first)) {
    out.Put("INVALID");
    return;
  }
  // The string's length must leave 15 bytes: find it among at most `remaining` units.
  const int remaining = out.Remaining();
  char16_t units[2048];
  size_t limit = static_cast<size_t>(remaining) < sizeof units / sizeof units[0]
                     ? static_cast<size_t>(remaining)
                     : sizeof units / sizeof units[0];
  size_t got = ReadReadable(wsz, units, limit * sizeof(char16_t)) / sizeof(char16_t);
  size_t len = 0;
  while (len < got && units[len] != 0) ++len;
  if (len == got) return;  // no end within reach: too long (or unreadable part)
  if (static_cast<long>(len) + 15 >= remaining) return;
  // The UTF-8 form may be longer than the unit count: write it only when it fits with
  // its quotes.
  const std::string utf8 = WideToUTF8(units, len);
  const size_t n = utf8.size();
  if (!out.Fits(n + 2)) return;
  out.Put('"');
  out.Put(utf8.data(), n);
  out.Put('"');
}

// Writes the value of one variable whose first byte is known to be readable.
void WriteValue(const void* pAddress, EExVarType eType, CReportOut& out) {
  char text[64];
  size_t len = 0;
  switch (eType) {
    case evtPointer: {
      const void* p;
      if (!ReadChecked(pAddress, &p)) return;
      if (!p) {
        out.Put("NULL");
        return;
      }
      if (!IsReadable(p, 1)) {
        std::memcpy(text, "(BAD)", 5);
        len = 5;
      }
      len += FormatHex(reinterpret_cast<uintptr_t>(p), 2 * sizeof(void*), text + len);
      break;
    }
    case evtInt: {
      int32_t v;
      if (!ReadChecked(pAddress, &v)) return;
      len = FormatGrouped(v, text);
      break;
    }
    case evtBinary: {
      uint32_t v;
      if (!ReadChecked(pAddress, &v)) return;
      if (out.Remaining() <= 40) return;
      text[0] = '0';
      text[1] = 'b';
      for (int i = 0; i < 32; ++i) text[2 + i] = (v >> (31 - i)) & 1 ? '1' : '0';
      len = 34;
      break;
    }
    case evtString: {
      const char* psz;
      if (!ReadChecked(pAddress, &psz)) return;
      WriteNarrowStringValue(psz, out);
      return;
    }
    case evtBool: {
      unsigned char b;
      if (!ReadChecked(pAddress, &b)) return;
      out.Put(b ? "True" : "False");
      return;
    }
    case evtWString: {
      const char16_t* wsz;
      if (!ReadChecked(pAddress, &wsz)) return;
      WriteWideStringValue(wsz, out);
      return;
    }
    case evtInt64: {
      int64_t v;
      if (!ReadChecked(pAddress, &v)) return;
      len = FormatGrouped(v, text);
      break;
    }
    case evtByte: {
      uint8_t v;
      if (!ReadChecked(pAddress, &v)) return;
      len = FormatHex(v, 2, text);
      break;
    }
    case evtShort: {
      int16_t v;
      if (!ReadChecked(pAddress, &v)) return;
      len = FormatGrouped(v, text);
      break;
    }
    case evtWord: {
      uint16_t v;
      if (!ReadChecked(pAddress, &v)) return;
      len = FormatHex(v, 4, text);
      break;
    }
    case evtHex:
    case evtUInt:
    default: {
      uint32_t v;
      if (!ReadChecked(pAddress, &v)) return;
      len = FormatHex(v, 8, text);
      break;
    }
  }
  if (out.Fits(len)) out.Put(text, len);
}

}  // namespace

SExVarsFrame* FindInnermostFrame(SExVarsFrame* pBaseFrame) {
  SExVarsFrame* pFrame = pBaseFrame;
  SExVarsFrame copy;
  // A damaged chain could loop; a real one is far shorter than this.
  for (int i = 0; i < 100000 && pFrame; ++i) {
    if (!ReadChecked(pFrame, &copy, kFrameReadBytes)) break;
    SExVarsFrame* pInner = copy.pInnerFrame;
    if (!pInner || !IsReadable(pInner, kFrameReadBytes)) break;
    pFrame = pInner;
  }
  return pFrame;
}

int WriteExVarsReport(SExVarsFrame* pFrame, char* pBuffer, int iCapacity) {
  SExVarsFrame* pCurrent = pFrame;
  CExVarsFrame stage("::WSR");  // pushed after the argument is taken: not in the output
  if (!pBuffer) return 0;
  CReportOut out(pBuffer, iCapacity);
  char text[1024];
  for (int guard = 0; pCurrent && guard < 100000; ++guard) {
    if (out.Remaining() <= 10) break;
    if (reinterpret_cast<uintptr_t>(pCurrent) % 4 != 0) break;
    SExVarsFrame frame;
    if (!ReadChecked(pCurrent, &frame, kFrameReadBytes)) break;
    if (!frame.pszLabel) {
      pCurrent = frame.pOuterFrame;
      continue;
    }
    size_t limit = static_cast<size_t>(out.Remaining()) < sizeof text ? static_cast<size_t>(out.Remaining()) : sizeof text;
    long labelLength = ReadNarrowString(frame.pszLabel, text, limit);
    if (labelLength < 0) break;
    if (labelLength + 2 >= out.Remaining()) break;
    out.Put(text, static_cast<size_t>(labelLength));

    SExVar* pVar = frame.pFirstVar;
    for (int vguard = 0; pVar && vguard < 100000; ++vguard) {
      SExVar var;
      if (!ReadChecked(pVar, &var, kVarReadBytes)) break;
      pVar = var.pNext;
      size_t nameLimit = static_cast<size_t>(out.Remaining()) < sizeof text ? static_cast<size_t>(out.Remaining()) : sizeof text;
      long nameLength = ReadNarrowString(var.pszName, text, nameLimit);
      if (nameLength < 0) continue;                // unreadable name: skip this variable
      if (!IsReadable(var.pAddress, 1)) continue;  // unreadable value: skip this variable
      if (nameLength + 15 >= out.Remaining()) break;
      out.Put(' ');
      out.Put(text, static_cast<size_t>(nameLength));
      out.Put('=');
      WriteValue(var.pAddress, var.eType, out);
    }
    if (out.Remaining() < 2) break;
    out.Put("\r\n", 2);
    pCurrent = frame.pOuterFrame;
  }
  return out.Written();
}
