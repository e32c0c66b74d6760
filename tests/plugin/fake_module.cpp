// A stand-in player module for the loader tests. Compiled several times with different
// definitions: FAKE_NAME (the "GetLibraryName" text), FAKE_SINGLE (one player per loaded
// copy), FAKE_NO_CREATE (no "CreateMediaStreamPlayer").
#include "mediaplayer.h"
#include <cstdlib>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class CFakePlayer : public IMediaStreamPlayer {
 public:
  virtual ~CFakePlayer() = default;
  bool Write(const void*, int32_t, int64_t) override { return true; }
  void EndOfStream() override {}
  int32_t GetInputMode() override { return 7; }  // recognisable through a proxy
  void SetFrameRate(double d) override { m_dFrameRate = d; }
  void SetSpeed(double) override {}
  void ReservedPlayerSlot(int32_t) override {}
  void SetInput(IStreamReader*, const char*) override {}
  bool SetStreamHeader(const void*, int32_t) override { return true; }
  void SetLogger(ITextLogger*) override {}
  void SetVisualLocation(IVideoWindow*, int32_t, int32_t, int32_t, int32_t) override {}
  bool Start() override { return true; }
  bool Stop() override { return true; }
  double GetFreeSpaceRatio() override { return m_dFrameRate; }  // lets a test see the forwarding
  bool Pause() override { return true; }
  bool ResetBuffer() override { return true; }
  void Close() override {}
  void Resume() override {}
  void SetOptions(int32_t) override {}
  int32_t GetBufferedBytes() override { return 0; }
  void SetAudioDevice(uint32_t) override {}
  void SetStreamName(const char*) override {}
  bool SaveCurrentFrame(const char16_t*) override { return false; }
  int64_t GetCurrentTimestamp() override { return 0; }
  void SetRotation(int32_t) override {}
  void GetVideoSize(int32_t* w, int32_t* h) override { *w = *h = -1; }
  void SetVideoSizeListener(IVideoSizeListener*) override {}
  // A module of the base revision: the program must never call these.
  bool HoldPicture(int32_t) override { std::abort(); }
  bool IsPictureHeld() override { std::abort(); }
  void SetDecodedPictureListener(IDecodedPictureListener*) override { std::abort(); }
  int64_t GetShownPicturePosition() override { std::abort(); }
  bool HoldNumberedPicture(int64_t, int32_t, int32_t) override { std::abort(); }
  bool ShowCachedPicture(int64_t) override { std::abort(); }
  bool AdvanceHeldPicture() override { std::abort(); }

 private:
  double m_dFrameRate = 0.0;
};

}  // namespace

#ifndef FAKE_NO_CREATE
FAKE_EXPORT IMediaStreamPlayer* CreateMediaStreamPlayer() { return new AutoDeleteThreadObjectImpl<CFakePlayer>(); }
#endif

#ifdef FAKE_NAME
FAKE_EXPORT const char16_t* GetLibraryName() { return FAKE_NAME; }
#endif

#ifdef FAKE_SINGLE
FAKE_EXPORT bool SupportsSingleModuleMultiplePlayers() { return false; }
#endif
