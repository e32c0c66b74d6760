#include "app/tools/manifest.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/recording/indexfile.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "app/tools/damagereport.h"
#include "app/tools/integrity.h"
#include "app/tools/sectionextraction.h"
#include "app/crypto/sha256.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

#include "quillonversion.h"

namespace {

constexpr uint64_t kMinBlockSize = 64 * 1024;
constexpr uint64_t kMaxBlocks = 4096;
constexpr int kMaxJsonDepth = 64;

std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* pszFormat, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(buffer, sizeof(buffer), pszFormat, args);
  va_end(args);
  return buffer;
}

// The block size for per-block digests of a file of `size` bytes: 64 KiB, doubled until
// there are at most 4096 blocks.
uint64_t BlockSizeFor(uint64_t size) {
  uint64_t block = kMinBlockSize;
  while (size / block >= kMaxBlocks) block *= 2;
  return block;
}

bool BlockDigests(const std::u16string& wsPath, uint64_t uiBlockSize, std::vector<std::string>& vDigests,
                  uint64_t& uiSize, std::string& sWhole, SProgress* pProgress = nullptr) {
  vDigests.clear();
  CPlainMediaReader reader(wsPath, {});
  if (!reader.IsOpen() || !reader.Seek(0)) return false;
  CSha256Context whole;
  uiSize = 0;
  for (;;) {
    if (ProgressCancelled(pProgress)) return false;
    const std::string block = reader.Read(uiBlockSize);
    ProgressAdd(pProgress, int64_t(block.size()));
    if (block.empty()) break;
    whole.Input(block.data(), block.size());
    vDigests.push_back(Sha256Hex(block));
    uiSize += block.size();
    if (block.size() < uiBlockSize) break;
  }
  sWhole = HexText(whole.Result());
  return true;
}

std::string ClockText(const std::u16string& wsStartingTime, uint64_t uiOffsetUs) {
  SDateTime start;
  if (!ParseDateTime(wsStartingTime, start)) return {};
  const SDateTime t = UnixSecondsToDateTime(DateTimeToUnixSeconds(start) + int64_t(uiOffsetUs / 1000000));
  return FormatDateTimeUTF8(t) + Format(".%03u", unsigned(uiOffsetUs % 1000000 / 1000));
}

std::string UtcNowText() {
  const time_t now = time(nullptr);
  struct tm tmUtc;
  gmtime_r(&now, &tmUtc);
  char buffer[32];
  strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &tmUtc);
  return buffer;
}

// The time of record `frame` from the start: its time stamp, or frames / frame rate for the
// legacy index, which has none.
uint64_t RecordTimeUs(const SIndexRecord& record, int64_t iFrame, uint32_t uiVersion, int32_t iFrameRate) {
  if (uiVersion > 0) return record.uiTimestamp;
  return iFrameRate > 0 ? uint64_t(iFrame) * 1000000 / uint64_t(iFrameRate) : 0;
}

std::string Bool(bool b) { return b ? "true" : "false"; }

// ---- JSON reading ----

class CJsonParser {
 public:
  explicit CJsonParser(const std::string& text) : m_text(text) {}
  bool Parse(SJsonValue& value, std::string& sError) {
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
  bool Literal(const char* word) {
    const size_t n = std::char_traits<char>::length(word);
    if (m_text.compare(m_pos, n, word) != 0) return false;
    m_pos += n;
    return true;
  }
  bool Value(SJsonValue& v, int depth) {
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
    if (Literal("null")) return true;
    return Number(v);
  }
  bool Number(SJsonValue& v) {
    const size_t start = m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
    while (m_pos < m_text.size() && (std::isdigit(uint8_t(m_text[m_pos])) || m_text[m_pos] == '.' ||
                                     m_text[m_pos] == 'e' || m_text[m_pos] == 'E' || m_text[m_pos] == '+' ||
                                     m_text[m_pos] == '-'))
      ++m_pos;
    if (m_pos == start || !std::isdigit(uint8_t(m_text[m_pos - 1]))) return false;
    v.eType = SJsonValue::ejNumber;
    v.sText = m_text.substr(start, m_pos - start);
    return true;
  }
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

  const std::string& m_text;
  size_t m_pos = 0;
};

// ---- comparing the source range with the output ----

// Compares the output from uiOutputFrom with the bytes `expected` delivers (chunk by chunk,
// each with the source offset of its first byte; an empty chunk ends). Reports the first
// difference, or a length difference.
void CompareWithOutput(CPlainMediaReader& output, uint64_t uiOutputFrom,
                       const std::function<bool(std::string&, uint64_t&)>& expected, SExportCheck& check,
                       const std::u16string& wsSourcePath) {
  if (!output.Seek(uiOutputFrom)) return;
  std::string chunk;
  uint64_t sourceOffset = 0;
  while (expected(chunk, sourceOffset) && !chunk.empty()) {
    const uint64_t outputOffset = output.Position();
    const std::string got = output.Read(chunk.size());
    const size_t n = std::min(got.size(), chunk.size());
    size_t i = 0;
    while (i < n && got[i] == chunk[i]) ++i;
    if (i < n) {
      // Name the source frame that holds the differing byte, when the index tells.
      std::string frameText;
      CRecordingState state;
      SFrameIndexFile index;
      std::string problem;
      if (SetRecordingPath(state, wsSourcePath) && ReadFrameIndexFile(state, index, problem)) {
        for (size_t k = index.vRecords.size(); k-- > 0;)
          if (index.vRecords[k].uiOffset <= sourceOffset + i && index.vRecords[k].iType != irtEnd) {
            frameText = Format(", in frame %zu", k);
            break;
          }
      }
      check.vProblems.push_back(Format("output byte %" PRIu64 " differs from source byte %" PRIu64 "%s",
                                       outputOffset + i, sourceOffset + i, frameText.c_str()));
      return;
    }
    if (got.size() < chunk.size()) {
      check.vProblems.push_back(Format("the output ends at byte %" PRIu64 ", before the source range does (source byte %" PRIu64 ")",
                                       outputOffset + got.size(), sourceOffset + got.size()));
      return;
    }
  }
  if (output.Next() >= 0)
    check.vProblems.push_back(Format("the output has bytes after the end of the source range (from output byte %" PRIu64 ")",
                                     output.Position() - 1));
  else
    check.bSourceMatches = true;
}

// H.264 NAL units of a plain byte stream, one by one (the unit without its start code and
// without trailing zero bytes).
class CNalWalker {
 public:
  explicit CNalWalker(CPlainMediaReader& reader) : m_reader(reader) {}
  bool Next(std::string& unit, uint64_t& uiOffset) {
    // Find the start of a unit.
    if (!m_bInUnit) {
      int zeros = 0;
      for (int b; (b = m_reader.Next()) >= 0;) {
        if (b == 1 && zeros >= 2) {
          m_bInUnit = true;
          break;
        }
        zeros = b == 0 ? zeros + 1 : 0;
      }
      if (!m_bInUnit) return false;
    }
    uiOffset = m_reader.Position();
    unit.clear();
    int zeros = 0;
    for (int b; (b = m_reader.Next()) >= 0;) {
      if (b == 1 && zeros >= 2) {
        unit.resize(unit.size() - size_t(zeros));
        Trim(unit);
        return true;  // m_bInUnit stays: the next unit starts here
      }
      unit += char(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    m_bInUnit = false;
    Trim(unit);
    return !unit.empty();
  }
  static void Trim(std::string& unit) {
    while (!unit.empty() && unit.back() == 0) unit.pop_back();
  }

 private:
  CPlainMediaReader& m_reader;
  bool m_bInUnit = false;
};

// Every NAL unit the FLV output carries must appear in the source, in the same order.
void CompareFlvFromH264(CPlainMediaReader& output, CPlainMediaReader& source, SExportCheck& check) {
  if (!output.Seek(13) || !source.Seek(0)) return;
  CNalWalker walker(source);
  std::string sourceUnit;
  uint64_t sourceOffset = 0, lastMatch = 0;
  size_t tagNumber = 0;
  for (;;) {
    const uint64_t tagOffset = output.Position();
    const std::string header = output.Read(11);
    if (header.size() < 11) break;
    const uint8_t* h = reinterpret_cast<const uint8_t*>(header.data());
    const uint32_t size = (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
    const std::string data = output.Read(size);
    output.Read(4);
    if (data.size() < size) {
      check.vProblems.push_back(Format("output tag %zu at byte %" PRIu64 " is cut short", tagNumber, tagOffset));
      return;
    }
    ++tagNumber;
    if ((h[0] & 0x1F) != 9 || size < 5 || uint8_t(data[1]) != 1) continue;  // only NAL unit tags
    for (size_t pos = 5; pos + 4 <= data.size();) {
      const uint32_t length = (uint32_t(uint8_t(data[pos])) << 24) | (uint32_t(uint8_t(data[pos + 1])) << 16) |
                              (uint32_t(uint8_t(data[pos + 2])) << 8) | uint8_t(data[pos + 3]);
      pos += 4;
      if (length > data.size() - pos) {
        check.vProblems.push_back(
            Format("output tag %zu at byte %" PRIu64 " holds a NAL unit longer than the tag", tagNumber - 1, tagOffset));
        return;
      }
      std::string unit = data.substr(pos, length);
      CNalWalker::Trim(unit);
      const uint64_t unitOutputOffset = tagOffset + 11 + pos;
      pos += length;
      bool found = false;
      while (walker.Next(sourceUnit, sourceOffset)) {
        if (sourceUnit == unit) {
          found = true;
          lastMatch = sourceOffset;
          break;
        }
      }
      if (!found) {
        check.vProblems.push_back(Format("output tag %zu (NAL unit at output byte %" PRIu64
                                         ") does not match the source after source byte %" PRIu64,
                                         tagNumber - 1, unitOutputOffset, lastMatch));
        return;
      }
    }
  }
  check.bSourceMatches = true;
}

}  // namespace

// ---- SJsonValue ----

const SJsonValue* SJsonValue::Find(const std::string& name) const {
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
  if (!v || v->eType != ejNumber || v->sText.empty() || v->sText.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  const unsigned long long parsed = std::strtoull(v->sText.c_str(), nullptr, 10);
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
  const long long parsed = std::strtoll(v->sText.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  value = parsed;
  return true;
}

bool ParseJson(const std::string& text, SJsonValue& value, std::string& sError) {
  value = SJsonValue();
  return CJsonParser(text).Parse(value, sError);
}

// ---- facts ----

bool SectionExportFacts(const CRecordingState& state, const SSectionSource& source, int32_t iStartFrame,
                        int32_t iEndFrame, SExportFacts& facts, std::string& sError) {
  facts = SExportFacts();
  facts.sOperation = "section";
  facts.wsSourcePath = source.wsMediaPath;
  facts.sMediaType = source.sMediaType;
  facts.bScrambled = state.m_bEncryptionEnabled;
  facts.bUnscrambled = !source.sKey.empty();
  facts.iFirstFrame = iStartFrame;
  facts.iEndFrame = iEndFrame;
  facts.sLayout = source.sMediaType == "flv" ? kLayoutHeaderFlvTags : kLayoutHeaderBytes;
  facts.header = source.header;
  CFileAccess index;
  SIndexRecord start, end;
  bool trailingEnd = false;
  if (!index.Open(source.wsIndexPath, efomRead, true) ||
      !index.SetPosition(int64_t(IndexRecordPosition(source.uiIndexVersion, iStartFrame))) ||
      !ReadIndexRecord(index, source.uiIndexVersion, start) ||
      !ReadSectionEndRecord(index, source.uiIndexVersion, source.iFrameCount, iEndFrame,
                            GetFileSizeByPath(source.wsMediaPath), end, trailingEnd)) {
    sError = "the frame index cannot be read at the section's marks";
    return false;
  }
  facts.uiFirstByte = start.uiOffset;
  facts.uiEndByte = end.uiOffset;
  const int32_t frameRate = state.m_iFrameRate.load();
  facts.uiStartUs = RecordTimeUs(start, iStartFrame, source.uiIndexVersion, frameRate);
  facts.uiEndUs = RecordTimeUs(end, iEndFrame, source.uiIndexVersion, frameRate);
  facts.sStartClock = ClockText(state.m_wsStartingTime, facts.uiStartUs);
  facts.sEndClock = ClockText(state.m_wsStartingTime, facts.uiEndUs);
  return true;
}

bool FlvExportFacts(const CRecordingState& state, SExportFacts& facts, std::string& sError) {
  facts = SExportFacts();
  facts.sOperation = "flv-export";
  facts.wsSourcePath = state.m_wsFullPath;
  facts.sMediaType = state.m_sMediaType;
  facts.bScrambled = state.m_bEncryptionEnabled;
  facts.bUnscrambled = state.ScramblingInEffect();
  facts.sLayout = kLayoutFlvFromH264;
  if (!FileExists(state.m_wsFullPath)) {
    sError = "the source media cannot be read";
    return false;
  }
  facts.uiEndByte = GetFileSizeByPath(state.m_wsFullPath);
  SFrameIndexFile index;
  std::string problem;
  if (ReadFrameIndexFile(state, index, problem) && !index.vRecords.empty()) {
    facts.iEndFrame = int64_t(index.vRecords.size());
    const SIndexRecord& last = index.vRecords.back();
    facts.uiEndUs = RecordTimeUs(last, facts.iEndFrame - 1, index.uiVersion, state.m_iFrameRate.load());
  }
  facts.sStartClock = ClockText(state.m_wsStartingTime, 0);
  facts.sEndClock = ClockText(state.m_wsStartingTime, facts.uiEndUs);
  return true;
}

std::u16string ManifestPathFor(const std::u16string& wsOutputPath) { return wsOutputPath + u".manifest.json"; }

bool WriteExportManifest(const SExportFacts& facts, const std::u16string& wsOutputPath, const char* pszTool,
                         std::string& sError, SProgress* pProgress) {
  CExVarsFrame frame("MN::WEM");
  ProgressExpect(pProgress, int64_t(GetFileSizeByPath(facts.wsSourcePath) + GetFileSizeByPath(wsOutputPath)));
  SMediaDigests source;
  if (!DigestMediaBytes(facts.wsSourcePath, {}, source, nullptr, pProgress)) {
    sError = ProgressCancelled(pProgress) ? "cancelled" : "the source media cannot be read";
    return false;
  }
  uint64_t outputSize = 0;
  std::string outputSha;
  std::vector<std::string> blocks;
  const uint64_t blockSize = BlockSizeFor(GetFileSizeByPath(wsOutputPath));
  if (!BlockDigests(wsOutputPath, blockSize, blocks, outputSize, outputSha, pProgress)) {
    sError = ProgressCancelled(pProgress) ? "cancelled" : "the output cannot be read";
    return false;
  }
  std::error_code ec;
  const std::string sourcePath = WideToUTF8(facts.wsSourcePath);
  const std::string absoluteSource = std::filesystem::absolute(sourcePath, ec).lexically_normal().string();
  const std::string outputPath = WideToUTF8(wsOutputPath);

  std::string j = "{\n";
  j += "  \"manifest\": \"Quillon export provenance\",\n  \"manifest_version\": 1,\n";
  j += "  \"operation\": " + JsonString(facts.sOperation) + ",\n";
  j += "  \"tool\": " + JsonString(pszTool ? pszTool : "Quillon") + ",\n";
  j += "  \"tool_version\": " + JsonString(kQuillonVersionText) + ",\n";
  j += "  \"exported_at\": " + JsonString(UtcNowText()) + ",\n";
  j += "  \"source\": {\n";
  j += "    \"path\": " + JsonString(ec ? sourcePath : absoluteSource) + ",\n";
  j += "    \"size\": " + std::to_string(source.uiSize) + ",\n";
  j += "    \"sha256\": " + JsonString(source.sSha256) + ",\n";
  j += "    \"sha256_of\": \"stored bytes\",\n";
  j += "    \"media_type\": " + JsonString(facts.sMediaType) + ",\n";
  j += "    \"scrambled\": " + Bool(facts.bScrambled) + ",\n";
  j += "    \"unscrambled_for_export\": " + Bool(facts.bUnscrambled) + "\n  },\n";
  j += "  \"frames\": {\"first\": " + std::to_string(facts.iFirstFrame) + ", \"end\": " + std::to_string(facts.iEndFrame) +
       ", \"count\": " + std::to_string(facts.iEndFrame - facts.iFirstFrame) + "},\n";
  if (!facts.sPicturesJson.empty()) j += "  \"pictures\": " + facts.sPicturesJson + ",\n";
  j += "  \"bytes\": {\"first\": " + std::to_string(facts.uiFirstByte) + ", \"end\": " + std::to_string(facts.uiEndByte) +
       "},\n";
  j += "  \"clock_time\": {\"start\": " + JsonString(facts.sStartClock) + ", \"end\": " + JsonString(facts.sEndClock) +
       ", \"start_us\": " + std::to_string(facts.uiStartUs) + ", \"end_us\": " + std::to_string(facts.uiEndUs) + "},\n";
  j += "  \"output\": {\n";
  j += "    \"path\": " + JsonString(outputPath) + ",\n";
  j += "    \"size\": " + std::to_string(outputSize) + ",\n";
  j += "    \"sha256\": " + JsonString(outputSha) + ",\n";
  j += "    \"layout\": " + JsonString(facts.sLayout) + ",\n";
  j += "    \"header_bytes\": " + std::to_string(facts.header.size()) + ",\n";
  j += "    \"block_size\": " + std::to_string(blockSize) + ",\n";
  j += "    \"block_sha256\": [";
  for (size_t i = 0; i < blocks.size(); ++i) j += (i ? ", " : "") + JsonString(blocks[i]);
  j += "]\n  },\n";
  j += "  \"digest_note\": " + JsonString(kDigestNote) + "\n}\n";

  // A manifest is replaced only by a whole new one.
  if (!ReplaceFileContent(ManifestPathFor(wsOutputPath), j.data(), uint32_t(j.size()))) {
    sError = "the manifest " + WideToUTF8(ManifestPathFor(wsOutputPath)) + " cannot be written";
    return false;
  }
  return true;
}

bool WriteSectionManifest(const CRecordingState& state, const SSectionSource& source, int32_t iStartFrame,
                          int32_t iEndFrame, const std::u16string& wsOutputPath, const char* pszTool,
                          std::string& sError, SProgress* pProgress) {
  SExportFacts facts;
  return SectionExportFacts(state, source, iStartFrame, iEndFrame, facts, sError) &&
         WriteExportManifest(facts, wsOutputPath, pszTool, sError, pProgress);
}

bool WriteFlvExportManifest(const CRecordingState& state, const std::u16string& wsOutputPath, const char* pszTool,
                            std::string& sError, SProgress* pProgress) {
  SExportFacts facts;
  return FlvExportFacts(state, facts, sError) && WriteExportManifest(facts, wsOutputPath, pszTool, sError, pProgress);
}

// ---- checking ----

SExportCheck CheckExport(const std::u16string& wsOutputPath, const std::u16string& wsKeyText,
                         const std::u16string& wsSourcePath) {
  CExVarsFrame frame("MN::CE");
  SExportCheck check;
  std::u16string manifestText;
  std::string text;
  {
    CPlainMediaReader reader(ManifestPathFor(wsOutputPath), {});
    if (!reader.IsOpen()) {
      check.vProblems.push_back("the manifest " + WideToUTF8(ManifestPathFor(wsOutputPath)) + " is missing");
      return check;
    }
    reader.Seek(0);
    text = reader.Read(16u * 1024 * 1024);
  }
  SJsonValue manifest;
  std::string error;
  if (!ParseJson(text, manifest, error) || manifest.eType != SJsonValue::ejObject) {
    check.vProblems.push_back("the manifest cannot be read: " + (error.empty() ? "not an object" : error));
    return check;
  }
  const SJsonValue* source = manifest.Find("source");
  const SJsonValue* output = manifest.Find("output");
  const SJsonValue* bytes = manifest.Find("bytes");
  uint64_t outputSize = 0, blockSize = 0, headerBytes = 0, firstByte = 0, endByte = 0, sourceSize = 0;
  if (!source || !output || !bytes || !output->Unsigned("size", outputSize) || !output->Unsigned("block_size", blockSize) ||
      blockSize == 0 || !output->Unsigned("header_bytes", headerBytes) || !bytes->Unsigned("first", firstByte) ||
      !bytes->Unsigned("end", endByte) || !source->Unsigned("size", sourceSize)) {
    check.vProblems.push_back("the manifest lacks one of its fields");
    return check;
  }
  check.bManifestRead = true;

  // The output against the manifest, block by block.
  std::vector<std::string> blocks;
  uint64_t size = 0;
  std::string whole;
  if (!BlockDigests(wsOutputPath, blockSize, blocks, size, whole)) {
    check.vProblems.push_back("the output " + WideToUTF8(wsOutputPath) + " cannot be read");
    return check;
  }
  check.bOutputMatches = whole == output->String("sha256") && size == outputSize;
  if (!check.bOutputMatches) {
    if (size != outputSize)
      check.vProblems.push_back(Format("the output has %" PRIu64 " bytes, the manifest says %" PRIu64, size, outputSize));
    const SJsonValue* listed = output->Find("block_sha256");
    const size_t listedCount = listed ? listed->vItems.size() : 0;
    for (size_t i = 0; i < std::max(blocks.size(), listedCount); ++i) {
      const bool same = i < blocks.size() && i < listedCount && listed->vItems[i].sText == blocks[i];
      if (!same)
        check.vProblems.push_back(Format("output bytes %" PRIu64 "-%" PRIu64 " differ from the exported file (block %zu)",
                                         i * blockSize, std::min((i + 1) * blockSize, std::max(size, outputSize)) - 1, i));
    }
    if (check.bOutputMatches == false && size == outputSize && blocks.size() == listedCount &&
        check.vProblems.empty())
      check.vProblems.push_back("the output's SHA-256 differs from the manifest");
  }

  // The source range against the output.
  const std::u16string sourcePath = wsSourcePath.empty() ? UTF8ToWide(source->String("path")) : wsSourcePath;
  if (!FileExists(sourcePath)) {
    check.vNotes.push_back("the source " + WideToUTF8(sourcePath) + " is not at hand: only the output was checked");
    return check;
  }
  SMediaDigests sourceDigests;
  if (!DigestMediaBytes(sourcePath, {}, sourceDigests)) {
    check.vNotes.push_back("the source " + WideToUTF8(sourcePath) + " cannot be read: only the output was checked");
    return check;
  }
  if (sourceDigests.sSha256 != source->String("sha256"))
    check.vNotes.push_back("the source media's SHA-256 differs from the manifest: it was changed after the export");
  const SJsonValue* unscrambled = source->Find("unscrambled_for_export");
  std::string key;
  if (unscrambled && unscrambled->bValue) {
    if (wsKeyText.empty()) {
      check.vNotes.push_back("the source was unscrambled for the export: give its key to compare the source range");
      return check;
    }
    key = WideToUTF8(wsKeyText);
  }
  check.bSourceChecked = true;
  check.wsSourcePath = sourcePath;
  CPlainMediaReader sourceReader(sourcePath, key);
  CPlainMediaReader outputReader(wsOutputPath, {});
  const std::string layout = output->String("layout");
  check.sLayout = layout;
  if (layout == kLayoutHeaderBytes) {
    if (!sourceReader.Seek(firstByte)) return check;
    uint64_t position = firstByte;
    CompareWithOutput(outputReader, headerBytes,
                      [&](std::string& chunk, uint64_t& offset) {
                        offset = position;
                        chunk = position < endByte ? sourceReader.Read(std::min<uint64_t>(endByte - position, 65536))
                                                   : std::string();
                        position += chunk.size();
                        return true;
                      },
                      check, sourcePath);
  } else if (layout == kLayoutHeaderFlvTags) {
    if (!sourceReader.Seek(firstByte)) return check;
    bool first = true;
    uint32_t base = 0;
    CompareWithOutput(outputReader, headerBytes,
                      [&](std::string& chunk, uint64_t& offset) {
                        offset = sourceReader.Position();
                        chunk.clear();
                        if (offset + 11 > endByte) return true;
                        chunk = sourceReader.Read(11);
                        if (chunk.size() < 11) return true;
                        uint8_t* tag = reinterpret_cast<uint8_t*>(chunk.data());
                        const uint32_t dataSize = (uint32_t(tag[1]) << 16) | (uint32_t(tag[2]) << 8) | tag[3];
                        const uint32_t ts = (uint32_t(tag[7]) << 24) | (uint32_t(tag[4]) << 16) |
                                            (uint32_t(tag[5]) << 8) | tag[6];
                        if (first) base = ts, first = false;
                        const uint32_t rebased = ts >= base ? ts - base : 0;
                        tag[4] = uint8_t(rebased >> 16);
                        tag[5] = uint8_t(rebased >> 8);
                        tag[6] = uint8_t(rebased);
                        tag[7] = uint8_t(rebased >> 24);
                        chunk += sourceReader.Read(size_t(dataSize) + 4);
                        return true;
                      },
                      check, sourcePath);
  } else if (layout == kLayoutFlvFromH264) {
    CompareFlvFromH264(outputReader, sourceReader, check);
  } else if (layout == kLayoutMp4Remux) {
    // A remux into another container: its bytes are not the source's bytes; the pictures
    // are compared by decoding both (quillon-tool picture-hashes, ffmpeg's framemd5).
    check.bSourceChecked = false;
    check.vNotes.push_back("MP4 remux: the source's bytes are not compared; compare the decoded pictures");
  } else {
    check.bSourceChecked = false;
    check.vNotes.push_back("unknown output layout \"" + layout + "\": the source range was not compared");
  }
  return check;
}

std::string FormatExportCheck(const SExportCheck& check, const std::string& sOutputPath) {
  std::string t = "Export check of " + sOutputPath + "\n";
  if (check.bManifestRead) {
    t += std::string("output against its manifest: ") + (check.bOutputMatches ? "matches" : "DIFFERS") + "\n";
    if (check.bSourceChecked)
      t += std::string("source range against the output: ") + (check.bSourceMatches ? "matches" : "DIFFERS") + "\n";
    if (check.bPicturesChecked) t += "pictures: " + check.sPictures + "\n";
  }
  for (const std::string& p : check.vProblems) t += "  " + p + "\n";
  for (const std::string& n : check.vNotes) t += "note: " + n + "\n";
  t += check.Passed() ? "export checks out\n" : "export does NOT check out\n";
  return t;
}
