// Export of an H.264 elementary stream as a video-only FLV file (H.264 payload in the
// length-prefixed form of ISO/IEC 14496-15). The export walks the media file from the start,
// NAL unit by NAL unit (a unit ends at the next start code of either form, 00 00 01 or
// 00 00 00 01). After the AVC sequence header built from the first parameter sets, every
// picture becomes one video tag holding its slices and the units that lead up to it (SEI,
// a repeated picture parameter set, ...), stepped by one frame duration of the recording's
// nominal frame rate. The frame index is not used.
#pragma once

#include <cstdint>
#include <string>

#include "app/recording/bufferedreader.h"
#include "app/recording/progress.h"
#include "foundation/fileaccess.h"

class CRecordingState;

inline constexpr char16_t kExportFlvCaption[] = u"Export FLV";
inline constexpr char16_t kExportFlvIncompatibleMessage[] = u"Incompatible file format. Must be H264.";

constexpr int32_t kFlvParameterSetBufferSize = 256;
constexpr int32_t kFlvNalBufferSize = 1000000;

// Frame duration in milliseconds (integer division); a frame rate of 0 or less counts as 25.
uint32_t FlvFrameDuration(int32_t iFrameRate);

// Writes the FLV file header and the tags for the stream read by `reader` to `target`.
// Returns false only when a write fails or the walk was cancelled through pProgress (which
// is given the bytes read as the walk goes, and looked at once per unit); a unit too long
// for its buffer (256 bytes for a parameter set, 1,000,000 for any other unit) ends the
// walk with the file written so far.
bool WriteFlvFromH264(CBufferedConnectionReader& reader, int32_t iFrameRate, IFileWriter& target,
                      SProgress* pProgress = nullptr);

// The whole export: opens the media (unscrambled with sKey when it is not empty) and writes
// the target under a temporary name in its folder, renamed over the target when whole. False
// for another media type than "h264", when a file cannot be opened or created, when writing
// fails, or when the stream holds no picture; nothing is left then and an existing target
// is untouched.
bool ExportFlv(const std::u16string& wsMediaPath, const std::string& sMediaType, int32_t iFrameRate,
               const std::string& sKey, const std::u16string& wsTargetPath);
// The same with progress (total: the media file's size unless already set) and cancel
// (ewoCancelled); a stream without a picture answers ewoNothing.
EWorkOutcome ExportFlvFile(const std::u16string& wsMediaPath, const std::string& sMediaType, int32_t iFrameRate,
                           const std::string& sKey, const std::u16string& wsTargetPath, SProgress* pProgress);
// What an export of a stream without a picture says.
inline constexpr char16_t kExportFlvNothingMessage[] = u"Nothing to export: the stream holds no picture.";
// The same for the open recording (run by the playback agent).
bool ExportFlv(const CRecordingState& state, const std::u16string& wsTargetPath);
