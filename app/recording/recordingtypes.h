// Plain types of the recording store: media file types, compression algorithms, channel
// descriptions and the in-memory frame index record. No behaviour, no dependencies, so that
// every layer above (playback, tools, shell) can hold them.
#pragma once

#include <cstdint>
#include <string>

// What a recording's media file holds (the text of kov:MediaFileType).
enum EMediaFileType : int32_t {
  mftUndefined = 0,
  mftAudioFile = 1,
  mftVideoFile = 2,
  mftMixedFile = 3,
  mftFilesFolder = 4,
  mftLocationsLog = 5,
  mftJPEGImageFile = 6,
  mftEventsLog = 7,
  mftDebugLog = 8,
  mftTransfersList = 9,
  mftModemDiagnosticLog = 10,
};

// The encoder of a channel (the text of kov:CompressionAlgorithm).
enum ECompressionAlgorithm : int32_t {
  caUndefined = 0,
  caH264 = 1,
  caAAC = 2,
  caPCM = 3,
  caPCMU = 4,
  caPCMA = 5,
};

// The device's configuration of a video channel, as the description file gives it.
struct SVideoChannelDescription {
  std::u16string wsName;
  ECompressionAlgorithm eCompression = caUndefined;
  int32_t iIndex = -1;
  uint32_t uiBitrate = 0;  // the device's unit; a pacing fallback only
  uint32_t uiWidth = 0;
  uint32_t uiHeight = 0;
  uint32_t uiFrameRate = 0;  // frames per second
  int32_t iRotation = 0;
  bool bDeinterlace = false;
};

// The device's configuration of an audio channel.
struct SAudioChannelDescription {
  std::u16string wsName;
  ECompressionAlgorithm eCompression = caUndefined;
  int32_t iIndex = -1;
  uint32_t uiBitrate = 0;
  uint32_t uiSampleRate = 0;
  uint32_t uiNumberOfChannels = 0;
  uint32_t uiChannelSampleSize = 0;
};

// Record types of a frame index.
enum EIndexRecordType : int32_t {
  irtOther = 0,  // an FLV tag that is neither audio nor video
  irtVideo = 1,
  irtAudio = 2,
  irtEnd = 8,  // end of recording: its offset is the end of the last frame
};

// One frame index record in memory, whatever the format it was read from. Fields that a
// format does not carry read as 0.
struct SIndexRecord {
  int32_t iType = 0;
  uint64_t uiOffset = 0;     // media file offset of the frame's first byte
  uint64_t uiTimestamp = 0;  // microseconds from the start of the recording
  uint32_t uiVersion = 0;    // 0 (".index"), 1 or 2 (".mif")
  uint32_t uiSize = 0;       // informational: frames run from one offset to the next
  uint32_t uiExtra = 0;      // version 2 only; kept, not used

  void Clear() { *this = SIndexRecord(); }
  bool operator==(const SIndexRecord&) const = default;
};
