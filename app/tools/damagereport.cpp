/*
 * Checks a recording's files for damage and collects findings in an SDamageReport.
 * CheckRecordingDamage resolves the file set from the media path and notes missing or unreadable
 * companion files. It reads the frame index the player would use, or builds one in memory by
 * scanning the media, and checks the records against the media size and each other. For H.264 and
 * FLV it looks for parameter sets before the first picture, in the header bytes and then the
 * media. Each finding goes through SDamageReport::Add, and FormatDamageReport turns the report
 * into text.
 */
#include "app/tools/damagereport.h"

#include "app/tools/integrity.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/recording/bufferedreader.h"
#include "app/recording/connection.h"
#include "app/recording/decryption.h"
#include "app/recording/description.h"
#include "app/recording/flvtags.h"
#include "app/recording/h264units.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/indexcache.h"
#include "app/recording/indexfile.h"
#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "foundation/fileaccess.h"
#include "foundation/format.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"

namespace {

constexpr uint64_t kOneSecondUs = 1000000;
// Header files larger than this are not handed to the player (the recording store's limit).
constexpr uint64_t kMaxHeaderSize = 16u * 1024 * 1024;
// The parameter-set search gives up after this many plain bytes without a picture.
constexpr uint64_t kMaxParameterSetSearch = 64u * 1024 * 1024;

std::string U8(const std::u16string& ws) { return WideToUTF8(ws); }

bool ReadWholeFile(const std::u16string& wsPath, std::string& sData) {
  CFileAccess file;
  if (!file.Open(wsPath, efomRead, true)) return false;
  const uint64_t size = file.GetSize();
  sData.resize(size);
  uint64_t done = 0;
  while (done < size) {
    // Reads in pieces of at most 1 GiB because Read takes a 32-bit count; a read that returns 0
    // stops the loop, and the short result returns false.
    const uint32_t chunk = uint32_t(std::min<uint64_t>(size - done, 1u << 30));
    const uint32_t got = file.Read(sData.data() + done, chunk);
    if (got == 0) break;
    done += got;
  }
  sData.resize(done);
  return done == size;
}

// A file beside the media, or the player's current copy of it in the cache folder.
std::u16string FindCompanion(const CRecordingState& state, const std::u16string& wsSuffix, uint64_t uiMinimumSize) {
  const std::u16string beside = state.m_wsBasePath + wsSuffix;
  // The file beside the media wins; the cached copy is taken only while the cache still matches
  // the media file.
  if (FileExists(beside) && GetFileSizeByPath(beside) >= uiMinimumSize) return beside;
  const std::u16string cached = IndexCachePath(state.m_wsFullPath, wsSuffix);
  if (FileExists(cached) && GetFileSizeByPath(cached) >= uiMinimumSize && IsCacheFileCurrent(cached, state.m_wsFullPath))
    return cached;
  return {};
}

// Runs a scan of the recording store over the media file (plain bytes with the key).
void ScanMedia(const std::u16string& wsMediaPath, const std::string& sKey,
               const std::function<void(CBufferedConnectionReader&)>& scan) {
  CFileAccess media;
  // When the media cannot be opened no scan runs, so the callback is not called and the caller's
  // outputs stay as they were.
  if (media.Open(wsMediaPath, efomRead, true)) ScanMediaFile(media, sKey, scan);
}

// Walks H.264 NAL units (behind 3- or 4-byte start codes) in the header bytes and then the
// media from `uiFrom`, until the first coded picture. Says what was missing before it.
void CheckH264ParameterSets(const std::string& header, CPlainMediaReader& media, uint64_t uiFrom,
                            SDamageReport& report) {
  bool sps = false, pps = false, picture = false;
  uint64_t pictureHeader = 0;  // offset of the first picture's NAL unit header in the walked bytes
  auto onUnit = [&](const h264::CUnitWalker::SUnit& unit) {
    // A unit with no header byte is skipped and the walk goes on.
    if (unit.uiHeadSize == 0) return true;
    const uint8_t type = h264::NalType(unit.pHead[0]);
    if (type == h264::entSequenceParameterSet) sps = true;
    else if (type == h264::entPictureParameterSet) pps = true;
    else if (h264::IsSliceType(type)) picture = true;
    // Set for every unit, but onUnit returns false once a picture is seen, which ends the walk, so
    // the value left is that picture's.
    pictureHeader = unit.uiStartCodeOffset + (unit.bFourByteStartCode ? 4 : 3);
    return !picture;
  };
  // A start code never spans the header and the first frame: each is walked on its own.
  h264::CUnitWalker headerUnits;
  // Finish runs only when Feed did not stop on a picture, to hand over the last unit, which has no
  // following start code to end it.
  if (headerUnits.Feed(reinterpret_cast<const uint8_t*>(header.data()), header.size(), onUnit))
    headerUnits.Finish(onUnit);
  if (picture) {
    // A picture inside the header has only the header before it, so the media is not searched.
    if (!sps || !pps) report.Add(edkMissingParameterSets, "the first picture lies inside the stream header");
    return;
  }
  if (!media.Seek(uiFrom)) return;
  h264::CUnitWalker mediaUnits;
  constexpr uint64_t kPiece = 64 * 1024;
  // The last piece is cut so that the search stops at exactly kMaxParameterSetSearch plain bytes.
  for (uint64_t searched = 0; searched < kMaxParameterSetSearch;) {
    const std::string piece = media.Read(size_t(std::min(kPiece, kMaxParameterSetSearch - searched)));
    if (piece.empty()) break;
    searched += piece.size();
    if (!mediaUnits.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), onUnit)) break;
  }
  // Hands over the last unit of the media walk when the search ran out without a picture.
  if (!picture) mediaUnits.Finish(onUnit);
  if (!picture) {
    report.vNotes.push_back("no H.264 picture found: the parameter sets were not checked");
    return;
  }
  if (!sps || !pps) {
    std::string missing = !sps && !pps ? "sequence and picture parameter sets" : !sps ? "sequence parameter set"
                                                                                    : "picture parameter set";
    // pictureHeader counts from uiFrom, where the media walk began, so the sum is the offset in
    // the media file.
    report.Add(edkMissingParameterSets,
               Format("no %s before the first picture (its NAL unit header at media offset %" PRIu64 ")", missing.c_str(),
                      uiFrom + pictureHeader));
  }
}

// FLV: the AVC sequence header (and the AAC configuration) must come before the first video
// (audio) frame tag. Tags come from the header bytes (after the 13-byte file header) and
// then from the media at uiFrom.
void CheckFlvParameterSets(const std::string& header, CPlainMediaReader& media, uint64_t uiFrom,
                           SDamageReport& report) {
  bool avcConfig = false, aacConfig = false, videoChecked = false, audioChecked = false;
  auto look = [&](uint8_t tagType, const uint8_t* data, uint32_t size, const std::string& where) {
    if (size < 2) return;
    // Codec id 7 in the low nibble is AVC; packet type 0 is its sequence header and 1 a coded
    // frame, and only the first coded frame is checked.
    if (tagType == flv::kVideoTag && (data[0] & 0x0F) == 7) {
      if (data[1] == 0) avcConfig = true;
      else if (data[1] == 1 && !videoChecked) {
        videoChecked = true;
        if (!avcConfig)
          report.Add(edkMissingParameterSets, "no AVC sequence header (parameter sets) before the first video tag (" +
                                                  where + ")");
      }
    } else if (tagType == flv::kAudioTag && (data[0] >> 4) == 10) {
      // For AAC, packet type 0 is the configuration and any other type counts as the first audio
      // frame.
      if (data[1] == 0) aacConfig = true;
      else if (!audioChecked) {
        audioChecked = true;
        if (!aacConfig)
          report.Add(edkMissingParameterSets, "no AAC audio configuration before the first audio tag (" + where + ")");
      }
    }
  };
  // Header tags.
  for (size_t pos = flv::kFileHeaderSize; pos + flv::kTagHeaderSize <= header.size();) {
    const uint8_t* tag = reinterpret_cast<const uint8_t*>(header.data() + pos);
    const uint32_t size = flv::TagDataSize(tag);
    // A tag cut off by the end of the header ends the header walk.
    if (pos + flv::kTagHeaderSize + size > header.size()) break;
    look(flv::TagType(tag), tag + flv::kTagHeaderSize, size, "stream header");
    pos += flv::TagTotalSize(tag);
  }
  if (!media.Seek(uiFrom)) return;
  // Stops once both the first video and first audio frame were checked, or after
  // kMaxParameterSetSearch bytes of tags; without audio it reads on to that limit or the end of
  // the media.
  for (uint64_t searched = 0; searched < kMaxParameterSetSearch && !(videoChecked && audioChecked);) {
    const uint64_t at = media.Position();
    const std::string tagHeader = media.Read(flv::kTagHeaderSize);
    if (tagHeader.size() < flv::kTagHeaderSize) break;
    const uint8_t* tag = reinterpret_cast<const uint8_t*>(tagHeader.data());
    const uint32_t size = flv::TagDataSize(tag);
    // Two data bytes tell codec and packet type, so the rest of the tag is skipped by the seek
    // below.
    const std::string data = media.Read(std::min<uint32_t>(size, 2));
    look(flv::TagType(tag), reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
         Format("media offset %" PRIu64, at));
    // A tag size that cannot be seeked past ends the walk.
    if (!media.Seek(at + flv::TagTotalSize(tag))) break;
    searched += flv::TagTotalSize(tag);
  }
}

// The size of the frame that starts at `offset` as the frame's own header tells it (FLV tag,
// ADTS frame), 0 when the media type has no such header or it cannot be read.
uint64_t OwnFrameSize(const std::string& sMediaType, CPlainMediaReader& media, uint64_t uiOffset) {
  if (!media.Seek(uiOffset)) return 0;
  if (sMediaType == "flv") {
    const std::string h = media.Read(flv::kTagHeaderSize);
    if (h.size() < flv::kTagHeaderSize) return 0;
    return flv::TagTotalSize(reinterpret_cast<const uint8_t*>(h.data()));
  }
  if (sMediaType == "aac") {
    const std::string h = media.Read(7);
    if (h.size() < 7) return 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(h.data());
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return 0;
    // The 13-bit ADTS frame length, header included: 2 bits from byte 3, 8 from byte 4 and 3 from
    // byte 5. Example: bytes 0x01, 0x00, 0x20 give 1<<11 | 0 | 1 = 2049.
    return ((uint64_t(b[3]) & 0x03) << 11) | (uint64_t(b[4]) << 3) | (b[5] >> 5);
  }
  return 0;
}

void CheckRecords(const std::vector<SIndexRecord>& records, uint32_t uiVersion, const std::u16string& wsMediaPath,
                  const std::string& sKey, SDamageReport& report) {
  const uint64_t mediaSize = report.uiMediaSize;
  // Past the end, backwards, time jumps.
  for (size_t i = 0; i < records.size(); ++i) {
    const SIndexRecord& r = records[i];
    const bool endRecord = r.iType == irtEnd;
    // An end record may point exactly at the media's end, any other record must start before it:
    // with 1000 bytes, an end record at 1000 passes and a frame record at 1000 is reported.
    if (endRecord ? r.uiOffset > mediaSize : r.uiOffset >= mediaSize) {
      report.Add(edkRecordPastEnd,
                 Format("index record %zu (%s) points to offset %" PRIu64 ", past the end of the media (%" PRIu64
                        " bytes)",
                        i, endRecord ? "end record" : Format("type %d", r.iType).c_str(), r.uiOffset, mediaSize));
    }
    if (i == 0) continue;
    const SIndexRecord& p = records[i - 1];
    if (r.uiOffset < p.uiOffset)
      report.Add(edkRecordGoesBackwards, Format("index record %zu points to offset %" PRIu64
                                                ", before record %zu (offset %" PRIu64 ")",
                                                i, r.uiOffset, i - 1, p.uiOffset));
    // Version 0 records carry no time stamps, so time jumps are checked only from version 1 on.
    if (uiVersion > 0) {
      const bool forward = r.uiTimestamp >= p.uiTimestamp;
      const uint64_t jump = forward ? r.uiTimestamp - p.uiTimestamp : p.uiTimestamp - r.uiTimestamp;
      // Example: a jump of 1,500,000 us forward is reported as "jumps forward by 1.500 s".
      if (jump >= kOneSecondUs)
        report.Add(edkTimeJump, Format("time stamp jumps %s by %" PRIu64 ".%03" PRIu64
                                       " s between index records %zu and %zu (%" PRIu64 " us to %" PRIu64 " us)",
                                       forward ? "forward" : "back", jump / kOneSecondUs,
                                       (jump % kOneSecondUs) / 1000, i - 1, i, p.uiTimestamp, r.uiTimestamp));
    }
  }

  // The last frame that starts inside the media: where does it end?
  size_t last = records.size();
  // Searches from the back for the last frame record that starts inside the media, skipping end
  // records and records past the end.
  for (size_t i = records.size(); i-- > 0;) {
    if (records[i].iType != irtEnd && records[i].uiOffset < mediaSize) {
      last = i;
      break;
    }
  }
  if (last == records.size()) return;
  const SIndexRecord& r = records[last];
  // The next record tells where the frame ends; without one, the record's size field and
  // the frame's own header (FLV tag, ADTS frame) do.
  uint64_t end = 0;
  std::string why;
  // The next record counts only if it lies after this one; a record going backwards says nothing
  // about this frame's end.
  if (last + 1 < records.size() && records[last + 1].uiOffset > r.uiOffset) {
    end = records[last + 1].uiOffset;
    why = Format("the next index record places its end at %" PRIu64, end);
  } else {
    if (r.uiSize > 0) {
      end = r.uiOffset + r.uiSize;
      why = Format("its index record gives %u bytes", r.uiSize);
    }
    CPlainMediaReader media(wsMediaPath, sKey);
    const uint64_t own = OwnFrameSize(report.sMediaType, media, r.uiOffset);
    // The larger of the record's size and the frame's own header wins, so a frame whose header
    // claims more than its record is measured by the header.
    if (own > 0 && r.uiOffset + own > end) {
      end = r.uiOffset + own;
      why = Format("its own header gives %" PRIu64 " bytes", own);
    }
  }
  // Example: a frame at 900 whose header gives 200 bytes in 1000 bytes of media ends at 1100, 100
  // bytes missing.
  if (end > mediaSize)
    report.Add(edkTruncatedLastFrame,
               Format("the last frame (index record %zu at offset %" PRIu64 ") is cut short: %s, the media ends at %" PRIu64
                      " (%" PRIu64 " bytes missing)",
                      last, r.uiOffset, why.c_str(), mediaSize, end - mediaSize));
}

}  // namespace

const char* DamageKindName(EDamageKind eKind) {
  static const char* const kNames[edkKindCount] = {"missing file",     "unreadable file",    "partial index record",
                                                   "past end",         "goes backwards",     "time jump",
                                                   "truncated frame",  "missing parameter sets"};
  // kNames is indexed by the enum value, so its order must follow EDamageKind's; values out of
  // range give "unknown".
  return eKind >= 0 && eKind < edkKindCount ? kNames[eKind] : "unknown";
}

bool SDamageReport::IsIntact() const {
  // Intact means no kind counted a finding; notes do not count.
  for (int64_t c : counts)
    if (c > 0) return false;
  return true;
}

void SDamageReport::Add(EDamageKind eKind, std::string sText) {
  // Every finding is counted, but only the first kMaxListedPerKind of each kind keep their text;
  // FormatDamageReport gives the rest as a number.
  if (counts[eKind]++ < kMaxListedPerKind) vFindings.push_back({eKind, std::move(sText)});
}

bool ReadFrameIndexFile(const CRecordingState& state, SFrameIndexFile& index, std::string& sProblem) {
  index = SFrameIndexFile();
  sProblem.clear();
  std::u16string path = state.m_wsBasePath + u".index";
  // An empty .index is treated as absent, and a .mif is taken only if it holds at least the 4-byte
  // version and one version-1 record.
  if (!(FileExists(path) && GetFileSizeByPath(path) > 0)) {
    path = FindCompanion(state, u".mif", 4 + kIndexRecordSize[1]);
    if (path.empty()) return false;
  }
  std::string bytes;
  // A file that exists but cannot be read whole is the only case that sets sProblem.
  if (!ReadWholeFile(path, bytes)) {
    sProblem = "frame index " + U8(path) + " cannot be read";
    return false;
  }
  // Only a .mif carries a version; an .index keeps version 0, the legacy layout.
  uint32_t version = 0;
  if (path.ends_with(u".mif")) {
    version = ReadU32LE(reinterpret_cast<const uint8_t*>(bytes.data()));
    if (version == 0 || !IsKnownIndexVersion(version)) return false;  // the player builds a new one
  }
  index.wsPath = path;
  index.uiVersion = version;
  const uint64_t headerSize = IndexHeaderSize(version), recordSize = IndexRecordSize(version);
  // Bytes after the last whole record are counted, not decoded; the caller reports them as a
  // partial record.
  index.uiStrayBytes = (bytes.size() - headerSize) % recordSize;
  index.vRecords.reserve((bytes.size() - headerSize) / recordSize);
  for (uint64_t pos = headerSize; pos + recordSize <= bytes.size(); pos += recordSize)
    index.vRecords.push_back(DecodeIndexRecord(version, reinterpret_cast<const uint8_t*>(bytes.data() + pos)));
  return true;
}

SDamageReport CheckRecordingDamage(const std::u16string& wsMediaPath, const std::u16string& wsKeyText) {
  CExVarsFrame frame("DR::CRD");
  SDamageReport report;
  report.sMediaPath = U8(wsMediaPath);
  CRecordingState state;
  if (!SetRecordingPath(state, wsMediaPath)) {
    report.Add(edkMissingFile, "the path names no media file (Bad File Name)");
    return report;
  }
  report.sMediaType = state.m_sMediaType;
  // The key text is set before the description is loaded and before the key bytes are taken below.
  state.m_key.SetDecryptionKey(wsKeyText);

  // The files of the set.
  if (!FileExists(wsMediaPath)) {
    report.Add(edkMissingFile, "media file " + report.sMediaPath + " is missing or cannot be read");
    return report;
  }
  report.bMediaPresent = true;
  report.uiMediaSize = GetFileSizeByPath(wsMediaPath);
  const std::u16string description = state.m_wsBasePath + u".mfd";
  // A missing description counts as a missing file; one that exists but does not load counts as
  // unreadable.
  if (!FileExists(description)) report.Add(edkMissingFile, "description " + U8(description) + " is missing");
  else if (LoadRecordingDescription(state, state.m_wsBasePath) == eldNotLoaded)
    report.Add(edkUnreadableFile, "description " + U8(description) + " cannot be read");
  const std::u16string signature = state.m_wsBasePath + u".sig";
  if (!FileExists(signature)) report.Add(edkMissingFile, "signature " + U8(signature) + " is missing");
  if (state.m_bEncryptionEnabled && !state.ScramblingInEffect())
    report.vNotes.push_back("the recording is scrambled and no key was given: the frames were read as stored");
  // Without scrambling in effect the key stays empty, and every reader below gets that empty key.
  const std::string key = state.ScramblingInEffect() ? state.m_key.GetBytes() : std::string();

  // The frame index the player would use.
  std::vector<SIndexRecord> records;
  uint32_t version = 0;
  SFrameIndexFile index;
  std::string problem;
  // problem is set only when an index exists but cannot be read; a missing or unknown-version
  // index just leaves haveIndex false.
  const bool haveIndex = ReadFrameIndexFile(state, index, problem);
  if (!problem.empty()) report.Add(edkUnreadableFile, problem);
  if (haveIndex) {
    report.sIndexPath = U8(index.wsPath);
    version = report.uiIndexVersion = index.uiVersion;
    records = std::move(index.vRecords);
    if (index.uiStrayBytes != 0)
      report.Add(edkIndexPartialRecord, Format("the frame index ends inside a record (%" PRIu64
                                               " stray bytes after %zu records)",
                                               index.uiStrayBytes, records.size()));
  } else if (state.m_sMediaType == "h264" || state.m_sMediaType == "flv" || state.m_sMediaType == "aac") {
    report.vNotes.push_back("no frame index: the player builds " + U8(state.m_wsBasePath) +
                            ".mif from the media; the check used that index, made in memory");
    CIndexRecordList list;
    const int32_t frameRate = state.m_iFrameRate.load();
    // The index is built with the scanner for the media type, over the plain bytes of the media.
    ScanMedia(wsMediaPath, key, [&](CBufferedConnectionReader& reader) {
      if (state.m_sMediaType == "h264") ScanH264Frames(reader, frameRate, list);
      else if (state.m_sMediaType == "flv") ScanFlvTags(reader, list);
      else ScanAdtsFrames(reader, list);
    });
    records = std::move(list.m_vRecords);
    // Version 1, so CheckRecords also checks the time stamps of the scanned index.
    version = 1;
    report.uiIndexVersion = 1;
  } else {
    report.Add(edkMissingFile, "frame index " + U8(state.m_wsBasePath) + ".index or .mif is missing");
  }
  report.iRecordCount = int64_t(records.size());
  // Version 0 with an index read from disk means the legacy .index.
  if (version == 0 && haveIndex) report.vNotes.push_back("the legacy frame index has no time stamps");
  CheckRecords(records, version, wsMediaPath, key, report);

  // Parameter sets in the stream the player is fed: header, then frames from the first record.
  const bool scrambledUnreadable = state.m_bEncryptionEnabled && key.empty();
  if ((state.m_sMediaType == "h264" || state.m_sMediaType == "flv") && !scrambledUnreadable) {
    std::string header;
    const std::u16string headerPath = FindCompanion(state, u".header", 1);
    bool headerHanded = false;
    // A header file above kMaxHeaderSize is passed over like a missing one.
    if (!headerPath.empty() && GetFileSizeByPath(headerPath) <= kMaxHeaderSize) headerHanded = ReadWholeFile(headerPath, header);
    if (!headerHanded) {
      header.clear();
      // Without a usable header file, the stream header is looked for by scanning the media.
      ScanMedia(wsMediaPath, key, [&](CBufferedConnectionReader& reader) {
        headerHanded = state.m_sMediaType == "h264" ? ScanH264StreamHeader(reader, header)
                                                    : ScanFlvStreamHeader(reader, header);
      });
      if (!headerHanded) header.clear();
    }
    // The parameter-set walk starts where the first indexed frame starts, or at 0 with no records.
    const uint64_t first = records.empty() ? 0 : records.front().uiOffset;
    CPlainMediaReader media(wsMediaPath, key);
    // Last resort: the media bytes before the first record serve as the header, when there are
    // some and they are at most kMaxHeaderSize.
    if (!headerHanded && first > 0 && first <= kMaxHeaderSize && media.Seek(0)) header = media.Read(first);
    if (state.m_sMediaType == "h264") CheckH264ParameterSets(header, media, first, report);
    else CheckFlvParameterSets(header, media, first, report);
  } else if (scrambledUnreadable && (state.m_sMediaType == "h264" || state.m_sMediaType == "flv")) {
    report.vNotes.push_back("parameter sets not checked: the recording is scrambled and no key was given");
  }
  return report;
}

std::string FormatDamageReport(const SDamageReport& report) {
  std::string text = "Damage report for " + report.sMediaPath + "\n";
  if (report.bMediaPresent) {
    text += Format("media: %s, %" PRIu64 " bytes\n", report.sMediaType.empty() ? "(no type)" : report.sMediaType.c_str(),
                   report.uiMediaSize);
    text += Format("frame index: %s, version %u, %" PRId64 " records\n",
                   report.sIndexPath.empty() ? "(built in memory for the check)" : report.sIndexPath.c_str(),
                   report.uiIndexVersion, report.iRecordCount);
  }
  int64_t total = 0;
  for (int64_t c : report.counts) total += c;
  // total counts every finding, listed or not.
  if (total == 0) {
    text += "no damage found\n";
  } else {
    text += Format("%" PRId64 " defect%s found:\n", total, total == 1 ? "" : "s");
    // Findings are grouped by kind in enum order, each kind followed by the number of its unlisted
    // findings.
    for (int kind = 0; kind < edkKindCount; ++kind) {
      for (const SDamageFinding& f : report.vFindings)
        if (f.eKind == kind) text += std::string("  ") + DamageKindName(f.eKind) + ": " + f.sText + "\n";
      if (report.counts[kind] > SDamageReport::kMaxListedPerKind)
        text += Format("  %s: ... and %" PRId64 " more\n", DamageKindName(EDamageKind(kind)),
                       report.counts[kind] - SDamageReport::kMaxListedPerKind);
    }
  }
  for (const std::string& note : report.vNotes) text += "note: " + note + "\n";
  return text;
}

std::string DamageReportForRecording(const CRecordingState& state) {
  // Without a media path there is nothing to check, and the result is an empty string.
  if (state.m_wsFullPath.empty()) return {};
  return FormatDamageReport(CheckRecordingDamage(state.m_wsFullPath, state.m_key.GetText()));
}
