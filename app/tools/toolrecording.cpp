/*
 * Wraps a recording state, and for a full open a CMediaFileSet bound to it, so that tools can open
 * a recording without a player. A light open only sets the path, the key and the description. A
 * full open runs OpenRecordingWithoutPlayer and turns each result into the message to show.
 */
#include "app/tools/toolrecording.h"

#include "app/recording/commandline.h"
#include "app/recording/description.h"
#include "app/recording/keycheck.h"
#include "foundation/fileaccess.h"

CToolRecording::CToolRecording() = default;
CToolRecording::~CToolRecording() = default;

bool CToolRecording::Open(const std::u16string& wsMediaPath, const std::u16string& wsKeyText, bool bOpenForPlayback,
                          std::u16string& wsError) {
  if (!bOpenForPlayback) {
    if (!SetRecordingPath(m_state, wsMediaPath)) {
      wsError = u"Bad File Name";
      return false;
    }
    // The key is set before the description is loaded. A scrambled recording with no usable key is
    // read as stored.
    m_state.m_key.SetDecryptionKey(wsKeyText);
    // A scrambled recording without a key is read as stored.
    LoadRecordingDescription(m_state, m_state.m_wsBasePath);
    return true;
  }
  // The file set is created before the open and kept even when the open fails; StreamHeader is
  // empty only when no full open was attempted.
  m_pFileSet = std::make_unique<CMediaFileSet>(m_state);
  std::u16string wsMessage;
  switch (OpenRecordingWithoutPlayer(m_state, *m_pFileSet, wsMediaPath, &wsKeyText, wsMessage)) {
    case EToolOpenResult::Opened: return true;
    case EToolOpenResult::BadPath: wsError = u"Bad File Name"; break;
    case EToolOpenResult::KeyRejected: wsError = kKeyDoesNotUnscrambleMessage; break;
    case EToolOpenResult::KeyNeeded: wsError = u"The recording is scrambled: give its key with --key"; break;
    case EToolOpenResult::Message: wsError = wsMessage; break;
    case EToolOpenResult::Failed: wsError = u"Cannot open the recording " + wsMediaPath; break;
  }
  return false;
}

std::string CToolRecording::StreamHeader() const { return m_pFileSet ? m_pFileSet->GetStreamHeader() : std::string(); }

std::string CToolRecording::EffectiveKey() const {
  return m_state.ScramblingInEffect() ? m_state.m_key.GetBytes() : std::string();
}
