// Provenance manifests of exported files. Every extracted section and every FLV export gets a
// JSON file beside it, OUT + ".manifest.json", that names what was taken from where: the
// source media (path, size, SHA-256 of its stored bytes, whether it was scrambled), the frame
// range and byte range taken, the clock-time range, the tool and its version, the time of
// export, and the output's size, SHA-256 and per-block SHA-256 (so that a change can be
// located). CheckExport reads a manifest back and checks the output against it and, when the
// source is at hand, the source range against the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/recording/progress.h"

class CRecordingState;
struct SSectionSource;

// Output layouts: what the output is made of.
inline constexpr char kLayoutHeaderBytes[] = "header+bytes";       // stream header, then the byte range
inline constexpr char kLayoutHeaderFlvTags[] = "header+flv-tags";  // header, then FLV tags rebased to 0
inline constexpr char kLayoutFlvFromH264[] = "flv-from-h264";      // H.264 NAL units in FLV video tags
inline constexpr char kLayoutMp4Remux[] = "mp4-remux";              // pictures and audio frames in an MP4

// What an export did, as the manifest records it.
struct SExportFacts {
  std::string sOperation;  // "section" or "flv-export"
  std::u16string wsSourcePath;
  std::string sMediaType;
  bool bScrambled = false;  // the source's description enables scrambling
  bool bUnscrambled = false;  // the export unscrambled it with a key
  int64_t iFirstFrame = 0, iEndFrame = 0;  // frames [first, end) of the source's index
  uint64_t uiFirstByte = 0, uiEndByte = 0;  // source bytes [first, end)
  std::string sStartClock, sEndClock;       // "YYYY/MM/DD hh:mm:ss.mmm" (empty when unknown)
  uint64_t uiStartUs = 0, uiEndUs = 0;      // from the start of the recording
  std::string sLayout;
  std::string header;  // stream header bytes at the start of the output (section layouts)
  std::string sPicturesJson;  // a JSON object written as "pictures" (asked for, written), or empty
};

// The facts of a section extraction of frames [iStartFrame, iEndFrame) (marks as
// ExtractSection took them). False with the reason when the index cannot be read there.
bool SectionExportFacts(const CRecordingState& state, const SSectionSource& source, int32_t iStartFrame,
                        int32_t iEndFrame, SExportFacts& facts, std::string& sError);
// The facts of an FLV export of the whole recording.
bool FlvExportFacts(const CRecordingState& state, SExportFacts& facts, std::string& sError);

std::u16string ManifestPathFor(const std::u16string& wsOutputPath);

// Digests the source and the output and writes the manifest beside the output. pszTool names
// the program ("Quillon", "quillon-tool"). False with the reason. pProgress (may be null)
// counts the bytes digested (total: source and output sizes unless already set); when it
// is cancelled, the digests stop, no manifest is written and the reason is "cancelled".
bool WriteExportManifest(const SExportFacts& facts, const std::u16string& wsOutputPath, const char* pszTool,
                         std::string& sError, SProgress* pProgress = nullptr);

// The one call after a successful export: the facts, then the manifest.
bool WriteSectionManifest(const CRecordingState& state, const SSectionSource& source, int32_t iStartFrame,
                          int32_t iEndFrame, const std::u16string& wsOutputPath, const char* pszTool,
                          std::string& sError, SProgress* pProgress = nullptr);
bool WriteFlvExportManifest(const CRecordingState& state, const std::u16string& wsOutputPath, const char* pszTool,
                            std::string& sError, SProgress* pProgress = nullptr);

struct SExportCheck {
  bool bManifestRead = false;
  bool bOutputMatches = false;
  bool bSourceChecked = false;  // the source was found and its range compared
  bool bSourceMatches = false;
  std::vector<std::string> vProblems;  // each says where
  std::vector<std::string> vNotes;
  std::string sLayout;          // the output's layout as the manifest names it
  std::u16string wsSourcePath;  // the source compared (when bSourceChecked)
  // The decoded pictures of source and output compared, when the caller could decode them:
  // what was found (one line) and whether they are the same.
  std::string sPictures;
  bool bPicturesChecked = false;
  bool bPicturesMatch = false;
  bool Passed() const {
    return bManifestRead && bOutputMatches && (!bSourceChecked || bSourceMatches) &&
           (!bPicturesChecked || bPicturesMatch);
  }
};

// Checks wsOutputPath against its manifest. wsKeyText unscrambles a scrambled source;
// wsSourcePath (may be empty) replaces the source path the manifest names.
SExportCheck CheckExport(const std::u16string& wsOutputPath, const std::u16string& wsKeyText,
                         const std::u16string& wsSourcePath);
std::string FormatExportCheck(const SExportCheck& check, const std::string& sOutputPath);

