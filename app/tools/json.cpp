/*
 * Writes JSON string literals and reads JSON text into SJsonValue trees by recursive descent.
 * ParseJson resets the value and runs one CJsonParser over the text. Value dispatches on the first
 * character to Object, Array, String, a literal or Number, and each of them advances one shared
 * byte position; the whole text must be consumed. Objects keep their members as parallel name and
 * value lists in text order, duplicates included, and the accessors convert number text only when
 * asked.
 */
#include "app/tools/json.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "foundation/format.h"

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// Deeper nesting than any manifest has is refused rather than followed down the stack.
constexpr int kMaxJsonDepth = 64;

class CJsonParser {
 public:
  explicit CJsonParser(const std::string& text) : m_text(text) {}
  bool Parse(SJsonValue& value, std::string& sError) {
    // After the one top-level value only whitespace may follow, so "1 2" fails; on any failure
    // sError names the position where reading stopped.
    const bool ok = Value(value, 0) && (SkipSpace(), m_pos == m_text.size());
    if (!ok) sError = Format("not valid JSON at byte %zu", m_pos);
    return ok;
  }

 private:
  void SkipSpace() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' ||
                                     m_text[m_pos] == '\r'))
      ++m_pos;
  }
  // Consumes a whole keyword at the current position. On a mismatch, including text that ends
  // early, the position is left unchanged so Value can try the next alternative.
  bool Literal(const char* word) {
    const size_t n = std::char_traits<char>::length(word);
    if (m_text.compare(m_pos, n, word) != 0) return false;
    m_pos += n;
    return true;
  }
  bool Value(SJsonValue& v, int depth) {
    // The top value has depth 0 and each array or object adds one for its members, so values
    // inside more than 64 nested containers fail the parse.
    if (depth > kMaxJsonDepth) return false;
    SkipSpace();
    if (m_pos >= m_text.size()) return false;
    const char c = m_text[m_pos];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v.eType = SJsonValue::ejString;
      return String(v.sText);
    }
    if (Literal("true")) {
      v.eType = SJsonValue::ejBool;
      v.bValue = true;
      return true;
    }
    if (Literal("false")) {
      v.eType = SJsonValue::ejBool;
      return true;
    }
    // No assignment is needed for null: every value parsed here is freshly default-constructed, so
    // its type is already ejNull. For the same reason, false leaves bValue at its default.
    if (Literal("null")) return true;
    return Number(v);
  }
  // Accepts a run of digits, '.', 'e', 'E', '+' and '-' after an optional minus and keeps it as
  // written. Its form is checked only later, by Unsigned and Signed.
  bool Number(SJsonValue& v) {
    const size_t start = m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
    while (m_pos < m_text.size() && (std::isdigit(uint8_t(m_text[m_pos])) || m_text[m_pos] == '.' ||
                                     m_text[m_pos] == 'e' || m_text[m_pos] == 'E' || m_text[m_pos] == '+' ||
                                     m_text[m_pos] == '-'))
      ++m_pos;
    // A run that consumed nothing, such as a stray letter, is refused. So is a run ending in a
    // sign, a point or an exponent mark, such as a lone "-".
    if (m_pos == start || !std::isdigit(uint8_t(m_text[m_pos - 1]))) return false;
    v.eType = SJsonValue::ejNumber;
    v.sText = m_text.substr(start, m_pos - start);
    return true;
  }
  // Encodes a code point in one to four bytes according to its range; for example, U+00E9 gives
  // 0xC3 0xA9.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  bool Hex4(uint32_t& value) {
    if (m_pos + 4 > m_text.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_pos++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') value |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= uint32_t(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  // Called with the position on the opening quote; appends the decoded text to out. Raw control
  // bytes inside a string are refused, because JSON requires them to be escaped.
  bool String(std::string& out) {
    ++m_pos;  // the opening quote
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos++];
      if (c == '"') return true;
      if (uint8_t(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_pos >= m_text.size()) return false;
      const char e = m_text[m_pos++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && m_text.compare(m_pos, 2, "\\u") == 0) {
            m_pos += 2;
            uint32_t low;
            if (!Hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool Array(SJsonValue& v, int depth) {
    v.eType = SJsonValue::ejArray;
    ++m_pos;
    SkipSpace();
    // An empty array is accepted only right after the bracket. "[1,]" fails because the value
    // after the comma cannot start with ']'.
    if (m_pos < m_text.size() && m_text[m_pos] == ']') return ++m_pos, true;
    for (;;) {
      v.vItems.emplace_back();
      if (!Value(v.vItems.back(), depth + 1)) return false;
      SkipSpace();
      if (m_pos >= m_text.size()) return false;
      if (m_text[m_pos] == ']') return ++m_pos, true;
      if (m_text[m_pos++] != ',') return false;
    }
  }
  bool Object(SJsonValue& v, int depth) {
    v.eType = SJsonValue::ejObject;
    ++m_pos;
    SkipSpace();
    if (m_pos < m_text.size() && m_text[m_pos] == '}') return ++m_pos, true;
    for (;;) {
      SkipSpace();
      if (m_pos >= m_text.size() || m_text[m_pos] != '"') return false;
      std::string name;
      if (!String(name)) return false;
      SkipSpace();
      if (m_pos >= m_text.size() || m_text[m_pos++] != ':') return false;
      v.vMemberNames.push_back(std::move(name));
      v.vMemberValues.emplace_back();
      if (!Value(v.vMemberValues.back(), depth + 1)) return false;
      SkipSpace();
      if (m_pos >= m_text.size()) return false;
      if (m_text[m_pos] == '}') return ++m_pos, true;
      if (m_text[m_pos++] != ',') return false;
    }
  }

  // Only a reference to the text is held, so the parser must not outlive the string it was built
  // on; ParseJson's temporary parser keeps to this.
  const std::string& m_text;
  size_t m_pos = 0;
};

}  // namespace

// ---- SJsonValue ----

const SJsonValue* SJsonValue::Find(const std::string& name) const {
  // Scans linearly in text order, so when names repeat the first one wins. Bounding the loop by
  // both lists keeps a pair of lists of different lengths from being overrun.
  for (size_t i = 0; i < vMemberNames.size() && i < vMemberValues.size(); ++i)
    if (vMemberNames[i] == name) return &vMemberValues[i];
  return nullptr;
}

std::string SJsonValue::String(const std::string& name) const {
  const SJsonValue* v = Find(name);
  return v && v->eType == ejString ? v->sText : std::string();
}

bool SJsonValue::Unsigned(const std::string& name, uint64_t& value) const {
  const SJsonValue* v = Find(name);
  // Only plain digit text qualifies: "-1", "1.5" and "1e3" are refused rather than truncated.
  if (!v || v->eType != ejNumber || v->sText.empty() || v->sText.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  const unsigned long long parsed = std::strtoull(v->sText.c_str(), nullptr, 10);
  // strtoull reports values above 18446744073709551615 through ERANGE; such values are refused
  // rather than clamped.
  if (errno == ERANGE) return false;
  value = parsed;
  return true;
}

bool SJsonValue::Signed(const std::string& name, int64_t& value) const {
  const SJsonValue* v = Find(name);
  if (!v || v->eType != ejNumber) return false;
  const std::string digits = v->sText[0] == '-' ? v->sText.substr(1) : v->sText;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  // The whole text, minus sign included, is converted. Values outside the int64_t range set ERANGE
  // and are refused.
  const long long parsed = std::strtoll(v->sText.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  value = parsed;
  return true;
}

bool ParseJson(const std::string& text, SJsonValue& value, std::string& sError) {
  // The parser only appends items and members, so a reused value is cleared first to keep its old
  // contents out of the result.
  value = SJsonValue();
  return CJsonParser(text).Parse(value, sError);
}

