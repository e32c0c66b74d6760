/*
 * Records where an exported file came from, and later checks the export against that record.
 * SectionExportFacts or FlvExportFacts gather frames, byte range, clock times and layout from the
 * recording state and frame index. WriteExportManifest then digests the stored source bytes and
 * the output in fixed blocks, and writes these together with the facts as a JSON manifest beside
 * the output. CheckExport reads the manifest back and recomputes the output's block digests. When
 * the source is at hand, it compares the source range with the output in the way the layout names:
 * raw bytes, rebased FLV tags, or H.264 units carried in FLV tags.
 */
#include "app/tools/manifest.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>

#include "app/recording/flvtags.h"
#include "app/recording/h264units.h"
#include "app/recording/indexfile.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "app/tools/damagereport.h"
#include "app/tools/integrity.h"
#include "app/tools/json.h"
#include "app/tools/sectionextraction.h"
#include "app/crypto/sha256.h"
#include "foundation/fileaccess.h"
#include "foundation/format.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

#include "quillonversion.h"

namespace {

constexpr uint64_t kMinBlockSize = 64 * 1024;
constexpr uint64_t kMaxBlocks = 4096;

// The block size for per-block digests of a file of `size` bytes: 64 KiB, doubled until
// there are at most 4096 blocks.
uint64_t BlockSizeFor(uint64_t size) {
  // Keeps the digest list short for big files. For example, 1 GiB starts at 16384 blocks of 64 KiB
  // and doubles to 512 KiB, which gives 2048 blocks. The loop stops once size / block is below
  // 4096, so the rounded-up block count is at most 4096; an empty file gets 64 KiB.
  uint64_t block = kMinBlockSize;
  while (size / block >= kMaxBlocks) block *= 2;
  return block;
}

// Makes one pass over the stored bytes (no key) and yields the size, the SHA-256 of each block in
// order, and the SHA-256 of the whole file. Cancellation is checked before each block, and the
// bytes read are counted into pProgress.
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
    // An empty read marks the end of the file. It is what stops the loop when the size is a whole
    // number of blocks, and it leaves an empty file with no block digests.
    if (block.empty()) break;
    whole.Input(block.data(), block.size());
    vDigests.push_back(Sha256Hex(block));
    uiSize += block.size();
    // A short block can only be the last one.
    if (block.size() < uiBlockSize) break;
  }
  sWhole = HexText(whole.Result());
  return true;
}

// Gives the wall-clock text of an offset from the recording's start: whole seconds are added to
// the parsed start time and milliseconds are appended. For example, 2,345,678 us gives the start
// plus 2 s, followed by ".345". The result is empty when the start time cannot be parsed.
std::string ClockText(const std::u16string& wsStartingTime, uint64_t uiOffsetUs) {
  SDateTime start;
  if (!ParseDateTime(wsStartingTime, start)) return {};
  const SDateTime t = UnixSecondsToDateTime(DateTimeToUnixSeconds(start) + int64_t(uiOffsetUs / 1000000));
  return FormatDateTimeUTF8(t) + Format(".%03u", unsigned(uiOffsetUs % 1000000 / 1000));
}

// Returns the current time in UTC as ISO 8601 text to the second, with a Z suffix.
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
  // Index version 0 stores no time stamps, so the time is derived: frame 250 at 25 fps gives
  // 10,000,000 us. A rate of zero or less gives 0.
  if (uiVersion > 0) return record.uiTimestamp;
  return iFrameRate > 0 ? uint64_t(iFrame) * 1000000 / uint64_t(iFrameRate) : 0;
}

std::string Bool(bool b) { return b ? "true" : "false"; }

// ---- comparing the source range with the output ----

// Compares the output from uiOutputFrom with the bytes `expected` delivers (chunk by chunk,
// each with the source offset of its first byte; an empty chunk ends). Reports the first
// difference, or a length difference.
void CompareWithOutput(CPlainMediaReader& output, uint64_t uiOutputFrom,
                       const std::function<bool(std::string&, uint64_t&)>& expected, SExportCheck& check,
                       const std::u16string& wsSourcePath) {
  // A failed seek leaves bSourceMatches false without adding a problem.
  if (!output.Seek(uiOutputFrom)) return;
  std::string chunk;
  uint64_t sourceOffset = 0;
  // The callback hands over each source chunk with its source offset. An empty chunk, or a false
  // result, ends the range; the first difference or shortfall ends the comparison.
  while (expected(chunk, sourceOffset) && !chunk.empty()) {
    // The output offset is taken before the read, so reported positions point at this chunk's
    // bytes.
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
      // The frame index is read only once a difference has been found. Searching back from the
      // last record, the first non-end record starting at or before the differing source byte
      // names the frame.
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
  // Once the source range is exhausted, any further output byte is a problem. Next has already
  // moved past that byte, hence the minus one.
  if (output.Next() >= 0)
    check.vProblems.push_back(Format("the output has bytes after the end of the source range (from output byte %" PRIu64 ")",
                                     output.Position() - 1));
  else
    check.bSourceMatches = true;
}

// A unit's trailing zero bytes belong to no unit (they pad the stream or begin a start code).
void TrimTrailingZeros(std::string& unit) {
  while (!unit.empty() && unit.back() == 0) unit.pop_back();
}

// The source's H.264 units one by one, found by the shared start-code walker: each unit's
// bytes without its start code and without trailing zero bytes, and the offset of its first
// byte. The bytes read are kept from the unit handed out last on, so each is read once.
class CSourceUnits {
 public:
  // An empty key reads the source as stored.
  CSourceUnits(const std::u16string& wsPath, const std::string& sKey) : m_reader(wsPath, sKey) {}

  // A unit ends where the next start code begins, so at least two starts are gathered before one
  // is handed out, unless the data has ended. For example, a 4-byte start code at 0 and the next
  // one at 100 give the unit at offset 4, with bytes 4 to 99 and trailing zeros trimmed.
  bool Next(std::string& unit, uint64_t& uiOffset) {
    while (m_starts.size() < 2 && !m_bEnded) Pull();
    if (m_starts.empty()) return false;
    const SStart begin = m_starts.front();
    m_starts.pop_front();
    const uint64_t end = m_starts.empty() ? m_uiEndOfData : m_starts.front().uiStartCode;
    uiOffset = begin.uiPayload;
    unit.clear();
    // m_bytes holds the source from m_uiBytesStart on, so file offsets are shifted by that start.
    // A start code with nothing after it gives an empty unit.
    if (end > uiOffset) unit = m_bytes.substr(size_t(uiOffset - m_uiBytesStart), size_t(end - uiOffset));
    TrimTrailingZeros(unit);
    // Bytes before the next start code are no longer needed.
    Forget(end);
    return true;
  }

 private:
  struct SStart {
    uint64_t uiStartCode;  // offset of the start code's first zero
    uint64_t uiPayload;    // offset of the unit's header byte
  };

  void Pull() {
    auto onUnit = [this](const h264::CUnitWalker::SUnit& u) {
      // The payload starts after the three- or four-byte start code.
      m_starts.push_back({u.uiStartCodeOffset, u.uiStartCodeOffset + (u.bFourByteStartCode ? 4 : 3)});
      return true;
    };
    // A reader that failed to open behaves like an empty file, so Next finds no units.
    const std::string piece = m_reader.IsOpen() ? m_reader.Read(65536) : std::string();
    if (piece.empty()) {
      // At the end the walker is finished so that any start code still pending is reported; its
      // position marks where the last unit ends.
      m_walker.Finish(onUnit);
      m_uiEndOfData = m_walker.Position();
      m_bEnded = true;
      return;
    }
    m_bytes += piece;
    m_walker.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), onUnit);
  }

  // The bytes before `upTo` are not needed any more; they go a megabyte at a time.
  void Forget(uint64_t upTo) {
    // Erasing from the front of the buffer after every unit would move the rest each time. Bytes
    // are therefore dropped only once at least 1 MiB can go, or once everything buffered can go.
    if (upTo <= m_uiBytesStart) return;
    const size_t n = size_t(std::min<uint64_t>(upTo - m_uiBytesStart, m_bytes.size()));
    if (n < (1u << 20) && n < m_bytes.size()) return;
    m_bytes.erase(0, n);
    m_uiBytesStart += n;
  }

  CPlainMediaReader m_reader;
  h264::CUnitWalker m_walker;
  std::deque<SStart> m_starts;
  std::string m_bytes;          // the source from m_uiBytesStart on, as far as read
  uint64_t m_uiBytesStart = 0;
  uint64_t m_uiEndOfData = 0;
  bool m_bEnded = false;
};

// Every NAL unit the FLV output carries must appear in the source, in the same order.
void CompareFlvFromH264(CPlainMediaReader& output, const std::u16string& wsSourcePath, const std::string& sKey,
                        SExportCheck& check) {
  // Walks the output tag by tag after the FLV file header: each tag's header, then data of the
  // size the header gives, then the trailer, which is read only to step past it. A header cut
  // short ends the walk as the end of the output.
  if (!output.Seek(flv::kFileHeaderSize)) return;
  CSourceUnits walker(wsSourcePath, sKey);
  std::string sourceUnit;
  uint64_t sourceOffset = 0, lastMatch = 0;
  size_t tagNumber = 0;
  for (;;) {
    const uint64_t tagOffset = output.Position();
    const std::string header = output.Read(flv::kTagHeaderSize);
    if (header.size() < flv::kTagHeaderSize) break;
    const uint8_t* h = reinterpret_cast<const uint8_t*>(header.data());
    const uint32_t size = flv::TagDataSize(h);
    const std::string data = output.Read(size);
    output.Read(flv::kTagTrailerSize);
    // tagNumber has not yet been incremented, so the problem names this tag, counting from 0.
    if (data.size() < size) {
      check.vProblems.push_back(Format("output tag %zu at byte %" PRIu64 " is cut short", tagNumber, tagOffset));
      return;
    }
    ++tagNumber;
    // Only video tags of at least 5 data bytes whose data byte 1 equals 1 are compared, and their
    // NAL units begin at data byte 5. All other tags are skipped.
    if (flv::TagType(h) != flv::kVideoTag || size < 5 || uint8_t(data[1]) != 1) continue;  // only NAL unit tags
    // The units follow one another, each prefixed by its length as four big-endian bytes.
    for (size_t pos = 5; pos + 4 <= data.size();) {
      const uint32_t length = flv::ReadU32BE(reinterpret_cast<const uint8_t*>(data.data()) + pos);
      pos += 4;
      if (length > data.size() - pos) {
        check.vProblems.push_back(
            Format("output tag %zu at byte %" PRIu64 " holds a NAL unit longer than the tag", tagNumber - 1, tagOffset));
        return;
      }
      std::string unit = data.substr(pos, length);
      TrimTrailingZeros(unit);
      // 11 is added for the tag header, and pos already points past the length field, so this is
      // the unit's first byte in the output.
      const uint64_t unitOutputOffset = tagOffset + 11 + pos;
      pos += length;
      bool found = false;
      // The source walker only moves forward. Source units may be skipped between matches, but
      // each output unit must be found after the previous match, so the order is checked too. Once
      // the source is exhausted the unit counts as unmatched, and lastMatch gives the source
      // offset after which the search ran.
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
  // Reached only when the output's tags ran out with every unit found.
  check.bSourceMatches = true;
}

}  // namespace

// ---- facts ----

bool SectionExportFacts(const CRecordingState& state, const SSectionSource& source, int32_t iStartFrame,
                        int32_t iEndFrame, SExportFacts& facts, std::string& sError) {
  // Gathers the facts of a section export. The layout follows the media type. The byte range runs
  // from the start frame's index record to the end record that ReadSectionEndRecord finds for
  // iEndFrame, given the media's size. A failure at any of the index steps gives the same error.
  facts = SExportFacts();
  facts.sOperation = "section";
  facts.wsSourcePath = source.wsMediaPath;
  facts.sMediaType = source.sMediaType;
  facts.bScrambled = state.m_bEncryptionEnabled;
  // The source counts as unscrambled whenever a key came with it.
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
  // The frame rate is loaded once, so both ends of the section use the same value.
  const int32_t frameRate = state.m_iFrameRate.load();
  facts.uiStartUs = RecordTimeUs(start, iStartFrame, source.uiIndexVersion, frameRate);
  facts.uiEndUs = RecordTimeUs(end, iEndFrame, source.uiIndexVersion, frameRate);
  facts.sStartClock = ClockText(state.m_wsStartingTime, facts.uiStartUs);
  facts.sEndClock = ClockText(state.m_wsStartingTime, facts.uiEndUs);
  return true;
}

// Gathers the facts of a whole-file FLV export, whose byte range runs from 0 to the file's size.
// Frame count and end time come from the frame index when it can be read and has records;
// otherwise they keep the values the reset gave them.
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
    // The end time is that of the last record, not of one frame past it.
    facts.uiEndUs = RecordTimeUs(last, facts.iEndFrame - 1, index.uiVersion, state.m_iFrameRate.load());
  }
  facts.sStartClock = ClockText(state.m_wsStartingTime, 0);
  facts.sEndClock = ClockText(state.m_wsStartingTime, facts.uiEndUs);
  return true;
}

// For example, out.flv has its manifest at out.flv.manifest.json.
std::u16string ManifestPathFor(const std::u16string& wsOutputPath) { return wsOutputPath + u".manifest.json"; }

bool WriteExportManifest(const SExportFacts& facts, const std::u16string& wsOutputPath, const char* pszTool,
                         std::string& sError, SProgress* pProgress) {
  CExVarsFrame frame("MN::WEM");
  // The source pass and the output pass count into the same progress, so the expected total is
  // their two sizes together.
  ProgressExpect(pProgress, int64_t(GetFileSizeByPath(facts.wsSourcePath) + GetFileSizeByPath(wsOutputPath)));
  SMediaDigests source;
  // The source is digested as stored, whatever its scrambling, which is why the manifest says
  // "stored bytes". A cancelled read is reported separately from an unreadable file.
  if (!DigestMediaBytes(facts.wsSourcePath, {}, source, nullptr, pProgress)) {
    sError = ProgressCancelled(pProgress) ? "cancelled" : "the source media cannot be read";
    return false;
  }
  uint64_t outputSize = 0;
  std::string outputSha;
  std::vector<std::string> blocks;
  // The block size follows the output's current size. It is written to the manifest so that a
  // later check splits the output the same way.
  const uint64_t blockSize = BlockSizeFor(GetFileSizeByPath(wsOutputPath));
  if (!BlockDigests(wsOutputPath, blockSize, blocks, outputSize, outputSha, pProgress)) {
    sError = ProgressCancelled(pProgress) ? "cancelled" : "the output cannot be read";
    return false;
  }
  std::error_code ec;
  const std::string sourcePath = WideToUTF8(facts.wsSourcePath);
  // The absolute, normalised source path is written; if it cannot be formed, the path is written
  // as given.
  const std::string absoluteSource = std::filesystem::absolute(sourcePath, ec).lexically_normal().string();
  const std::string outputPath = WideToUTF8(wsOutputPath);

  // The manifest is assembled by hand in a fixed member order: every text goes through JsonString,
  // and numbers are written in decimal.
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
  // count is end minus first, because the end frame lies outside the range.
  j += "  \"frames\": {\"first\": " + std::to_string(facts.iFirstFrame) + ", \"end\": " + std::to_string(facts.iEndFrame) +
       ", \"count\": " + std::to_string(facts.iEndFrame - facts.iFirstFrame) + "},\n";
  // sPicturesJson is inserted unchanged, so it must already be a JSON value; it is left out when
  // empty.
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
  // The digest note is the last member, so it has no trailing comma.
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
  // The manifest is written only when the facts could be gathered; sError comes from whichever
  // step failed.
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
  // Each stage adds problems or notes and returns early when later stages have nothing to go on;
  // the flags show how far the check got. An unreadable or mismatching part is a problem. A
  // missing source or key only adds a note, and then only the output is checked.
  CExVarsFrame frame("MN::CE");
  SExportCheck check;
  std::u16string manifestText;
  std::string text;
  {
    // The manifest is read through the media reader with no key, so as stored, up to 16 MiB.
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
  // Every number the comparisons need must be present as an unsigned integer. A block size of 0 is
  // refused too, since the output cannot be split into blocks of that size.
  if (!source || !output || !bytes || !output->Unsigned("size", outputSize) || !output->Unsigned("block_size", blockSize) ||
      blockSize == 0 || !output->Unsigned("header_bytes", headerBytes) || !bytes->Unsigned("first", firstByte) ||
      !bytes->Unsigned("end", endByte) || !source->Unsigned("size", sourceSize)) {
    check.vProblems.push_back("the manifest lacks one of its fields");
    return check;
  }
  // From here on FormatExportCheck prints the output verdict.
  check.bManifestRead = true;

  // The output against the manifest, block by block.
  std::vector<std::string> blocks;
  uint64_t size = 0;
  std::string whole;
  // The output is split with the manifest's block size, so its digests line up with the listed
  // ones.
  if (!BlockDigests(wsOutputPath, blockSize, blocks, size, whole)) {
    check.vProblems.push_back("the output " + WideToUTF8(wsOutputPath) + " cannot be read");
    return check;
  }
  // The output matches only when both the whole SHA-256 and the size agree.
  check.bOutputMatches = whole == output->String("sha256") && size == outputSize;
  if (!check.bOutputMatches) {
    if (size != outputSize)
      check.vProblems.push_back(Format("the output has %" PRIu64 " bytes, the manifest says %" PRIu64, size, outputSize));
    const SJsonValue* listed = output->Find("block_sha256");
    const size_t listedCount = listed ? listed->vItems.size() : 0;
    // Every block index up to the longer of the two lists is checked, so extra or missing blocks
    // are reported too. For example, with 65536-byte blocks, block 2 covers bytes 131072-196607;
    // the last range is cut at the larger of the two sizes.
    for (size_t i = 0; i < std::max(blocks.size(), listedCount); ++i) {
      const bool same = i < blocks.size() && i < listedCount && listed->vItems[i].sText == blocks[i];
      if (!same)
        check.vProblems.push_back(Format("output bytes %" PRIu64 "-%" PRIu64 " differ from the exported file (block %zu)",
                                         i * blockSize, std::min((i + 1) * blockSize, std::max(size, outputSize)) - 1, i));
    }
    // When the size and every block agree, only the whole digest can differ, so a general problem
    // is added in that case.
    if (check.bOutputMatches == false && size == outputSize && blocks.size() == listedCount &&
        check.vProblems.empty())
      check.vProblems.push_back("the output's SHA-256 differs from the manifest");
  }

  // The source range against the output.
  const std::u16string sourcePath = wsSourcePath.empty() ? UTF8ToWide(source->String("path")) : wsSourcePath;
  // A source path given by the caller takes precedence over the one in the manifest. A missing or
  // unreadable source is only noted, and the output check stands alone.
  if (!FileExists(sourcePath)) {
    check.vNotes.push_back("the source " + WideToUTF8(sourcePath) + " is not at hand: only the output was checked");
    return check;
  }
  SMediaDigests sourceDigests;
  if (!DigestMediaBytes(sourcePath, {}, sourceDigests)) {
    check.vNotes.push_back("the source " + WideToUTF8(sourcePath) + " cannot be read: only the output was checked");
    return check;
  }
  // The stored-byte digests are compared; a difference is noted, and the range comparison still
  // runs.
  if (sourceDigests.sSha256 != source->String("sha256"))
    check.vNotes.push_back("the source media's SHA-256 differs from the manifest: it was changed after the export");
  const SJsonValue* unscrambled = source->Find("unscrambled_for_export");
  std::string key;
  // An absent or non-boolean member has bValue false, so only a true member asks for a key. The
  // source range must then be unscrambled as it was for the export, and without a key the
  // comparison stops here.
  if (unscrambled && unscrambled->bValue) {
    if (wsKeyText.empty()) {
      check.vNotes.push_back("the source was unscrambled for the export: give its key to compare the source range");
      return check;
    }
    key = WideToUTF8(wsKeyText);
  }
  // bSourceChecked is set before the layout comparisons and cleared again for layouts that compare
  // nothing.
  check.bSourceChecked = true;
  check.wsSourcePath = sourcePath;
  CPlainMediaReader sourceReader(sourcePath, key);
  CPlainMediaReader outputReader(wsOutputPath, {});
  const std::string layout = output->String("layout");
  check.sLayout = layout;
  // In this layout the output holds header_bytes bytes of header, then the source bytes from first
  // to end unchanged. The source is fed in chunks of at most 64 KiB until the end byte.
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
    // In this layout the source's tags from the first byte on, each time stamp rebased by one
    // rebaser for the whole range, must follow the header. Each chunk is one whole tag: the
    // rebased header, its data and its trailer.
    if (!sourceReader.Seek(firstByte)) return check;
    flv::CTimestampRebaser rebaser;
    CompareWithOutput(outputReader, headerBytes,
                      [&](std::string& chunk, uint64_t& offset) {
                        offset = sourceReader.Position();
                        chunk.clear();
                        // Only a tag whose header ends at or before the end byte is compared; a
                        // short header read also ends the range.
                        if (offset + flv::kTagHeaderSize > endByte) return true;
                        chunk = sourceReader.Read(flv::kTagHeaderSize);
                        if (chunk.size() < flv::kTagHeaderSize) return true;
                        uint8_t* tag = reinterpret_cast<uint8_t*>(chunk.data());
                        // The data size is taken from the source header before the header is
                        // rebased.
                        const uint32_t dataSize = flv::TagDataSize(tag);
                        rebaser.Rebase(tag);
                        chunk += sourceReader.Read(size_t(dataSize) + flv::kTagTrailerSize);
                        return true;
                      },
                      check, sourcePath);
  } else if (layout == kLayoutFlvFromH264) {
    // Compared unit by unit, with the key when the source was unscrambled for the export.
    CompareFlvFromH264(outputReader, sourcePath, key, check);
  } else if (layout == kLayoutMp4Remux) {
    // A remux into another container: its bytes are not the source's bytes; the pictures
    // are compared by decoding both (quillon-tool picture-hashes, ffmpeg's framemd5).
    check.bSourceChecked = false;
    check.vNotes.push_back("MP4 remux: the source's bytes are not compared; compare the decoded pictures");
  } else {
    // An unknown layout is only noted.
    check.bSourceChecked = false;
    check.vNotes.push_back("unknown output layout \"" + layout + "\": the source range was not compared");
  }
  return check;
}

// The verdict lines appear only when the manifest was read, and each problem is indented beneath
// them. The notes follow, and the last line gives the overall verdict from Passed().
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
