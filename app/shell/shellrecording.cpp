#include "app/shell/shellrecording.h"

#include "app/recording/summary.h"

#include <algorithm>

namespace {
// The caption of the message boxes the recording store's reports become.
constexpr char16_t kRecordingMessageCaption[] = u"KOV AV Player";
}  // namespace

CShellRecording::CShellRecording(CRecordingState& state, IWindowMessageSink& window)
    : m_state(state), m_window(window), m_files(state) {
  m_files.SetKeyNeededHandler([this] { m_window.Post(FM_ASK_DECRYPTION_KEY, 0, 0); });
  // wParam 1: the key given does not unscramble the recording; the dialog says so.
  m_files.SetKeyRejectedHandler([this] { m_window.Post(FM_ASK_DECRYPTION_KEY, 1, 0); });
  m_files.SetOpenProblemHandler([this](EOpenProblem, const std::u16string& wsText) {
    auto* pBox = new SShellMessageBox{wsText, kRecordingMessageCaption};
    m_window.Post(FM_SHOW_MESSAGE_BOX, 0, reinterpret_cast<intptr_t>(pBox));
  });
  m_files.SetIndexDamagedHandler([this](const std::u16string& wsPath, const std::u16string& wsWhat) {
    auto* pBox = new SShellMessageBox{u"The frame index " + wsPath + u" is damaged: " + wsWhat + u".",
                                      kRecordingMessageCaption};
    m_window.Post(FM_INDEX_DAMAGED, 0, reinterpret_cast<intptr_t>(pBox));
  });
  m_files.SetIndexBuildProgress(&m_indexProgress, [this](int32_t iOutcome) {
    if (iOutcome >= 0) {
      m_window.Post(FM_INDEX_BUILD_ENDED, static_cast<uintptr_t>(iOutcome), 0);
    } else if (m_bBuildsRefused.load()) {
      m_indexProgress.Cancel();  // the window is closing: a build that starts now ends at once
    } else {
      m_window.Post(FM_INDEX_BUILD_STARTED, 0, 0);
    }
  });
}

void CShellRecording::RefuseIndexBuilds() {
  m_bBuildsRefused.store(true);
  m_indexProgress.Cancel();
}

void CShellRecording::SetEventsLoader(std::function<void(const CRecordingState&)> loader) {
  m_files.SetEventsLoader(std::move(loader));
}

bool CShellRecording::OpenRecording(IMediaStreamPlayer* player) {
  {
    std::lock_guard<std::mutex> lock(m_openingMutex);
    m_wsOpeningPath = m_state.m_wsFullPath;
  }
  if (!m_files.OpenRecording(player)) {
    // The user gave up on this recording while its index was built: the agent must not
    // move on to the recording after it when it finds nothing to play.
    if (m_files.IndexBuildCancelled()) m_state.m_bEndHandled.store(true);
    return false;
  }
  // The opening sequence ends with the first record read.
  m_frameTimes.Clear();
  m_frameTimes.Remember(0, m_state.m_currentRecord.uiTimestamp);
  m_iIndexPosition = 1;
  m_iOpenMediaFileSize.store(m_state.m_iMediaFileSize);
  m_iLastSecond.store(-1);
  // The span of the index, for the window's jumps: the last record is read and the index
  // goes back to where the opening sequence left it (after record 0). The media position
  // is not touched: frames are read at their own offsets.
  const int32_t iCount = m_state.m_iFrameCount.load();
  const uint64_t uiFirst = m_state.m_currentRecord.uiTimestamp;
  SIndexRecord last;
  if (m_state.m_bIndexHasTimestamps && iCount >= 2 && m_files.SetPositionByFrameIndex(iCount - 1) &&
      m_files.ReadIndexRecord(last)) {
    const int64_t iFirstSecond = static_cast<int64_t>(uiFirst / 1000000);
    const int64_t iLastSecond = static_cast<int64_t>(last.uiTimestamp / 1000000);
    m_iLastSecond.store(std::max<int64_t>(iLastSecond - iFirstSecond, 0));
  }
  if (iCount >= 2) m_files.SetPositionByFrameIndex(1);
  return true;
}

bool CShellRecording::SetPositionByFrameIndex(int32_t frame) {
  if (!m_files.SetPositionByFrameIndex(frame)) return false;
  m_iIndexPosition = frame;
  return true;
}

bool CShellRecording::ReadIndexRecord(SIndexRecord& record) {
  if (!m_files.ReadIndexRecord(record)) return false;
  m_frameTimes.Remember(m_iIndexPosition++, record.uiTimestamp);
  return true;
}

bool CShellRecording::ReadNextIndexRecord() {
  if (!m_files.ReadNextIndexRecord()) return false;
  m_frameTimes.Remember(m_iIndexPosition++, m_state.m_currentRecord.uiTimestamp);
  return true;
}

bool CShellRecording::ReadFrame(uint64_t offset, uint32_t size, IMediaStreamTarget* target) {
  return m_files.ReadFrame(offset, size, target);
}

void CShellRecording::FindNextRecording() {
  std::u16string wsNext;
  if (!FindNextRecordingPath(m_state, wsNext)) return;
  if (m_pAgent) m_pAgent->OpenRecording(wsNext);
}

