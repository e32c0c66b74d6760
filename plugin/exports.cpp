// The exports of Lumetra.mpl: the six every player module may have, and the revision of
// the player interface its players implement. Nothing else leaves the module.
#include "mediaplayer.h"
#include "plugin/ffmaudiodecoder.h"
#include "plugin/lumetra.h"
#include "plugin/threadreaper.h"

extern "C" {
#include <libavutil/log.h>
}

#include <new>

#define LUMETRA_EXPORT extern "C" __attribute__((visibility("default")))

// FFmpeg of this generation registers its codecs and formats by itself and is
// thread-safe without a lock manager, so the set-up steps only mark their stage.
LUMETRA_EXPORT int32_t Init() {
  CExVarsFrame frame("LMTAPI::Init");
  const char* szStage = "Undefined";
  EXV_ATTACH(frame, szStage, evtString);
  szStage = "avc_init";
  szStage = "av_lockmgr_register";
  szStage = "avc_reg_all";
  szStage = "av_reg_all";
  szStage = "Done";
  return 0;
}

// Before the module is unloaded: FFmpeg must not call back into it, and no thread of
// ours may still run its code.
LUMETRA_EXPORT int32_t Destroy() {
  av_log_set_callback(&av_log_default_callback);
  ReapEndedThreads(true);
  return 0;
}

LUMETRA_EXPORT const char16_t* GetLibraryName() {
  static const char16_t wszName[] = u"Lumetra Engine";
  return wszName;
}

LUMETRA_EXPORT bool SupportsSingleModuleMultiplePlayers() { return true; }

// CLumetra implements HoldPicture, IsPictureHeld, SetDecodedPictureListener,
// GetShownPicturePosition and the picture cache (HoldNumberedPicture, ShowCachedPicture,
// AdvanceHeldPicture).
LUMETRA_EXPORT int32_t GetPlayerInterfaceRevision() { return kPlayerInterfacePictureCache; }

LUMETRA_EXPORT IMediaStreamPlayer* CreateMediaStreamPlayer() {
  ReapEndedThreads(false);
  try {
    return new AutoDeleteThreadObjectImpl<CLumetra>();
  } catch (...) {
    return nullptr;  // out of memory
  }
}

LUMETRA_EXPORT IAudioDecoder* CreateAudioDecoder(const char* szInputFormat) {
  ReapEndedThreads(false);
  CFFMAudioDecoder* pDecoder;
  try {
    pDecoder = new AutoDeleteThreadObjectImpl<CFFMAudioDecoder>();
  } catch (...) {
    return nullptr;
  }
  pDecoder->AddRef();  // the decoder thread's reference
  if (!pDecoder->Initialize(szInputFormat) || !pDecoder->StartThread()) {
    pDecoder->Release();  // destroys it
    return nullptr;
  }
  return pDecoder;
}
