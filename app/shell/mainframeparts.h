// The parts of the main window that come from other modules of the program: the player
// plug-in list, the recording tools' commands, the Help commands, the upgrade and the
// event history. Kept apart so that the window's own file does not include them all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CBackgroundTasks;
class CPlaybackAgent;
class CRecordingState;
class CustomTexts;
class EventHistory;
class IMediaStreamPlayer;
class IWindowMessageSink;
class QWidget;

struct SMainFrameParts {
  SMainFrameParts();
  ~SMainFrameParts();

  // --- Player plug-ins ---
  // Finds the ".mpl" modules of the folder (when bLoad) and selects "Lumetra Engine".
  void DiscoverPlugins(const std::u16string& wsFolder, bool bLoad);
  // A new player of the selected module (count 0), or null.
  IMediaStreamPlayer* CreatePlayer();
  // Whether the players CreatePlayer makes can hold one exact picture (frame stepping).
  bool PlayerCanHoldPicture() const;
  // Whether it tells which picture is on screen (revision 3).
  bool PlayerReportsPictures() const;
  // Whether it keeps the pictures of the group being stepped through (revision 4).
  bool PlayerCachesPictures() const;
  bool PlayerHasRevision(int32_t iRevision) const;

  // --- Upgrade ---
  void CreateUpgrade(IWindowMessageSink& owner);
  void AttachUpgradeWindow(QWidget* pMainWindow);
  void StartUpgrade();
  void RunInstaller();
  void DestroyUpgrade();
  // Window messages the main window itself does not know.
  void OnOtherWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // --- Help ---
  // Diagnostic Information includes the damage report of the recording in `state`.
  void OnHelp(int32_t iCommand, const CustomTexts& branding, const CRecordingState& state);

  // --- Recording tools ---
  // Each runs its long part on `tasks` (refused with kTaskRunningMessage while it is busy).
  void OnExportFlv(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks);
  void OnExportMp4(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks);
  void OnVerifySignature(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks);
  void OnSectionExport(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks);

  // --- Events ---
  void CreateEvents();
  void DestroyEvents();
  // Loads the events of the opened recording's device (agent thread); true when the pane
  // should be refreshed.
  bool LoadRecordingEvents(const CRecordingState& state);
  int EventCount() const;
  // The event history the events pane shows; null without the events module.
  const EventHistory* Events() const;
  // Opens (or moves within) the recording that covers event `iRow`; false: not found.
  bool OpenEventRecording(int iRow, CRecordingState& state, CPlaybackAgent& agent);

 private:
  struct SImpl;
  std::unique_ptr<SImpl> m_pImpl;
};
