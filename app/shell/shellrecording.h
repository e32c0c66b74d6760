// The recording as the playback agent reaches it: the recording store's media file set
// (opening sequence, index and frame reader), the search for the next recording of the same
// device, and the FLV export. Runs on the agent's thread; everything it has to tell the
// window (ask for a key, show events, show a message box) goes out as posted window
// messages, so nothing here blocks on the window.
#pragma once

#include "app/playback/agent.h"
#include "app/recording/mediafileset.h"
#include "app/shell/pictureclock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// A window message that carries a message box for the window thread: lParam is a
// SShellMessageBox allocated with new, freed by the window.
inline constexpr uint32_t FM_SHOW_MESSAGE_BOX = 0x0410;
// The frame index of the opened recording is damaged (lParam: an SShellMessageBox with what is
// wrong, freed by the window): the window offers to build it anew.
inline constexpr uint32_t FM_INDEX_DAMAGED = 0x0411;
struct SShellMessageBox {
  std::u16string wsText;
  std::u16string wsCaption;
};

class CShellRecording : public IPlaybackRecording {
 public:
  CShellRecording(CRecordingState& state, IWindowMessageSink& window);

  // The agent the next recording is posted to (set once the agent exists).
  void SetAgent(CPlaybackAgent* pAgent) { m_pAgent = pAgent; }
  // Loads the events of the opened recording's device when the option asks for it; runs
  // on the agent's thread during the opening sequence. Empty: no events.
  void SetEventsLoader(std::function<void(const CRecordingState&)> loader);

  bool OpenRecording(IMediaStreamPlayer* player) override;
  bool SetPositionByFrameIndex(int32_t frame) override;
  bool ReadIndexRecord(SIndexRecord& record) override;
  bool ReadNextIndexRecord() override;
  bool ReadFrame(uint64_t offset, uint32_t size, IMediaStreamTarget* target) override;
  void FindNextRecording() override;
  std::string StreamHeader() const override { return m_files.GetStreamHeader(); }

  CMediaFileSet& FileSet() { return m_files; }
  // Progress and cancellation of a frame index being built while a recording opens. The
  // agent's thread builds; the window watches between FM_INDEX_BUILD_STARTED and
  // FM_INDEX_BUILD_ENDED and cancels through it (also when it closes).
  SProgress& IndexBuildProgress() { return m_indexProgress; }
  // The window is closing (any thread): the build running now and any build an open still
  // waiting in the agent's queue would start are cancelled, so that the agent reaches its
  // WM_QUIT without reading a whole media file first.
  void RefuseIndexBuilds();

  // The media path of the open running now or run last (any thread): the window names it
  // when an open was cancelled, possibly before the agent published its snapshot.
  std::u16string OpeningPath() const {
    std::lock_guard<std::mutex> lock(m_openingMutex);
    return m_wsOpeningPath;
  }

  // For the window's picture clock (any thread): the time stamps of the records read last,
  // and the size of the media file of the recording last opened.
  const CFrameTimeTable& FrameTimes() const { return m_frameTimes; }
  int64_t OpenMediaFileSize() const { return m_iOpenMediaFileSize.load(); }
  // Seconds from the first to the last record of the open index (whole seconds of each, as
  // Go to time counts them); nothing when the index has no time stamps or was not read.
  std::optional<int64_t> LastSecond() const {
    const int64_t iLast = m_iLastSecond.load();
    return iLast < 0 ? std::nullopt : std::optional<int64_t>(iLast);
  }

 private:
  // The index position (the frame number of the record the next read returns), followed
  // here so that every record read can be filed under its frame number.
  int32_t m_iIndexPosition = 0;
  CFrameTimeTable m_frameTimes;
  SProgress m_indexProgress;
  std::atomic<bool> m_bBuildsRefused{false};
  std::atomic<int64_t> m_iOpenMediaFileSize{0};
  std::atomic<int64_t> m_iLastSecond{-1};
  mutable std::mutex m_openingMutex;
  std::u16string m_wsOpeningPath;  // under m_openingMutex; writer: the agent thread

  CRecordingState& m_state;
  IWindowMessageSink& m_window;
  CMediaFileSet m_files;
  CPlaybackAgent* m_pAgent = nullptr;
};
