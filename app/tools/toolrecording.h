// A recording prepared for the tools without a window or a player: quillon-tool and the tests
// use it. It fills the same recording state the main window keeps, from a media path and a
// key text, the way opening a recording does.
#pragma once

#include <memory>
#include <string>

#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"

class CToolRecording {
 public:
  CToolRecording();
  ~CToolRecording();

  // Path, media type, key and description (scrambling flag, frame rate). With
  // bOpenForPlayback the whole opening sequence runs as well (stream header, frame index,
  // built when missing). False with the message to show.
  bool Open(const std::u16string& wsMediaPath, const std::u16string& wsKeyText, bool bOpenForPlayback,
            std::u16string& wsError);

  CRecordingState& State() { return m_state; }
  // The stream header in plain form (after a full open).
  std::string StreamHeader() const;
  // The key bytes the readers use: the key when scrambling is in effect, else empty.
  std::string EffectiveKey() const;

 private:
  CRecordingState m_state;
  std::unique_ptr<CMediaFileSet> m_pFileSet;
};
