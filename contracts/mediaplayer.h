// The binary interface between the player program and a player plug-in module (".mpl").
// Shared by both sides: the program loads the module with dlopen, looks the exports below
// up by name and talks to the objects they make only through these interfaces.
//
// Rules that hold across the boundary:
//  - every object derives virtually from ISticky (AddRef, Release); it is created with a
//    count of 0, the receiver takes the first reference, and the last Release frees it
//    inside the module that made it;
//  - data passed in a call (Write, SetStreamHeader, texts) is borrowed for the call only;
//  - nothing throws across the boundary;
//  - the slot order of each interface is fixed; new slots are never inserted, and the
//    numbers in the comments are the vtable slots (ISticky's two slots live in the
//    virtual base and are not counted).
#pragma once

#include <cstdint>

#include "foundation/streambuffer.h"  // IStreamReader, IStreamWriter
#include "foundation/threads.h"       // ISticky
#include "videowindow.h"     // IVideoWindow, the "window handle" of SetVisualLocation

class ITextLogger;  // foundation/logger.h

// Input modes reported by GetInputMode.
enum EMediaInputMode : int32_t {
  mimPushed = 1,        // the player takes pushed data through Write
  mimStreamReader = 2,  // the player reads from a stream reader given with SetInput
};

// Option bits of SetOptions.
enum EMediaPlayerOption : int32_t {
  mpoLiveMode = 1,
  mpoRepaintWindow = 2,
  mpoKeepAspectRatio = 4,
  // Revision 3 on (older modules ignore it): sound is decoded and dropped, neither played
  // nor waited for.
  mpoWithoutSound = 8,
  // Revision 4 on: at speeds other than 1 the sound is resampled, so that its pitch goes up
  // and down with the speed. Without it a player of revision 4 or later keeps the pitch and
  // changes only the tempo; older players always change the pitch.
  mpoSpeedChangesPitch = 16,
  // The window implements IVideoWindow slot 3 and is given every picture drawn also at its
  // decoded size (DrawDecodedPicture). Modules that predate it ignore the bit.
  mpoDecodedPictureToWindow = 32,
};

// Told when the size of the pictures (after rotation) changes. Not reference counted.
class IVideoSizeListener {
 public:
  virtual void OnVideoSize(int32_t iWidth, int32_t iHeight) = 0;  // slot 0

 protected:
  ~IVideoSizeListener() = default;
};

// Told the PCM format with every decoded audio packet. Not reference counted.
class IAudioFormatListener {
 public:
  virtual void OnAudioFormat(int32_t iSampleRate, int32_t iChannels, int32_t iBytesPerSample) = 0;  // slot 0

 protected:
  ~IAudioFormatListener() = default;
};

// One decoded picture as the decoder gave it, before any scaling or colour conversion.
struct SDecodedPicture {
  int32_t iWidth = 0;
  int32_t iHeight = 0;
  const char* szPixelFormat = nullptr;  // FFmpeg's name of the layout ("yuv420p")
  // The planes in order, each row without padding (image bytes with alignment 1).
  const uint8_t* pData = nullptr;
  int32_t iDataSize = 0;
  // Where the picture's coded data starts in the input of this play: the count of bytes
  // written through Write since the player last (re)started (Start, ResetBuffer,
  // HoldPicture), the stream header not counted; -1 when not known.
  int64_t llInputPosition = -1;
};

// Told about every picture the decoder gives, in display order, on the player thread.
// Not reference counted; the picture is borrowed for the call only.
class IDecodedPictureListener {
 public:
  virtual void OnDecodedPicture(const SDecodedPicture& picture) = 0;  // slot 0

 protected:
  ~IDecodedPictureListener() = default;
};

// Something that takes timed blocks of media bytes.
class IMediaStreamTarget : public virtual ISticky {
 public:
  // 0: hands one block of media bytes to the player; false when it cannot be taken now.
  virtual bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) = 0;
  // 1: no more data will follow.
  virtual void EndOfStream() = 0;

 protected:
  ~IMediaStreamTarget() = default;
};

// The media stream player made by a module's "CreateMediaStreamPlayer".
class IMediaStreamPlayer : public IMediaStreamTarget {
 public:
  virtual int32_t GetInputMode() = 0;                                   // 2: EMediaInputMode
  virtual void SetFrameRate(double dFramesPerSecond) = 0;               // 3
  virtual void SetSpeed(double dFactor) = 0;                            // 4
  virtual void ReservedPlayerSlot(int32_t iValue) = 0;                  // 5: does nothing
  virtual void SetInput(IStreamReader* pReader, const char* szFormat) = 0;  // 6
  virtual bool SetStreamHeader(const void* pData, int32_t iSize) = 0;   // 7
  virtual void SetLogger(ITextLogger* pLogger) = 0;                     // 8
  virtual void SetVisualLocation(IVideoWindow* pWindow, int32_t iLeft, int32_t iTop,
                                 int32_t iRight, int32_t iBottom) = 0;  // 9
  virtual bool Start() = 0;                                             // 10
  virtual bool Stop() = 0;                                              // 11
  virtual double GetFreeSpaceRatio() = 0;                               // 12: 0..1
  virtual bool Pause() = 0;                                             // 13
  virtual bool ResetBuffer() = 0;                                       // 14
  virtual void Close() = 0;                                             // 15
  virtual void Resume() = 0;                                            // 16
  virtual void SetOptions(int32_t iOptions) = 0;                        // 17: EMediaPlayerOption bits
  virtual int32_t GetBufferedBytes() = 0;                               // 18
  virtual void SetAudioDevice(uint32_t uiDeviceID) = 0;                 // 19
  virtual void SetStreamName(const char* szName) = 0;                   // 20
  virtual bool SaveCurrentFrame(const char16_t* wszPath) = 0;           // 21
  virtual int64_t GetCurrentTimestamp() = 0;                            // 22
  virtual void SetRotation(int32_t iDegrees) = 0;                       // 23
  virtual void GetVideoSize(int32_t* piWidth, int32_t* piHeight) = 0;   // 24
  virtual void SetVideoSizeListener(IVideoSizeListener* pListener) = 0;  // 25
  // Slots 26 and 27 exist only in players of modules whose "GetPlayerInterfaceRevision"
  // returns kPlayerInterfacePictureHold or more; never call them on older players.
  //
  // 26: restarts the player on an empty input for one exact picture: of the pictures the
  // input written next holds, the first iPicturesToSkip are decoded and not shown (their
  // sound is dropped), the next one is drawn at once and the player holds paused on it.
  // Resume plays on from there. False when the player cannot restart.
  virtual bool HoldPicture(int32_t iPicturesToSkip) = 0;
  // 27: whether the picture asked for by the last HoldPicture is on screen now.
  virtual bool IsPictureHeld() = 0;
  // Slots 28 and 29 exist only in players of modules whose "GetPlayerInterfaceRevision"
  // returns kPlayerInterfacePictureReport or more.
  //
  // 28: every picture the decoder gives from now on is laid out and handed to pListener
  // before it is converted or shown (also pictures a hold skips, and pictures that are not
  // drawn for want of a window). Null stops it. Set it while the player is stopped.
  virtual void SetDecodedPictureListener(IDecodedPictureListener* pListener) = 0;
  // 29: the input position (as SDecodedPicture::llInputPosition) of the picture drawn
  // last in this play: the picture on screen. -1 when none was drawn since the player last
  // (re)started or its position is not known.
  virtual int64_t GetShownPicturePosition() = 0;
  // Slots 30 to 32 exist only in players of modules whose "GetPlayerInterfaceRevision"
  // returns kPlayerInterfacePictureCache or more. They make stepping through a group of
  // pictures cost one decode of the group.
  //
  // 30: as HoldPicture, and the pictures decoded from the input written next are numbered
  // in display order from llFirstPicture on; the held one, the iPicturesToKeep before it and
  // the pictures decoded after it are kept in the player's bounded picture cache (until the
  // next play, numbered hold or new input). Each picture kept holds memory the decoder has
  // to make anew: a step back keeps the group, a seek only a few.
  virtual bool HoldNumberedPicture(int64_t llFirstPicture, int32_t iPicturesToSkip, int32_t iPicturesToKeep) = 0;
  // 31: while the player is paused, draws picture llPicture from its cache at once and holds
  // on it. The decoders stay where they were: play on from it with a numbered hold. False
  // when the cache does not hold that picture (nothing changes then).
  virtual bool ShowCachedPicture(int64_t llPicture) = 0;
  // 32: while the player holds the picture of a hold (and its decoders are still there),
  // moves the hold to the next picture the decoder gives: it is drawn at once and held
  // (IsPictureHeld turns false until then). The program goes on writing input until it is
  // held. False when no hold is there to move.
  virtual bool AdvanceHeldPicture() = 0;

 protected:
  ~IMediaStreamPlayer() = default;
};

// Revisions of IMediaStreamPlayer a module reports through "GetPlayerInterfaceRevision".
// A module without that export has the base revision (slots 0..25).
inline constexpr int32_t kPlayerInterfaceBase = 1;
inline constexpr int32_t kPlayerInterfacePictureHold = 2;  // adds slots 26 and 27
inline constexpr int32_t kPlayerInterfacePictureReport = 3;  // adds slots 28 and 29
// No new slots: the sound keeps its pitch at other speeds unless mpoSpeedChangesPitch is set.
inline constexpr int32_t kPlayerInterfaceKeepPitch = 4;
inline constexpr int32_t kPlayerInterfacePictureCache = 5;  // adds slots 30 to 32

// A stream writer that passes what it makes of its input on to a target writer.
class IStreamProcessor : public IStreamWriter {
 public:
  virtual void SetTarget(IStreamWriter* pTarget) = 0;  // 2 (0, 1: Write, EndOfStream)

 protected:
  ~IStreamProcessor() = default;
};

// The audio decoder made by a module's "CreateAudioDecoder": compressed audio in through
// Write, 16-bit PCM out to the target.
class IAudioDecoder : public IStreamProcessor {
 public:
  virtual void SetFormatListener(IAudioFormatListener* pListener) = 0;  // 3
  virtual void ReservedDecoderSlot() = 0;                              // 4: does nothing
  virtual void SetLogger(ITextLogger* pLogger) = 0;                    // 5

 protected:
  ~IAudioDecoder() = default;
};

// The module's exported functions (extern "C", looked up by these names).
#define MPL_EXPORT_CREATE_PLAYER "CreateMediaStreamPlayer"
#define MPL_EXPORT_CREATE_AUDIO_DECODER "CreateAudioDecoder"
#define MPL_EXPORT_GET_LIBRARY_NAME "GetLibraryName"
#define MPL_EXPORT_INIT "Init"
#define MPL_EXPORT_SUPPORTS_MULTIPLE_PLAYERS "SupportsSingleModuleMultiplePlayers"
#define MPL_EXPORT_DESTROY "Destroy"
#define MPL_EXPORT_GET_PLAYER_INTERFACE_REVISION "GetPlayerInterfaceRevision"

extern "C" {
// Required. A new player with reference count 0, or null.
typedef IMediaStreamPlayer* (*PFN_CreateMediaStreamPlayer)();
// Optional. A new audio decoder for the named input format (count 0), or null.
typedef IAudioDecoder* (*PFN_CreateAudioDecoder)(const char* szInputFormat);
// Optional. The library's display name, owned by the module (UTF-16, NUL-terminated).
typedef const char16_t* (*PFN_GetLibraryName)();
// Optional. Called once right after loading; the result is ignored.
typedef int32_t (*PFN_Init)();
// Optional. Whether one loaded copy may serve several players; missing = true.
typedef bool (*PFN_SupportsSingleModuleMultiplePlayers)();
// Optional. Called once before unloading; the result is ignored.
typedef int32_t (*PFN_Destroy)();
// Optional. The revision of IMediaStreamPlayer the module's players implement; missing =
// kPlayerInterfaceBase.
typedef int32_t (*PFN_GetPlayerInterfaceRevision)();
}
