// The main window. It owns every long-lived object of the program (the playback agent, the
// player plug-in list, the message log recorder, the events, the options, the branding and
// the upgrade), turns menu and toolbar commands into dialogs or thread messages for the
// playback agent, and shows the video, the position and the events list.
//
// The playback agent and the recording store talk back through IWindowMessageSink: each
// Post becomes a queued Qt event handled on the window thread (OnWindowMessage).
#pragma once

#include "app/playback/agent.h"
#include "windowmessages.h"
#include "app/recording/recordingstate.h"
#include "app/shell/brandingimages.h"
#include "app/shell/commandids.h"
#include "app/shell/customtexts.h"
#include "app/shell/eventspane.h"
#include "app/shell/logrecorder.h"
#include "app/shell/settings.h"

#include <QMainWindow>

#include <atomic>
#include <map>
#include <memory>
#include <string>

class CBackgroundTasks;
class CLogViewerDlg;
class CMediaView;
class CPictureAdjustDialog;
class CRecordingsPane;
class CSidePanes;
class CShellRecording;
class QAction;
class QLabel;
class QMenu;
class QSocketNotifier;
class QSplitter;
class QToolBar;
struct SMainFrameParts;

// What a main window is built from; the defaults are those of the program.
struct SMainFrameSetup {
  // Folder of plug-ins (".mpl") and of the branding document; empty: the program's folder.
  std::u16string wsProgramFolder;
  // Look for player plug-ins (tests of the window alone leave them out).
  bool bLoadPlugins = true;
};

class CMainFrame : public QMainWindow, public IWindowMessageSink {
  Q_OBJECT

 public:
  // The title the window has unless the branding names the application.
  static constexpr const char16_t* kDefaultTitle = u"KOV Audio Video Player";
  static constexpr const char16_t* kFileErrorCaption = u"KOV AV Player";

  // Builds every long-lived object in order, starts the playback agent and reads the
  // settings; then creates the window (bars, panes, branding, player).
  explicit CMainFrame(const SMainFrameSetup& setup = SMainFrameSetup());
  // Releases everything in the reverse order (agent first, so that no thread is left
  // using the player, the plug-ins or the recorder).
  ~CMainFrame() override;

  // IWindowMessageSink, any thread: the message is handled later on the window thread.
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

  // Runs a command by its number, as the menu, toolbar or accelerator would. False when
  // the command is unknown or disabled.
  bool OnCommand(int32_t iCommand);
  QAction* CommandAction(int32_t iCommand) const;

  // Opens a media path as the command line and File / Open do: a path with an extension
  // goes to the playback agent, anything else shows "Bad File Name".
  bool OpenMediaPath(const std::u16string& wsPath);
  // The command line: the first argument that does not begin with '-' (after the program
  // name) is a media path; later arguments are ignored.
  void ProcessCommandLine(const QStringList& arguments);
  static std::optional<QString> MediaPathArgument(const QStringList& arguments);

  // A window message (table of the main window), on the window thread.
  void OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // A trackbar notification (scroll code and thumb position).
  void OnTrackbarScroll(int iCode, int iPosition);

  // For the window's parts and for tests.
  CRecordingState& State() { return m_state; }
  CPlaybackAgent* Agent() { return m_pAgent.get(); }
  CLogRecorder* LogRecorder() { return m_logRecorder.Get(); }
  CLogViewerDlg* LogViewer() const { return m_pLogViewer; }
  const PlayerOptions& Options() const { return m_options; }
  const SSettingsPaths& SettingsPaths() const { return m_settingsPaths; }
  const CustomTexts& Branding() const { return m_branding; }
  CMediaView* MediaView() const { return m_pMediaView; }
  QSplitter* Splitter() const { return m_pSplitter; }
  CEventsPane* EventsList() const { return m_pEventsList; }
  // View / Recordings (null when the build has no recording tools) and the side it shares
  // with the events list.
  CRecordingsPane* RecordingsPane() const { return m_pRecordingsPane; }
  CSidePanes* SidePanes() const { return m_pSide; }
  QToolBar* ToolBar() const { return m_pToolBar; }
  // The long work of the tools and the frame index build: progress and Cancel in the status
  // bar.
  CBackgroundTasks* Tasks() const { return m_pTasks; }
  bool HasPlayer() const { return m_bHasPlayer; }
  // Rows the events list shows (time text, type text), set by FM_SHOW_EVENTS.
  int EventRowCount() const;
  // Applies the events pane rule for the current width.
  void LayOutEventsPane();

  // The picture on screen (from 0), the picture count and the picture's first record;
  // a count of 0 when no index is open.
  struct SScreenPicture {
    int32_t iPicture = 0;
    int32_t iCount = 0;
    int32_t iRecord = 0;
    int32_t iTimeRecord = 0;  // the record whose time stamp is the picture's (its last)
  };
  SScreenPicture DisplayedPicture();
  // Its offset into the recording in microseconds (nothing when not known).
  std::optional<int64_t> DisplayedPictureOffset(const SScreenPicture& picture) const;
  // The status bar's picture text: clock time, picture number and picture count of the
  // picture on screen while a recording is open ("... Picture 144 / 1500").
  QLabel* PictureStatus() const { return m_pPictureStatus; }
  // Sets the trackbar and the status bar from one look at the picture on screen; runs at
  // every position message and every 200 ms.
  void RefreshPosition();
  void UpdatePictureStatus(const SScreenPicture& picture);
  // The trackbar's event marks for the open recording, made again when the recording's
  // timeline or the events changed (or always with bForce).
  void UpdateTrackbarMarks(bool bForce = false);
  // The trackbar's hover text: the clock time of the picture at `iPosition`.
  QString TrackbarClockText(int iPosition);
  // The name File / Save Snapshot proposes: beside the media file, named by device and clock.
  QString SnapshotDefaultPath();
  // File / Recent Files, newest first.
  const RecentFileList& RecentFiles() const { return m_recentFiles; }
  QMenu* RecentFilesMenu() const { return m_pRecentMenu; }
  // Full screen for the video (F11).
  bool IsVideoFullScreen() const { return m_bVideoFullScreen; }

 protected:
  bool event(QEvent* pEvent) override;
  void closeEvent(QCloseEvent* pEvent) override;
  void dragEnterEvent(QDragEnterEvent* pEvent) override;
  void dropEvent(QDropEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateBars();
  void CreatePanes();
  void ApplyBranding();
  bool InitMediaPlayer();
  void PassVisualLocation();
  void PostToAgent(uint32_t message, intptr_t lParam);
  void WatchMainThreadQueue();

  // Commands.
  void OnFileOpen();
  void OnExportFlv();
  void OnExportMp4();
  void OnVerifySignature();
  void OnDecryption();
  void OnOptions();
  void OnSpeed();
  void OnFrameRate();
  void OnGoToTime();
  void OnSetSectionPoint(bool bStart);
  void OnSectionExport();
  void OnMessagesLog();
  void OnAbout();
  void OnUpgrade();
  void OnHelp(int32_t iCommand);
  void OnSaveSnapshot();
  bool SaveViewSnapshot(const QString& path);
  void OnPictureAdjustments();
  void OnResetAdjustments();
  void OnPlayPause();
  void OnJumpSeconds(int32_t iSeconds);
  void OnStepFrame(int32_t iDirection);
  void OnFullScreen();
  void OnKeepPitch();
  void OnViewRecordings(bool bShow);
  void KeepRecordingsPaneWide();
  void OnRecentFile(int32_t iCommand);
  void RememberRecentFile(const std::u16string& wsPath);
  void RebuildRecentFilesMenu();
  void SaveSettingsFile();

  // Window messages.
  // bKeyRejected: the key in use does not unscramble the recording.
  void OnAskDecryptionKey(bool bKeyRejected);
  // The opened recording's frame index is damaged: asks whether to build it anew.
  void OnIndexDamaged(const std::u16string& wsWhat);
  void OnShowEvents();
  void OnEventClicked(int iRow);
  void OnRunUpgrade();
  void OnIndexBuildEnded(int32_t iOutcome);

  // --- Long-lived objects, in the order they are made ---
  CRecordingState m_state;
  std::unique_ptr<CShellRecording> m_pRecording;
  std::unique_ptr<CPlaybackAgent> m_pAgent;
  CStickyRef<CLogRecorder> m_logRecorder;
  CLogViewerDlg* m_pLogViewer = nullptr;
  CPictureAdjustDialog* m_pAdjustDialog = nullptr;  // made at its first use
  CustomTexts m_branding;
  SBrandingImages m_brandingImages;
  std::unique_ptr<SMainFrameParts> m_pParts;  // plug-in list, upgrade, events
  PlayerOptions m_options;
  // The events option as the playback agent reads it while it opens a recording.
  std::atomic<bool> m_bDisplayEventsLog{true};
  SSettingsPaths m_settingsPaths;
  bool m_bHasPlayer = false;

  // --- Window parts ---
  std::map<int32_t, QAction*> m_actions;
  QToolBar* m_pToolBar = nullptr;
  QSplitter* m_pSplitter = nullptr;
  CMediaView* m_pMediaView = nullptr;
  CEventsPane* m_pEventsList = nullptr;
  CSidePanes* m_pSide = nullptr;
  CRecordingsPane* m_pRecordingsPane = nullptr;
  QSocketNotifier* m_pQueueNotifier = nullptr;
  QLabel* m_pPictureStatus = nullptr;
  std::shared_ptr<const CTrackbarTimeline> m_pMarkedTimeline;  // what the trackbar's marks are for
  CBackgroundTasks* m_pTasks = nullptr;
  QMenu* m_pRecentMenu = nullptr;
  RecentFileList m_recentFiles;
  bool m_bVideoFullScreen = false;
  bool m_bClosing = false;
  int m_iDragPosition = -1;  // the thumb position of the last trackbar drag notification
};
