#include "app/tools/toolrecording.h"

#include "app/recording/description.h"
#include "app/recording/keycheck.h"
#include "foundation/fileaccess.h"

CToolRecording::CToolRecording() = default;
CToolRecording::~CToolRecording() = default;

bool CToolRecording::Open(const std::u16string& wsMediaPath, const std::u16string& wsKeyText, bool bOpenForPlayback,
                          std::u16string& wsError) {
  if (!SetRecordingPath(m_state, wsMediaPath)) {
    wsError = u"Bad File Name";
    return false;
  }
  m_state.m_key.SetDecryptionKey(wsKeyText);
  if (!bOpenForPlayback) {
    // A scrambled recording without a key is read as stored.
    LoadRecordingDescription(m_state, m_state.m_wsBasePath);
    return true;
  }
  m_pFileSet = std::make_unique<CMediaFileSet>(m_state);
  bool keyNeeded = false;
  std::u16string wsMessage;
  m_pFileSet->SetKeyNeededHandler([&] { keyNeeded = true; });
  m_pFileSet->SetMessageBox([&](const std::u16string& wsText, const std::u16string&) { wsMessage = wsText; });
  if (m_pFileSet->OpenRecording(nullptr)) return true;
  if (m_pFileSet->KeyRejected()) wsError = kKeyDoesNotUnscrambleMessage;
  else if (keyNeeded) wsError = u"The recording is scrambled: give its key with --key";
  else if (!wsMessage.empty()) wsError = wsMessage;
  else wsError = u"Cannot open the recording " + wsMediaPath;
  return false;
}

std::string CToolRecording::StreamHeader() const { return m_pFileSet ? m_pFileSet->GetStreamHeader() : std::string(); }

std::string CToolRecording::EffectiveKey() const {
  return m_state.ScramblingInEffect() ? m_state.m_key.GetBytes() : std::string();
}
