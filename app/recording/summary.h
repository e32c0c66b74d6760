// What the player knows about a recording without opening it, and the folder searches
// built on that: the next recording of the same device (automatic continuation) and the
// recording that covers a given local time (events pane).
#pragma once

#include "app/recording/recordingstate.h"
#include "app/recording/recordingtypes.h"
#include "foundation/textutil.h"

#include <cstdint>
#include <string>

class ITextLogger;

struct SRecordingSummary {
  EMediaFileType eMediaFileType = mftUndefined;
  std::u16string wsStartingTime;
  std::u16string wsEndTime;
  int32_t iDuration = 0;  // seconds
  uint64_t uiLengthUs = 0;  // the index's length (its end record's time stamp); 0 without one
  std::u16string wsMediaFileExtension;  // appended directly to the base path (".h264")
  int32_t iDeviceID = 0;
  int32_t iVideoChannelIndex = -1;
  int32_t iAudioChannelIndex = -1;
  bool bLocalDevice = false;
};

// The length of a recording from its ".mif": the last record's time stamp (the end record's:
// the time after the last frame). False for a legacy ".index" (a path ending so: it has no
// version word, and its first record could pass for one), an unreadable or empty file,
// or a length of 0 (an index without time stamps to go by).
bool ReadIndexLength(const std::u16string& wsIndexPath, uint64_t& uiLengthUs);

// Reads B.mfd and the recording's length: from the index's time stamps when it has them
// (duration and end time = starting time + length, whole seconds), else from the times of
// the index file. Failures (no description, no
// valid media file type) are logged at severity Warning through `logger` when it is set.
bool ReadRecordingSummary(const std::u16string& wsBasePath, SRecordingSummary& summary,
                          ITextLogger* logger = nullptr);

// A device's file name "NN_NN_NN_DEVICE_CHANNEL": digits and "_" only, exactly four "_", the
// first three at positions 2, 5 and 8. The channel number is the one in the name minus 1.
bool ParseRecordingFileName(std::u16string_view wsName, int32_t& iDeviceID, int32_t& iChannel);

// The media path of the next recording of the open recording's device in its folder: same
// device and channel indices, the smallest starting time later than the open one (of equal
// ones the one listed later). False when there is none or the open recording has no device
// ID or starting time.
bool FindNextRecordingPath(const CRecordingState& state, std::u16string& wsNextPath);

// The recording of the open recording's device whose time span strictly contains `localTime`:
// its media path and the start offset in seconds (time of day of localTime minus that of the
// recording's start; may be negative across midnight). bSameRecording tells whether it is the
// open recording (the caller then seeks instead of opening).
bool FindRecordingForTime(const SRecordingFacts& state, const SDateTime& localTime, std::u16string& wsMediaPath,
                          int64_t& iOffsetSeconds, bool& bSameRecording);
