// Section extraction: the part of the media file between two marked frames is written to a
// new file of the same media type, in plain form and preceded by the recording's stream
// header, so that the new file plays by itself. Only the media file is written.
//
// ExtractSection is the work of Section / Export after its save dialog; the command shows
// the returned message with the caption kSectionCaption.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/recording/recordingtypes.h"
#include "foundation/fileaccess.h"

class CRecordingState;
struct SProgress;

inline constexpr char16_t kSectionExtractionCaption[] = u"Section";

// What a cancelled export (section or FLV) says, with the caption of its command.
inline constexpr char16_t kExportCancelledMessage[] = u"Export cancelled. The partial file was removed.";
inline constexpr char16_t kExportCancelledNotRemovedMessage[] =
    u"Export cancelled. The partial file could not be removed.";

// A section whose copied part holds no picture (H.264), no audio or video tag (FLV) or
// nothing at all: no file is written.
inline constexpr char16_t kSectionNothingMessage[] = u"Nothing to export: the section holds no picture.";

// What the extraction reads of the open recording.
struct SSectionSource {
  std::u16string wsIndexPath;
  uint32_t uiIndexVersion = 0;
  int32_t iFrameCount = 0;
  std::u16string wsMediaPath;
  std::string sMediaType;          // "flv" copies tags, anything else bytes
  std::string header;              // the stream header in plain form (may be empty)
  std::string sKey;                // key bytes when scrambling is in effect, else empty
};

// The save dialog's filter for a recording with extension X: "X files (*.X)", NUL, "*.X",
// NUL, "All Files (*.*)", NUL, "*.*", NUL, NUL. X is also the default extension.
std::u16string SectionSaveFilter(const std::u16string& wsExtension);

SSectionSource SectionSourceOf(const CRecordingState& state, const std::string& header);

// The message that refuses the marks, or an empty text when they are usable. An end mark
// equal to the frame count is valid.
std::u16string CheckSectionMarks(int32_t iStartFrame, int32_t iEndFrame, int32_t iFrameCount);

struct SSectionResult {
  bool bSucceeded = false;
  std::u16string wsMessage;  // one of the messages of the command
  bool bCancelled = false;   // stopped through the progress; wsMessage says what was removed
};

// Section marks count index records. In an H.264 stream a picture may span several records
// (its parameter sets and SEI, then one record per slice); a mark inside a picture would cut
// it in two. Moves each mark that lies inside a picture to the picture's first record (the
// end mark of a section that runs to the frame count stays). The marks must have passed
// CheckSectionMarks; other media types and indexes that cannot be read are left alone.
// Returns the note that says what was moved (empty when nothing was), for the window's
// message and quillon-tool's output.
std::u16string AlignSectionMarksToPictures(const SSectionSource& source, int32_t iFrameRate, int32_t& iStartFrame,
                                           int32_t& iEndFrame);

// The record at a section's end mark, read from `index` (format uiVersion). An end mark equal
// to the frame count (the section runs to the end of the recording) has no record of its
// own: the index's last record stands for it when it is an end record (bTrailingEndRecord,
// which is no frame to copy), else a record at uiMediaSize, the end of the media file.
bool ReadSectionEndRecord(CFileAccess& index, uint32_t uiVersion, int32_t iFrameCount, int32_t iEndFrame,
                          uint64_t uiMediaSize, SIndexRecord& record, bool& bTrailingEndRecord);

// Writes frames [iStartFrame, iEndFrame) to wsTargetPath. The file is written under a
// temporary name in the target's folder and renamed over the target only when whole: a
// failure or a cancel through pProgress (may be null) leaves nothing behind and an existing
// target untouched. The marks must have passed CheckSectionMarks. The progress counts the
// media bytes between the two marks.
SSectionResult ExtractSection(const SSectionSource& source, int32_t iStartFrame, int32_t iEndFrame,
                              const std::u16string& wsTargetPath, SProgress* pProgress = nullptr);

// After a cancelled export: removes the output and its provenance manifest, when there,
// and returns the message to show (kExportCancelledMessage, or the one that says it could
// not be removed).
std::u16string RemovePartialOutput(const std::u16string& wsOutputPath);

// Copies byteCount bytes from the media's current position (which is uiStartOffset) to the
// target, unscrambled with sKey from the key position of uiStartOffset. False when the
// media ends early or a write falls short, or when cancelled through pProgress.
bool CopyMediaBytes(CFileAccess& media, uint64_t uiStartOffset, IFileWriter& target, int64_t iByteCount,
                    const std::string& sKey, SProgress* pProgress = nullptr);

// Copies iTagCount FLV tags from the media's current position (uiStartOffset), unscrambled,
// with their time stamps rebased so that the first copied tag starts at 0. False when the
// media ends inside a tag or a write falls short, or when cancelled through pProgress.
bool CopyFlvTags(CFileAccess& media, uint64_t uiStartOffset, IFileWriter& target, int32_t iTagCount,
                 const std::string& sKey, SProgress* pProgress = nullptr);
