// Export of an H.264 elementary stream as a video-only FLV file (H.264 payload in the
// length-prefixed form of ISO/IEC 14496-15). The export walks the media file from the start,
// NAL unit by NAL unit (a unit ends at the next start code of either form, 00 00 01 or
// 00 00 00 01), twice: once to learn the order in which the pictures are shown, once to
// write. Every picture becomes one video tag holding its slices and the units that lead up
// to it (SEI, a repeated picture parameter set, ...), stepped by one frame duration of the
// recording's nominal frame rate, with the composition time offset that puts it at its
// place in display order; an AVC sequence header tag precedes the first picture and every
// picture whose parameter sets changed. Where pictures start and which parameter sets they
// use comes from the recording store's H.264 picture finder. The frame index is not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
//
// Every picture becomes one tag: its slices and the units that lead up to it. A sequence
// header tag (the decoder configuration of the picture's sequence and picture parameter
// sets) comes before the first picture and again whenever a picture uses other parameter
// sets than the last header named. Pictures before the first usable pair are dropped.
// pCompositionFrames, when given, holds for every picture tag its composition time offset
// in frame durations (from CollectFlvCompositionFrames); without it every offset is 0.
bool WriteFlvFromH264(CBufferedConnectionReader& reader, int32_t iFrameRate, IFileWriter& target,
                      SProgress* pProgress = nullptr, const std::vector<int32_t>* pCompositionFrames = nullptr);

// The first of the export's two walks: writes nothing and gives, for every picture tag the
// second walk will write, its composition time offset in frame durations. False when
// cancelled.
bool CollectFlvCompositionFrames(CBufferedConnectionReader& reader, int32_t iFrameRate,
                                 std::vector<int32_t>& vCompositionFrames, SProgress* pProgress = nullptr);

// Composition offsets in frames from the pictures' order counts in decoding order: within
// each run from an IDR picture to the next the pictures are shown in the order of their
// counts; all are delayed alike by the least number of frames that shows none before it is
// decoded (0 for a stream shown in decoding order).
std::vector<int32_t> FlvCompositionFrames(const std::vector<int32_t>& vPictureOrderCounts,
                                          const std::vector<bool>& vIdr);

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
