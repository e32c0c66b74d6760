// Export of a recording, or of a run of its pictures, as an MP4 file: a remux with FFmpeg's
// libavformat, never a re-encode, so the MP4's pictures decode to the same pixels as the
// source's.
//
// - H.264 recordings: the pictures come from the FLV export's walk over the stream (the
//   recording store's picture finder), each with its slices and the units leading up to it,
//   in the length-prefixed form MP4 stores; the decoder configuration of the first written
//   picture becomes the track's, later changes travel in the pictures. Decoding time of
//   picture i is i frame periods of the recording's frame rate, the showing time adds the
//   composition offset the walk learned from the picture order counts (B-frames).
//   An ADTS file beside the stream (B + ".aac"), unscrambled with the same key, is the audio
//   track when the description names an audio channel; its time 0 is the first picture's.
// - FLV recordings: libavformat's FLV reader over the unscrambled bytes; the video and audio
//   packets keep their time stamps (moved so the first written picture is at 0).
//
// A section [first, end) of pictures (decoding order, numbered from 0) starts at the key
// picture at or before `first` so that it decodes; audio follows the written pictures' times.
// The file is written under a temporary name and renamed when whole, with `+faststart`, the
// recording's starting time as creation_time and the device ID and the source's SHA-256 as
// metadata tags ("device_id", "source_sha256").
#pragma once

#include <cstdint>
#include <string>

#include "app/recording/progress.h"

class CRecordingState;

inline constexpr char16_t kExportMp4Caption[] = u"Export MP4";
inline constexpr char16_t kExportMp4IncompatibleMessage[] = u"Incompatible file format. Must be H264 or FLV.";

struct SMp4ExportRequest {
  std::u16string wsMediaPath;
  std::string sMediaType;       // "h264" or "flv"
  int32_t iFrameRate = 25;      // pictures per second of an H.264 stream (0 or less: 25)
  std::string sKey;             // key bytes when scrambling is in effect, else empty
  std::u16string wsAudioPath;   // H.264 only: an ADTS file to add as the audio track (may be empty)
  int32_t iFirstPicture = 0;    // pictures asked for: [first, end); end -1 = to the last
  int32_t iEndPicture = -1;
  std::string sCreationTime;    // "YYYY-MM-DDThh:mm:ss.000000Z" or empty
  int32_t iDeviceID = 0;
  std::string sSourceSha256;    // hexadecimal, of the source's stored bytes (may be empty)
  bool bDigestSource = false;   // sSourceSha256 is digested by the export (counted in its progress)
};

struct SMp4ExportResult {
  EWorkOutcome eOutcome = ewoFailed;
  std::string sError;              // why it failed (one line)
  int32_t iFirstWritten = 0;       // pictures written: [first, end)
  int32_t iEndWritten = 0;
  int32_t iPictureCount = 0;       // pictures in the source
  int64_t iAudioPackets = 0;       // audio frames written
};

// The whole export to wsTargetPath. pProgress (may be null) counts the media bytes read and
// cancels (ewoCancelled). A section holding no picture gives ewoNothing. Nothing is left
// behind unless the outcome is ewoDone.
SMp4ExportResult ExportMp4File(const SMp4ExportRequest& request, const std::u16string& wsTargetPath,
                               SProgress* pProgress = nullptr);

// The request for a recording opened by the tools or the window: media, frame rate, key, the
// ".aac" beside an H.264 stream when the description names an audio channel and the file is
// there, the starting time and the device ID; the source's SHA-256 is left to the export
// (bDigestSource). False with the reason when the media type cannot be exported.
bool Mp4ExportRequestFor(const CRecordingState& state, SMp4ExportRequest& request, std::string& sError);

// "YYYY/MM/DD hh:mm:ss" (the description's starting time) as "YYYY-MM-DDThh:mm:ss.000000Z";
// empty when it is not such a time.
std::string Mp4CreationTime(const std::u16string& wsStartingTime);

// The export, then its provenance manifest (operation "mp4-export", the pictures asked for
// and written). The message for a failure says what went wrong; on success it is empty.
// Nothing is left behind when either step fails or is cancelled.
struct SMp4ExportTask {
  EWorkOutcome eOutcome = ewoFailed;
  std::string sMessage;
  SMp4ExportResult result;
};
SMp4ExportTask RunMp4Export(const CRecordingState& state, int32_t iFirstPicture, int32_t iEndPicture,
                            const std::u16string& wsTargetPath, const char* pszTool, SProgress* pProgress);

// The pictures [first, end) that a section between two index records (the window's marks;
// an end mark at the frame count runs to the last picture) covers, counted through the
// picture map. False when the index cannot be read (the caller then exports the whole).
bool SectionMarksToPictures(const CRecordingState& state, int32_t iStartRecord, int32_t iEndRecord,
                            int32_t& iFirstPicture, int32_t& iEndPicture);

// The window's message after the export: empty for a whole export written as asked, the note
// that the section moved to a key picture, the cancel message, or why it failed.
std::u16string Mp4ExportMessage(const SMp4ExportTask& task, int32_t iFirstPicture);
