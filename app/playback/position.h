// Playback position, speed, frame rate and section marks: the rules the main window and
// the playback agent share, kept free of any window toolkit so that they are tested alone.
//
// The window (Qt shell) calls the functions that validate user input and turn it into
// thread messages; the playback agent calls GoToTime and FrameInterval. Every text a
// message box shows is returned exactly as the user sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// ---------------------------------------------------------------------------------------
// Message box texts and captions used by the position commands.

inline constexpr char16_t kGoToTimeCaption[] = u"Go to time";
inline constexpr char16_t kSectionCaption[] = u"Section";
inline constexpr char16_t kNoStartingTimeText[] = u"No starting time defined";
inline constexpr char16_t kStartPointSetText[] = u"Start Point Set";
inline constexpr char16_t kEndPointSetText[] = u"End Point Set";

// ---------------------------------------------------------------------------------------
// Trackbar (range 0..1000) and the position refresh.

inline constexpr int32_t kTrackbarRange = 1000;

// Trackbar scroll codes (low word of the scroll notification's wParam).
inline constexpr int32_t TB_THUMBPOSITION = 4;
inline constexpr int32_t TB_THUMBTRACK = 5;
inline constexpr int32_t TB_ENDTRACK = 8;

// The frame a released thumb asks for: frameCount x thumb / 1000 in 64 bits.
int32_t SeekFrameForThumb(int32_t frameCount, int32_t thumbPosition);

// The frame on screen estimated from the frame counter and the bytes the player still
// holds: currentFrame runs ahead of the picture by what is buffered.
int32_t DisplayedFrame(int32_t currentFrame, int64_t bufferedBytes, int64_t mediaFileSize,
                       int32_t frameCount);

// The trackbar shows pictures: the first picture at 0, the last at kTrackbarRange, the
// ones between in proportion (pictures from 0, pictureCount > 0).
int32_t PictureTrackbarPosition(int32_t picture, int32_t pictureCount);
// The picture a thumb position names: the nearest one in the same proportion.
int32_t PictureForThumb(int32_t pictureCount, int32_t thumbPosition);

// Trackbar position for a refresh, or nothing when no index is open (frameCount <= 0).
std::optional<int32_t> TrackbarPosition(int32_t currentFrame, int64_t bufferedBytes,
                                        int64_t mediaFileSize, int32_t frameCount);

// ---------------------------------------------------------------------------------------
// Go to time: the dialog's input check and the agent's index search.

enum class EGoToTimeInput {
  Ok,
  InvalidLength,     // "Invalid length of input"
  InvalidFormat,     // "Invalid input format"
  BeforeBeginning,   // "Time before beginning"
};

// The text of a failed check (empty for Ok).
const char16_t* GoToTimeInputMessage(EGoToTimeInput result);

// Seconds of the day of a recording start-time text "YYYY/MM/DD hh:mm:ss" (at least 19
// characters, the rest ignored); 0 when the text does not have that form.
int32_t StartSecondsOfDay(const std::u16string& startTimeText);

// Checks the dialog's "HH:MM" or "HH:MM:SS" input against the recording's start of day
// seconds. On Ok, offsetSeconds is the moment in seconds after the recording start that
// goes out as PM_GO_TO_TIME. Hours and minutes are not range-checked.
EGoToTimeInput ParseGoToTimeInput(const std::u16string& input, int32_t startSecondsOfDay,
                                  int32_t& offsetSeconds);

// What GoToTime needs of the open frame index. SetPositionByFrameIndex and
// ReadIndexRecordTime move through the index only; ReadNextIndexRecord also positions the
// media file (and the key phase) at the record it reads.
class IFrameIndexCursor {
 public:
  virtual bool IndexHasTimeStamps() const = 0;
  virtual int32_t IndexFrameCount() const = 0;
  virtual bool SetPositionByFrameIndex(int32_t frame) = 0;
  virtual bool ReadIndexRecordTime(uint64_t& timeStampMicroseconds) = 0;
  virtual bool ReadNextIndexRecord() = 0;

 protected:
  ~IFrameIndexCursor() = default;
};

// Positions the index and the media file at the record of the second `seconds` after the
// recording's first record (interpolation search on whole seconds). On success `frame`
// is the record positioned at; on failure it is untouched.
bool GoToTime(int64_t seconds, IFrameIndexCursor& index, int32_t& frame);

// ---------------------------------------------------------------------------------------
// Speed and frame rate.

// The speed dialog's values: each of numerator and denominator is one of 1, 2, 3, 4, 6,
// 8, 10 and at least one of them is 1.
bool IsValidSpeed(int32_t numerator, int32_t denominator);
double SpeedFactor(int32_t numerator, int32_t denominator);

// A frame rate from the dialog is taken only when greater than 0.
inline bool AcceptFrameRate(int32_t framesPerSecond) { return framesPerSecond > 0; }

// Time to wait between two frames fed to the player, in microseconds.
struct SFrameTiming {
  bool indexHasTimeStamps = false;
  int32_t previousType = 0;          // type of the previous index record
  uint64_t previousTimeStamp = 0;    // microseconds
  uint64_t currentTimeStamp = 0;     // microseconds
  uint32_t frameLength = 0;          // bytes of the frame just fed
  bool holdsPicture = true;          // false: a video frame that starts no picture (waits 0)
  int32_t frameRate = 25;
  int32_t videoBitRate = 0;
  int32_t audioBitRate = 0;
  double speedFactor = 1.0;
};
uint64_t FrameInterval(const SFrameTiming& timing);

// ---------------------------------------------------------------------------------------
// Section marks.

// Checks the marks before a section export. On failure the message (captioned "Section")
// is stored in `message` and the result is false.
bool ValidateSectionMarks(int32_t sectionStartFrame, int32_t sectionEndFrame,
                          int32_t frameCount, std::u16string* message);
