// The damage report of a recording: what is missing or broken in its files, found without
// changing any of them. Used by "quillon-tool check" and by the diagnostic information report
// of the Help menu for the open recording.
//
// What is looked for:
//  - missing files of the set: the media, the description (B.mfd), the signature (B.sig),
//    the frame index when the player cannot build one for the media type;
//  - index records that point past the end of the media or go backwards, and an index that
//    ends inside a record;
//  - time stamp jumps of a second or more between neighbouring index records;
//  - a truncated last frame: the last frame that starts inside the media ends beyond it;
//  - parameter sets missing before the first picture (H.264 and the AVC stream of an FLV
//    file), in the byte stream the player would feed: stream header, then the frames.
//
// A recording without a frame index is checked against the index the player would build
// (made in memory; nothing is written).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/recording/recordingtypes.h"

class CRecordingState;

enum EDamageKind : int32_t {
  edkMissingFile = 0,
  edkUnreadableFile,
  edkIndexPartialRecord,
  edkRecordPastEnd,
  edkRecordGoesBackwards,
  edkTimeJump,
  edkTruncatedLastFrame,
  edkMissingParameterSets,
  edkKindCount
};

// A short name of the kind, as the report prints it ("missing file", "past end", ...).
const char* DamageKindName(EDamageKind eKind);

struct SDamageFinding {
  EDamageKind eKind = edkMissingFile;
  std::string sText;  // one line, UTF-8
};

struct SDamageReport {
  std::string sMediaPath;  // UTF-8
  std::string sMediaType;
  bool bMediaPresent = false;
  uint64_t uiMediaSize = 0;
  std::string sIndexPath;  // empty when the index was built in memory for the check
  uint32_t uiIndexVersion = 0;
  int64_t iRecordCount = 0;
  // Findings, at most kMaxListedPerKind of each kind; m_counts has them all.
  std::vector<SDamageFinding> vFindings;
  int64_t counts[edkKindCount] = {};
  std::vector<std::string> vNotes;  // things worth knowing that are not damage

  static constexpr int64_t kMaxListedPerKind = 10;
  bool IsIntact() const;
  int64_t Count(EDamageKind eKind) const { return counts[eKind]; }
  void Add(EDamageKind eKind, std::string sText);
};

// The frame index the player would open for a recording whose path, description and key are
// in `state`: B.index when it is not empty, else B.mif (beside the media, or the player's
// current copy in the cache folder) with a known version and at least one record. Nothing is
// built. False with sProblem set when the file exists but cannot be read, or without a
// problem when there is no usable index.
struct SFrameIndexFile {
  std::u16string wsPath;
  uint32_t uiVersion = 0;
  std::vector<SIndexRecord> vRecords;
  uint64_t uiStrayBytes = 0;  // bytes after the last whole record
};
bool ReadFrameIndexFile(const CRecordingState& state, SFrameIndexFile& index, std::string& sProblem);

// Checks the recording whose media file is wsMediaPath. wsKeyText is the key of a scrambled
// recording (may be empty: the parameter sets are then not checked for a scrambled one).
SDamageReport CheckRecordingDamage(const std::u16string& wsMediaPath, const std::u16string& wsKeyText);

// The report as text lines (UTF-8), ending with a newline.
std::string FormatDamageReport(const SDamageReport& report);

// The damage report of the open recording, for the diagnostic information report; empty
// when no recording is open.
std::string DamageReportForRecording(const CRecordingState& state);
