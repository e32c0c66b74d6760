#include "app/shell/mainframe.h"

#include "app/playback/position.h"
#include "app/recording/mediafileset.h"
#include "app/shell/backgroundtasks.h"
#include "app/shell/dialogs.h"
#include "app/shell/eventspane.h"
#include "app/shell/logviewerdlg.h"
#include "app/shell/mainframeparts.h"
#include "app/shell/mediaview.h"
#include "app/shell/pictureclock.h"
#include "app/shell/messagebox.h"
#include "app/shell/shellrecording.h"
#include "app/shell/threadhandoff.h"
#include "app/shell/sidepanes.h"
#include "app/shell/videoview.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"
#include "platform/messagequeue.h"
#include "statereport/corvane.h"
#include "app/shell/recordingspane.h"
#include "app/crypto/signature.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QSlider>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

namespace {

// Every posted window message travels as one of these.
const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class CWindowMessageEvent : public QEvent {
 public:
  CWindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
      : QEvent(kWindowMessageEvent), m_message(message), m_wParam(wParam), m_lParam(lParam) {}
  // A message box that never reached the window is freed with its event.
  ~CWindowMessageEvent() override {
    if (m_message == FM_SHOW_MESSAGE_BOX) delete reinterpret_cast<SShellMessageBox*>(m_lParam);
  }
  uint32_t m_message;
  uintptr_t m_wParam;
  intptr_t m_lParam;
};


// How often the status bar's picture text is refreshed besides the position messages (the
// agent sends none while paused, and the picture moves on while the player plays its buffer).
constexpr int kPictureStatusIntervalMs = 200;

// The width View / Recordings gives the side at least when it shows the pane.
constexpr int kRecordingsPaneWidth = 520;

// The step of Left and Right.
constexpr int32_t kJumpSeconds = 5;

const char* const kSnapshotFilters = "PNG Image (*.png);;JPEG Image (*.jpg *.jpeg)";
constexpr char16_t kSnapshotCaption[] = u"Save Snapshot";

// The extensions a dropped or recent media path may have besides a description (".mfd"),
// in the order a description's media file is looked for.
const char16_t* const kMediaExtensions[] = {u"h264", u"flv", u"aac", u"avi"};

// A description path ("x.mfd") stands for its recording: the media file beside it with the
// same base name. Other paths are returned as they are; an empty result: no media file.
std::u16string MediaPathFor(const std::u16string& wsPath) {
  const QFileInfo info(ToQString(wsPath));
  if (info.suffix().compare(QStringLiteral("mfd"), Qt::CaseInsensitive) != 0) return wsPath;
  const QString base = info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.');
  for (const char16_t* pExtension : kMediaExtensions) {
    const QString candidate = base + ToQString(pExtension);
    if (QFileInfo::exists(candidate)) return FromQString(candidate);
  }
  return {};
}

const char* const kOpenFilters =
    "Media Files (*.h264 *.aac *.flv *.avi);;H264 files (*.h264);;AAC Files (*.aac);;"
    "FLV Files (*.flv);;AVI Files (*.avi);;All Files (*)";

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction, in the order the objects depend on each other

CMainFrame::CMainFrame(const SMainFrameSetup& setup) : QMainWindow(nullptr) {
  CExVarsFrame frame("MF::MF");
  // The playback agent object; its thread starts once everything it uses exists.
  m_pRecording = std::make_unique<CShellRecording>(m_state, *this);
  m_pAgent = std::make_unique<CPlaybackAgent>(m_state, *m_pRecording, *this);
  m_pRecording->SetAgent(m_pAgent.get());
  // The message log recorder comes before anything that may log.
  m_logRecorder = CLogRecorder::Create();
  m_pRecording->FileSet().SetLogger(m_logRecorder.Get());

  std::u16string wsProgramFolder = setup.wsProgramFolder;
  if (wsProgramFolder.empty()) wsProgramFolder = GetModuleFolder();
  m_branding.Load(wsProgramFolder);
  m_brandingImages.Load(m_branding);

  m_pParts = std::make_unique<SMainFrameParts>();
  m_pParts->DiscoverPlugins(wsProgramFolder, setup.bLoadPlugins);
  m_pParts->CreateUpgrade(*this);
  m_pParts->CreateEvents();
  m_pRecording->SetEventsLoader([this](const CRecordingState& state) {
    if (m_bDisplayEventsLog.load() && m_pParts->LoadRecordingEvents(state)) Post(FM_SHOW_EVENTS, 0, 0);
  });

  m_options = PlayerOptions();
  m_pAgent->Start();
  if (InitSettingsFolder(m_settingsPaths))
    LoadSettings(m_settingsPaths.m_wsFile, m_options, m_logRecorder.Get(), &m_recentFiles);
  m_pAgent->SetOriginalAspectRatio(m_options.OriginalAspectRatio);
  m_pAgent->SetWindowTakesDecodedPictures(true);  // the video view zooms into them
  m_bDisplayEventsLog = m_options.DisplayEventsLog;

  // The window.
  setWindowTitle(ToQString(kDefaultTitle));
  setAcceptDrops(true);
  resize(900, 640);
  CreateActions();
  CreateMenus();
  CreateBars();
  CreatePanes();
  ApplyBranding();
  m_pParts->AttachUpgradeWindow(this);
  InitMediaPlayer();
  WatchMainThreadQueue();
}

CMainFrame::~CMainFrame() {
  CExVarsFrame frame("MF::~MF");
  // Long work stops first: the worker is cancelled and waited for, a frame index being
  // built is given up so that the agent sees its WM_QUIT soon.
  if (m_pTasks) m_pTasks->CancelAndWait();
  if (m_pRecording) m_pRecording->RefuseIndexBuilds();
  // The agent ends first: it gives back the player (Close, last Release) and nothing is
  // left that could post to this window or call into a plug-in.
  if (m_pAgent) {
    m_pAgent->PostMessage(WM_QUIT, 0);
    m_pAgent->Wait();
  }
  delete m_pLogViewer;
  m_pLogViewer = nullptr;
  // Options, events, upgrade, player, plug-in list, branding, recorder.
  m_options = PlayerOptions();
  if (m_pParts) m_pParts->DestroyEvents();
  if (m_pParts) m_pParts->DestroyUpgrade();
  m_pAgent.reset();
  m_pParts.reset();  // the plug-ins' "Destroy", then unloading
  m_brandingImages = SBrandingImages();
  m_pRecording.reset();
  m_logRecorder.Reset();
}

void CMainFrame::CreateActions() {
  struct SCommand {
    int32_t iId;
    const char* pszText;
    QKeySequence key;
  } commands[] = {
      {ID_FILE_OPEN, "&Open...", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {ID_FILE_EXPORT_FLV, "Export &FLV...", {}},
      {ID_FILE_EXPORT_MP4, "Export &MP4...", {}},
      {ID_FILE_CLOSE, "&Close", {}},
      {ID_MISC_VERIFY_SIGNATURE, "&Verify Signature", {}},
      {ID_MISC_DECRYPTION, "&Decryption...", {}},
      {ID_MISC_OPTIONS, "&Options...", {}},
      {ID_EFFECTS_SPEED, "&Speed...", {}},
      {ID_EFFECTS_KEEP_PITCH, "&Keep Pitch", {}},
      {ID_EFFECTS_FRAME_RATE, "&Frame Rate...", {}},
      {ID_EFFECTS_GO_TO_TIME, "&Go to time...", QKeySequence(Qt::CTRL | Qt::Key_G)},
      {ID_SECTION_SET_START, "Set &Start Point", {}},
      {ID_SECTION_SET_END, "Set &End Point", {}},
      {ID_SECTION_EXPORT, "E&xport...", {}},
      {ID_VIEW_MESSAGES_LOG, "&Messages Log", {}},
      {ID_VIEW_TOOLBAR, "&Toolbar", {}},
      {ID_VIEW_STATUS_BAR, "&Status Bar", {}},
      {ID_APP_ABOUT, "&About...", {}},
      {ID_HELP_UPGRADE, "&Upgrade", {}},
      {ID_HELP_WEBSITE_CMD, "&Website", {}},
      {ID_HELP_EMAIL_SUPPORT_CMD, "&Email Support", {}},
      {ID_HELP_DIAGNOSTIC_INFORMATION_CMD, "&Diagnostic Information", {}},
      {ID_PLAYBACK_PLAY, "Play", {}},
      {ID_PLAYBACK_PAUSE, "Pause", {}},
      {ID_PLAYBACK_STOP, "Stop", {}},
      {ID_FILE_SAVE_SNAPSHOT, "Save S&napshot...", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {ID_PLAYBACK_PLAY_PAUSE, "&Play / Pause", QKeySequence(Qt::Key_Space)},
      {ID_PLAYBACK_BACK_5S, "&Back 5 Seconds", QKeySequence(Qt::Key_Left)},
      {ID_PLAYBACK_FORWARD_5S, "F&orward 5 Seconds", QKeySequence(Qt::Key_Right)},
      {ID_VIEW_FULL_SCREEN, "&Full Screen", QKeySequence(Qt::Key_F11)},
      {ID_VIEW_RECORDINGS, "&Recordings", {}},
      {ID_PLAYBACK_PREVIOUS_FRAME, "Pre&vious Frame", QKeySequence(Qt::Key_Comma)},
      {ID_PLAYBACK_NEXT_FRAME, "&Next Frame", QKeySequence(Qt::Key_Period)},
      {ID_EFFECTS_PICTURE_ADJUSTMENTS, "Picture &Adjustments...", {}},
      {ID_EFFECTS_RESET_ADJUSTMENTS, "&Reset Picture Adjustments", {}},
      {ID_VIEW_WHOLE_PICTURE, "&Whole Picture", QKeySequence(Qt::CTRL | Qt::Key_0)},
  };
  for (const SCommand& command : commands) {
    auto* pAction = new QAction(QString::fromUtf8(command.pszText), this);
    pAction->setObjectName(QString::number(command.iId));
    pAction->setData(command.iId);
    if (!command.key.isEmpty()) pAction->setShortcut(command.key);
    const int32_t iId = command.iId;
    connect(pAction, &QAction::triggered, this, [this, iId] { OnCommand(iId); });
    m_actions[iId] = pAction;
    // Shortcuts work wherever the focus is in the window, also with the menu bar hidden
    // (full screen).
    addAction(pAction);
  }
  m_actions[ID_VIEW_FULL_SCREEN]->setCheckable(true);
  // Sound at other speeds keeps its pitch, where the player can do that.
  m_actions[ID_EFFECTS_KEEP_PITCH]->setCheckable(true);
  m_actions[ID_EFFECTS_KEEP_PITCH]->setEnabled(m_pParts->PlayerHasRevision(kPlayerInterfaceKeepPitch));
  m_actions[ID_EFFECTS_KEEP_PITCH]->setChecked(m_actions[ID_EFFECTS_KEEP_PITCH]->isEnabled());
  m_actions[ID_VIEW_RECORDINGS]->setCheckable(true);
  for (int32_t iId : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
    m_actions[iId]->setCheckable(true);
    m_actions[iId]->setChecked(true);
  }
  m_actions[ID_PLAYBACK_PLAY]->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  m_actions[ID_PLAYBACK_PAUSE]->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
  m_actions[ID_PLAYBACK_STOP]->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
}

void CMainFrame::CreateMenus() {
  auto add = [this](QMenu* pMenu, std::initializer_list<int32_t> ids) {
    for (int32_t iId : ids) {
      if (iId == 0)
        pMenu->addSeparator();
      else
        pMenu->addAction(m_actions[iId]);
    }
  };
  QMenu* pFile = menuBar()->addMenu(QStringLiteral("&File"));
  add(pFile, {ID_FILE_OPEN, ID_FILE_EXPORT_FLV, ID_FILE_EXPORT_MP4, ID_FILE_SAVE_SNAPSHOT, 0});
  m_pRecentMenu = pFile->addMenu(QStringLiteral("&Recent Files"));
  m_pRecentMenu->setObjectName(QStringLiteral("RecentFiles"));
  add(pFile, {0, ID_FILE_CLOSE});
  RebuildRecentFilesMenu();
  add(menuBar()->addMenu(QStringLiteral("&Misc")), {ID_MISC_VERIFY_SIGNATURE, ID_MISC_DECRYPTION, ID_MISC_OPTIONS});
  add(menuBar()->addMenu(QStringLiteral("&Effects")),
      {ID_EFFECTS_SPEED, ID_EFFECTS_KEEP_PITCH, ID_EFFECTS_FRAME_RATE, ID_EFFECTS_GO_TO_TIME, 0,
       ID_PLAYBACK_PLAY_PAUSE, ID_PLAYBACK_BACK_5S, ID_PLAYBACK_FORWARD_5S, ID_PLAYBACK_PREVIOUS_FRAME,
       ID_PLAYBACK_NEXT_FRAME, 0, ID_EFFECTS_PICTURE_ADJUSTMENTS, ID_EFFECTS_RESET_ADJUSTMENTS});
  add(menuBar()->addMenu(QStringLiteral("&Section")), {ID_SECTION_SET_START, ID_SECTION_SET_END, 0, ID_SECTION_EXPORT});
  add(menuBar()->addMenu(QStringLiteral("&View")),
      {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_FULL_SCREEN, ID_VIEW_WHOLE_PICTURE, 0, ID_VIEW_RECORDINGS,
       ID_VIEW_MESSAGES_LOG});
  add(menuBar()->addMenu(QStringLiteral("&Help")),
      {ID_APP_ABOUT, ID_HELP_UPGRADE, 0, ID_HELP_WEBSITE_CMD, ID_HELP_EMAIL_SUPPORT_CMD,
       ID_HELP_DIAGNOSTIC_INFORMATION_CMD});
}

void CMainFrame::CreateBars() {
  m_pToolBar = addToolBar(QStringLiteral("Toolbar"));
  // The playback toolbar (toolbar resource 228 of the design).
  m_pToolBar->setObjectName(QStringLiteral("PlaybackToolBar"));
  m_pToolBar->setIconSize(QSize(16, 15));
  m_pToolBar->setMovable(false);
  m_pToolBar->addAction(m_actions[ID_PLAYBACK_PLAY]);
  m_pToolBar->addAction(m_actions[ID_PLAYBACK_PAUSE]);
  m_pToolBar->addAction(m_actions[ID_PLAYBACK_STOP]);
  // Hiding the toolbar from the window's context menu unticks View / Toolbar as well.
  connect(m_pToolBar->toggleViewAction(), &QAction::triggered, m_actions[ID_VIEW_TOOLBAR], &QAction::setChecked);
  // "Ready" is the status bar's normal text: a menu's status tip covers it for a while and
  // it comes back when the tip goes.
  auto* pReady = new QLabel(QStringLiteral("Ready"), statusBar());
  pReady->setObjectName(QStringLiteral("ReadyStatus"));
  statusBar()->addWidget(pReady, 1);
  m_pPictureStatus = new QLabel(statusBar());
  m_pPictureStatus->setObjectName(QStringLiteral("PictureStatus"));
  statusBar()->addPermanentWidget(m_pPictureStatus);
  m_pTasks = new CBackgroundTasks(statusBar());
  statusBar()->addPermanentWidget(m_pTasks);
  auto* pTimer = new QTimer(this);
  connect(pTimer, &QTimer::timeout, this, &CMainFrame::RefreshPosition);
  pTimer->start(kPictureStatusIntervalMs);
}

void CMainFrame::CreatePanes() {
  m_pSplitter = new QSplitter(Qt::Horizontal, this);
  m_pMediaView = new CMediaView(m_pSplitter);
  m_pSide = new CSidePanes(m_pSplitter);
  m_pEventsList = new CEventsPane(m_pParts->Events(), m_pSide);
  m_pEventsList->hide();  // only the media view at first
  m_pSide->AddPane(m_pEventsList);
  CRecordingsPane::SSource source;
  source.openMedia = [this] { return m_state.OpenedRecording()->m_wsFullPath; };
  source.keyText = [this] { return m_state.m_key.GetText(); };
  source.sSignatureKey = BuiltInSignatureKey();
  m_pRecordingsPane = new CRecordingsPane(std::move(source), m_pSide);
  m_pRecordingsPane->hide();
  m_pSide->AddPane(m_pRecordingsPane);
  connect(m_pRecordingsPane, &CRecordingsPane::OpenRecordingRequested, this,
          [this](const QString& path) { OpenMediaPath(FromQString(path)); });
  m_pSplitter->addWidget(m_pMediaView);
  m_pSplitter->addWidget(m_pSide);
  setCentralWidget(m_pSplitter);

  connect(m_pMediaView, &CMediaView::ViewResized, this, [this] { Post(FM_VIEW_RESIZED, 0, 0); });
  connect(m_pMediaView, &CMediaView::TrackbarScrolled, this, &CMainFrame::OnTrackbarScroll);
  m_pMediaView->Trackbar()->SetClockText([this](int iPosition) { return TrackbarClockText(iPosition); });
  connect(m_pEventsList, &CEventsPane::EventClicked, this, [this](int iRow) { OnEventClicked(iRow); });
}

void CMainFrame::ApplyBranding() {
  m_actions[ID_HELP_UPGRADE]->setEnabled(m_actions[ID_HELP_UPGRADE]->isEnabled() && m_branding.UpgradeEnabled());
  if (!m_branding.WebsiteEnabled()) m_actions[ID_HELP_WEBSITE_CMD]->setEnabled(false);
  if (!m_branding.EmailSupportEnabled()) m_actions[ID_HELP_EMAIL_SUPPORT_CMD]->setEnabled(false);
  if (std::optional<std::u16string> wsName = m_branding.Text(kApplicationNameElement)) {
    setWindowTitle(ToQString(*wsName));
    SetWin32ExceptionAppName(WideToUTF8(*wsName).c_str());
  }
  if (!m_brandingImages.logoIcon.isNull()) setWindowIcon(m_brandingImages.logoIcon);
}

bool CMainFrame::InitMediaPlayer() {
  CExVarsFrame frame("MF::IMP");
  if (m_bHasPlayer) {
    // The player exists: bring it up to date with the window's values.
    m_pAgent->WithPlayer([this](IMediaStreamPlayer* pPlayer) {
      if (!pPlayer) return;
      pPlayer->SetFrameRate(static_cast<double>(m_state.m_iFrameRate.load()));
      pPlayer->SetSpeed(m_state.m_dSpeedFactor.load());
    });
    PassVisualLocation();
    return true;
  }
  IMediaStreamPlayer* pPlayer = m_pParts->CreatePlayer();
  if (!pPlayer) return false;
  pPlayer->AddRef();
  pPlayer->SetLogger(m_logRecorder.Get());
  pPlayer->SetAudioDevice(0);
  pPlayer->SetFrameRate(static_cast<double>(m_state.m_iFrameRate.load()));
  pPlayer->SetSpeed(m_state.m_dSpeedFactor.load());
  // The agent takes its own reference and from now on owns the player.
  m_pAgent->SetPlayer(pPlayer, m_pParts->PlayerCanHoldPicture(), m_pParts->PlayerReportsPictures(),
                      m_pParts->PlayerCachesPictures());
  pPlayer->Release();
  m_bHasPlayer = true;
  PassVisualLocation();
  return true;
}

void CMainFrame::PassVisualLocation() {
  CQuillonView* pVideo = m_pMediaView->VideoWindow();
  const QPoint topLeft = pVideo->mapToGlobal(QPoint(0, 0));
  const int32_t iLeft = topLeft.x(), iTop = topLeft.y();
  const int32_t iRight = iLeft + pVideo->width(), iBottom = iTop + pVideo->height();
  m_pAgent->WithPlayer([&](IMediaStreamPlayer* pPlayer) {
    if (pPlayer) pPlayer->SetVisualLocation(pVideo, iLeft, iTop, iRight, iBottom);
  });
}

void CMainFrame::WatchMainThreadQueue() {
  // The state report library asks the main thread to quit through its platform queue.
  const int iFd = ThreadMessageWakeFd();
  if (iFd < 0) return;
  m_pQueueNotifier = new QSocketNotifier(iFd, QSocketNotifier::Read, this);
  connect(m_pQueueNotifier, &QSocketNotifier::activated, this, [this] {
    SThreadMessage message;
    while (PeekThreadMessage(&message, true)) {
      if (message.uiMessage == WM_QUIT) {
        close();
        QCoreApplication::exit(static_cast<int>(message.wParam));
      }
    }
  });
}

void CMainFrame::PostToAgent(uint32_t message, intptr_t lParam) { m_pAgent->PostMessage(message, lParam); }

// ---------------------------------------------------------------------------------------
// Window messages

void CMainFrame::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* pEvent = new CWindowMessageEvent(message, wParam, lParam);
  ReleaseToOtherThread(pEvent);  // before the post: the window thread may free it at once
  QCoreApplication::postEvent(this, pEvent);
}

bool CMainFrame::event(QEvent* pEvent) {
  if (pEvent->type() == kWindowMessageEvent) {
    auto* pMessage = static_cast<CWindowMessageEvent*>(pEvent);
    AcquireFromOtherThread(pMessage);
    const uint32_t message = pMessage->m_message;
    const intptr_t lParam = pMessage->m_lParam;
    pMessage->m_message = 0;  // what it carries is handed on
    OnWindowMessage(message, pMessage->m_wParam, lParam);
    return true;
  }
  return QMainWindow::event(pEvent);
}

void CMainFrame::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case FM_LOG_VIEWER_CLOSED:
      if (m_pLogViewer) m_pLogViewer->deleteLater();
      m_pLogViewer = nullptr;
      break;
    case FM_UPDATE_POSITION: RefreshPosition(); break;
    case FM_RUN_UPGRADE: OnRunUpgrade(); break;
    case FM_ASK_DECRYPTION_KEY: OnAskDecryptionKey(wParam != 0); break;
    case FM_SHOW_EVENTS: OnShowEvents(); break;
    case FM_VIEW_RESIZED: PassVisualLocation(); break;
    case FM_INDEX_BUILD_STARTED:
      if (!m_bClosing) m_pTasks->WatchExternal(QStringLiteral("Building frame index..."), m_pRecording->IndexBuildProgress());
      break;
    case FM_INDEX_BUILD_ENDED: OnIndexBuildEnded(static_cast<int32_t>(wParam)); break;
    case FM_INDEX_DAMAGED: {
      std::unique_ptr<SShellMessageBox> pBox(reinterpret_cast<SShellMessageBox*>(lParam));
      if (pBox && !m_bClosing) OnIndexDamaged(pBox->wsText);
      break;
    }
    case FM_SHOW_MESSAGE_BOX: {
      std::unique_ptr<SShellMessageBox> pBox(reinterpret_cast<SShellMessageBox*>(lParam));
      if (pBox && !m_bClosing) ShowMessageBox(this, pBox->wsText, pBox->wsCaption);
      break;
    }
    default:
      m_pParts->OnOtherWindowMessage(message, wParam, lParam);
      break;
  }
}

void CMainFrame::OnTrackbarScroll(int iCode, int iPosition) {
  switch (iCode) {
    case TB_THUMBTRACK:
      // The first one comes with the press; every further one is a move of the thumb,
      // which shows the key picture there (the agent keeps only the latest).
      if (m_state.m_bTrackbarDragged.load() && iPosition != m_iDragPosition)
        PostToAgent(PM_PREVIEW_FRAME, m_pAgent->RecordForThumb(iPosition));
      m_iDragPosition = iPosition;
      m_state.m_bTrackbarDragged = true;
      break;
    case TB_ENDTRACK: m_state.m_bTrackbarDragged = false; break;
    case TB_THUMBPOSITION:
      PostToAgent(PM_SEEK_FRAME, m_pAgent->RecordForThumb(iPosition));
      break;
    default: break;  // the next position refresh puts the thumb back
  }
}

void CMainFrame::closeEvent(QCloseEvent* pEvent) {
  CExVarsFrame frame("MF::OnClose");
  // The agent is told first; it lets go of the player while the window goes away.
  m_bClosing = true;
  // Long work is cancelled (the worker is waited for; a partial export is removed by the
  // work itself), so that nothing is left running or half written behind the window.
  m_pTasks->CancelAndWait();
  m_pRecordingsPane->Stop();  // no folder is read on behind a closed window
  m_pRecording->RefuseIndexBuilds();
  PostToAgent(WM_QUIT, 0);
  if (m_pLogViewer) m_pLogViewer->OnClose();
  pEvent->accept();
}

void CMainFrame::resizeEvent(QResizeEvent* pEvent) {
  QMainWindow::resizeEvent(pEvent);
  if (windowState() & Qt::WindowMinimized) return;
  if (m_pParts && m_pParts->EventCount() > 0) LayOutEventsPane();
}

void CMainFrame::LayOutEventsPane() {
  m_pEventsList->LayOut(m_pSplitter);
  KeepRecordingsPaneWide();
}

int CMainFrame::EventRowCount() const { return m_pEventsList->model()->rowCount(); }

void CMainFrame::OnShowEvents() {
  m_pEventsList->ShowEvents(m_pSplitter);
  UpdateTrackbarMarks(true);
  KeepRecordingsPaneWide();
}

void CMainFrame::OnEventClicked(int iRow) {
  CExVarsFrame frame("MF::OEC");
  if (iRow < 0) return;
  if (!m_pParts->OpenEventRecording(iRow, m_state, *m_pAgent))
    ShowMessageBox(this, QStringLiteral("Media not found"), QStringLiteral("Find recording"));
}

void CMainFrame::OnAskDecryptionKey(bool bKeyRejected) {
  if (m_bClosing) return;
  CDecryptionParamsDlg dialog(m_state.m_key.GetText(), this);
  if (bKeyRejected) {
    dialog.SetNote(QStringLiteral("The key does not unscramble this recording. Enter its key."));
    const std::string text = "The key does not unscramble " + WideToUTF8(m_pRecording->OpeningPath()) +
                             "; nothing was built from it and the key is asked for again.";
    m_logRecorder->Log(lsWarning, text.c_str());
  }
  if (dialog.Run() != IDOK) return;
  m_state.m_key.SetDecryptionKey(dialog.Key());
  PostToAgent(PM_OPEN_RECORDING, 0);
}

void CMainFrame::OnIndexDamaged(const std::u16string& wsWhat) {
  m_logRecorder->Log(lsWarning, WideToUTF8(wsWhat).c_str());
  const QString question =
      ToQString(wsWhat) + QStringLiteral("\n\nOnly what the index holds can be played. Build the index anew from the "
                                         "media? (In the cache folder when the recording's folder is write-protected.)");
  if (!AskYesNo(this, question, QStringLiteral("KOV AV Player"))) return;
  m_pRecording->FileSet().RequestIndexRebuild();
  PostToAgent(PM_OPEN_RECORDING, 0);
}

void CMainFrame::OnIndexBuildEnded(int32_t iOutcome) {
  m_pTasks->EndExternal();
  if (iOutcome != ewoCancelled) return;
  // The open was given up: nothing of the recording was opened and no index was left.
  const std::string text = "Opening " + WideToUTF8(m_pRecording->OpeningPath()) +
                           " was cancelled while its frame index was built; the partial index was removed "
                           "and the recording was not opened.";
  m_logRecorder->Log(lsWarning, text.c_str());
}

void CMainFrame::OnRunUpgrade() {
  m_pParts->RunInstaller();
  close();
}

// ---------------------------------------------------------------------------------------
// Commands

QAction* CMainFrame::CommandAction(int32_t iCommand) const {
  auto it = m_actions.find(iCommand);
  return it == m_actions.end() ? nullptr : it->second;
}

bool CMainFrame::OnCommand(int32_t iCommand) {
  QAction* pAction = CommandAction(iCommand);
  if (!pAction || !pAction->isEnabled()) return false;
  switch (iCommand) {
    case ID_FILE_OPEN: OnFileOpen(); break;
    case ID_FILE_EXPORT_FLV: OnExportFlv(); break;
    case ID_FILE_EXPORT_MP4: OnExportMp4(); break;
    case ID_FILE_CLOSE: close(); break;
    case ID_MISC_VERIFY_SIGNATURE: OnVerifySignature(); break;
    case ID_MISC_DECRYPTION: OnDecryption(); break;
    case ID_MISC_OPTIONS: OnOptions(); break;
    case ID_EFFECTS_SPEED: OnSpeed(); break;
    case ID_EFFECTS_KEEP_PITCH: OnKeepPitch(); break;
    case ID_EFFECTS_FRAME_RATE: OnFrameRate(); break;
    case ID_EFFECTS_GO_TO_TIME: OnGoToTime(); break;
    case ID_SECTION_SET_START: OnSetSectionPoint(true); break;
    case ID_SECTION_SET_END: OnSetSectionPoint(false); break;
    case ID_SECTION_EXPORT: OnSectionExport(); break;
    case ID_VIEW_MESSAGES_LOG: OnMessagesLog(); break;
    case ID_VIEW_TOOLBAR: m_pToolBar->setVisible(pAction->isChecked()); break;
    case ID_VIEW_STATUS_BAR: statusBar()->setVisible(pAction->isChecked()); break;
    case ID_APP_ABOUT: OnAbout(); break;
    case ID_HELP_UPGRADE: OnUpgrade(); break;
    case ID_HELP_WEBSITE_CMD:
    case ID_HELP_EMAIL_SUPPORT_CMD:
    case ID_HELP_DIAGNOSTIC_INFORMATION_CMD: OnHelp(iCommand); break;
    case ID_PLAYBACK_PLAY: PostToAgent(PM_PLAY, 0); break;
    case ID_PLAYBACK_PAUSE: PostToAgent(PM_PAUSE, 0); break;
    case ID_PLAYBACK_STOP: PostToAgent(PM_STOP, 0); break;
    case ID_FILE_SAVE_SNAPSHOT: OnSaveSnapshot(); break;
    case ID_PLAYBACK_PLAY_PAUSE: OnPlayPause(); break;
    case ID_PLAYBACK_BACK_5S: OnJumpSeconds(-kJumpSeconds); break;
    case ID_PLAYBACK_FORWARD_5S: OnJumpSeconds(kJumpSeconds); break;
    case ID_PLAYBACK_PREVIOUS_FRAME: OnStepFrame(-1); break;
    case ID_PLAYBACK_NEXT_FRAME: OnStepFrame(1); break;
    case ID_VIEW_FULL_SCREEN: OnFullScreen(); break;
    case ID_VIEW_RECORDINGS: OnViewRecordings(pAction->isChecked()); break;
    case ID_EFFECTS_PICTURE_ADJUSTMENTS: OnPictureAdjustments(); break;
    case ID_EFFECTS_RESET_ADJUSTMENTS: OnResetAdjustments(); break;
    case ID_VIEW_WHOLE_PICTURE: m_pMediaView->VideoWindow()->ResetZoom(); break;
    default:
      if (iCommand >= ID_FILE_MRU_FIRST && iCommand <= ID_FILE_MRU_LAST) {
        OnRecentFile(iCommand);
        break;
      }
      return false;
  }
  return true;
}

std::optional<QString> CMainFrame::MediaPathArgument(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i)
    if (!arguments[i].startsWith(QLatin1Char('-'))) return arguments[i];
  return std::nullopt;
}

void CMainFrame::ProcessCommandLine(const QStringList& arguments) {
  if (std::optional<QString> path = MediaPathArgument(arguments)) OpenMediaPath(FromQString(*path));
}

bool CMainFrame::OpenMediaPath(const std::u16string& wsGivenPath) {
  CExVarsFrame frame("MF::OMP");
  // A description opens its recording.
  const std::u16string wsPath = MediaPathFor(wsGivenPath);
  std::u16string wsBase, wsExtension;
  if (wsPath.empty() || !SplitRecordingPath(wsPath, wsBase, wsExtension)) {
    ShowMessageBox(this, std::u16string(u"Bad File Name"), std::u16string(kFileErrorCaption));
    return false;
  }
  // The agent sets the recording state's path when it takes the request.
  m_pAgent->OpenRecording(wsPath);
  RememberRecentFile(wsPath);
  return true;
}

void CMainFrame::OnFileOpen() {
  QString path = AskOpenFileName(this, QString::fromUtf8(kOpenFilters));
  if (path.isEmpty()) return;
  OpenMediaPath(FromQString(path));
}

void CMainFrame::OnExportFlv() { m_pParts->OnExportFlv(this, m_state, *m_pTasks); }
void CMainFrame::OnExportMp4() { m_pParts->OnExportMp4(this, m_state, *m_pTasks); }

void CMainFrame::OnVerifySignature() { m_pParts->OnVerifySignature(this, m_state, *m_pTasks); }

void CMainFrame::OnSectionExport() { m_pParts->OnSectionExport(this, m_state, *m_pTasks); }

void CMainFrame::OnDecryption() {
  CDecryptionParamsDlg dialog(m_state.m_key.GetText(), this);
  if (dialog.Run() == IDOK) m_state.m_key.SetDecryptionKey(dialog.Key());
}

void CMainFrame::OnOptions() {
  COptionsDlg dialog(m_options, this);
  if (dialog.Run() != IDOK) return;
  m_options = dialog.Options();
  m_pAgent->SetOriginalAspectRatio(m_options.OriginalAspectRatio);
  m_pAgent->SetWindowTakesDecodedPictures(true);  // the video view zooms into them
  m_bDisplayEventsLog = m_options.DisplayEventsLog;
  SaveSettingsFile();
}

void CMainFrame::SaveSettingsFile() {
  if (!m_settingsPaths.m_wsFile.empty())
    SaveSettings(m_settingsPaths.m_wsFile, m_options, m_logRecorder.Get(), &m_recentFiles);
}

void CMainFrame::OnSpeed() {
  CPlaybackSpeedDlg dialog(m_state.m_iSpeedNumerator.load(), m_state.m_iSpeedDenominator.load(), this);
  if (dialog.Run() != IDOK) return;
  m_state.m_iSpeedNumerator = dialog.Numerator();
  m_state.m_iSpeedDenominator = dialog.Denominator();
  const double dFactor = SpeedFactor(dialog.Numerator(), dialog.Denominator());
  m_state.m_dSpeedFactor = dFactor;
  m_pAgent->WithPlayer([dFactor](IMediaStreamPlayer* pPlayer) {
    if (pPlayer) pPlayer->SetSpeed(dFactor);
  });
}

void CMainFrame::OnFrameRate() {
  CSelectFrameRateDlg dialog(m_state.m_iFrameRate.load(), this);
  if (dialog.Run() != IDOK) return;
  const int32_t iRate = dialog.FrameRate();
  if (!AcceptFrameRate(iRate)) return;
  m_state.m_iFrameRate = iRate;
  m_pAgent->WithPlayer([iRate](IMediaStreamPlayer* pPlayer) {
    if (pPlayer) pPlayer->SetFrameRate(static_cast<double>(iRate));
  });
}

void CMainFrame::OnGoToTime() {
  const std::u16string wsStart = m_state.OpenedRecording()->m_wsStartingTime;
  if (wsStart.empty()) {
    ShowMessageBox(this, std::u16string(kNoStartingTimeText), std::u16string(kGoToTimeCaption));
    return;
  }
  CFindPlaybackTimeDlg dialog(wsStart, this);
  if (dialog.Run() != IDOK) return;
  PostToAgent(PM_GO_TO_TIME, dialog.OffsetSeconds());
}

void CMainFrame::OnSetSectionPoint(bool bStart) {
  const int32_t iFrame = m_state.m_iCurrentFrame.load();
  if (bStart) {
    m_state.m_iSectionStartFrame = iFrame;
    ShowMessageBox(this, std::u16string(kStartPointSetText), std::u16string(kSectionCaption));
  } else {
    m_state.m_iSectionEndFrame = iFrame;
    ShowMessageBox(this, std::u16string(kEndPointSetText), std::u16string(kSectionCaption));
  }
}

void CMainFrame::OnMessagesLog() {
  if (!m_pLogViewer) m_pLogViewer = new CLogViewerDlg(m_logRecorder.Get(), this, this);
  m_pLogViewer->ShowViewer();
}

void CMainFrame::OnAbout() {
  CAboutDlg dialog(m_branding, m_brandingImages.logo, this);
  dialog.Run();
}

void CMainFrame::OnUpgrade() { m_pParts->StartUpgrade(); }

void CMainFrame::OnHelp(int32_t iCommand) { m_pParts->OnHelp(iCommand, m_branding, m_state); }

// ---------------------------------------------------------------------------------------
// The picture on screen: status bar and snapshot

CMainFrame::SScreenPicture CMainFrame::DisplayedPicture() {
  SScreenPicture picture;
  if (std::optional<CPlaybackAgent::SShownPicture> shown = m_pAgent->GetShownPicture()) {
    picture.iPicture = shown->iPicture;
    picture.iCount = shown->iCount;
    picture.iRecord = shown->iRecord;
    picture.iTimeRecord = shown->iTimeRecord;
  }
  return picture;
}

// The picture's offset into the recording: its first record's time stamp, or, without time
// stamps, picture / frame rate.
std::optional<int64_t> CMainFrame::DisplayedPictureOffset(const SScreenPicture& picture) const {
  const CFrameTimeTable& times = m_pRecording->FrameTimes();
  if (!m_state.OpenedRecording()->m_bIndexHasTimestamps)
    return PictureOffsetMicroseconds(false, picture.iPicture, std::nullopt, std::nullopt, m_state.m_iFrameRate.load());
  return PictureOffsetMicroseconds(true, picture.iTimeRecord, times.TimeStamp(picture.iTimeRecord), times.FirstTimeStamp(),
                                   m_state.m_iFrameRate.load());
}

// The trackbar and the status bar name the same picture: both are set from one look at
// the picture on screen, at every position message and on the status timer.
void CMainFrame::RefreshPosition() {
  const int32_t iCount = m_state.m_iFrameCount.load();
  const SScreenPicture picture = iCount > 0 ? DisplayedPicture() : SScreenPicture();
  if (picture.iCount > 0 && !m_state.m_bTrackbarDragged.load())
    m_pMediaView->Trackbar()->setValue(PictureTrackbarPosition(picture.iPicture, picture.iCount));
  UpdatePictureStatus(picture);
  UpdateTrackbarMarks();
}

void CMainFrame::UpdateTrackbarMarks(bool bForce) {
  std::shared_ptr<const CTrackbarTimeline> timeline = m_pAgent->Timeline();
  if (!bForce && timeline == m_pMarkedTimeline) return;
  m_pMarkedTimeline = timeline;
  std::vector<CTrackbar::SMark> vMarks;
  const EventHistory* pEvents = m_pParts->Events();
  if (timeline && pEvents) {
    for (const STrackbarMark& mark : EventMarks(*pEvents, *timeline, m_state.OpenedRecording()->m_wsStartingTime))
      vMarks.push_back({mark.dPosition, ToQString(mark.wsText)});
  }
  m_pMediaView->Trackbar()->SetMarks(std::move(vMarks));
}

QString CMainFrame::TrackbarClockText(int iPosition) {
  const std::shared_ptr<const CTrackbarTimeline> timeline = m_pAgent->Timeline();
  if (m_state.m_ePlaybackState.load() == PlaybackState::None || !timeline) return {};
  const std::optional<int64_t> offset = timeline->OffsetAt(iPosition);
  return offset ? ToQString(ClockTimeText(m_state.OpenedRecording()->m_wsStartingTime, *offset)) : QString();
}

void CMainFrame::UpdatePictureStatus(const SScreenPicture& picture) {
  if (m_state.m_ePlaybackState.load() == PlaybackState::None || picture.iCount <= 0) {
    m_pPictureStatus->clear();
    return;
  }
  std::u16string wsClock;
  if (std::optional<int64_t> offset = DisplayedPictureOffset(picture))
    wsClock = ClockTimeText(m_state.OpenedRecording()->m_wsStartingTime, *offset);
  m_pPictureStatus->setText(ToQString(PictureStatusText(wsClock, picture.iPicture, picture.iCount)));
}

QString CMainFrame::SnapshotDefaultPath() {
  const std::shared_ptr<const SOpenedRecording> opened = m_state.OpenedRecording();
  const SScreenPicture picture = DisplayedPicture();
  std::u16string wsClock;
  if (std::optional<int64_t> offset = picture.iCount > 0 ? DisplayedPictureOffset(picture) : std::nullopt)
    wsClock = ClockTimeText(opened->m_wsStartingTime, *offset);
  const QString folder = QFileInfo(ToQString(opened->m_wsFullPath)).path();
  return folder + QLatin1Char('/') + ToQString(SnapshotFileName(opened->m_iDeviceID, wsClock));
}

void CMainFrame::OnSaveSnapshot() {
  if (!m_bHasPlayer || m_state.m_ePlaybackState.load() == PlaybackState::None) {
    ShowMessageBox(this, std::u16string(u"No picture to save"), std::u16string(kSnapshotCaption));
    return;
  }
  // The name is proposed for the picture shown now, before the dialog lets time pass.
  const QString proposed = SnapshotDefaultPath();
  const QString path =
      AskSaveFileName(this, QString::fromUtf8(kSnapshotFilters), QStringLiteral("png"), proposed);
  if (path.isEmpty()) return;
  const std::u16string wsPath = FromQString(path);
  bool bSaved = false;
  // Zoomed or adjusted, the snapshot is what the view shows at decoded pixels; otherwise
  // the player writes the whole decoded picture.
  if (m_pMediaView->VideoWindow()->SnapshotIsTheView())
    bSaved = SaveViewSnapshot(path);
  else
    m_pAgent->WithPlayer([&](IMediaStreamPlayer* pPlayer) {
      if (pPlayer) bSaved = pPlayer->SaveCurrentFrame(wsPath.c_str());
    });
  if (!bSaved) ShowMessageBox(this, QStringLiteral("The snapshot could not be saved."), ToQString(kSnapshotCaption));
}

// ---------------------------------------------------------------------------------------
// Keyboard, full screen, drag and drop, recent files

void CMainFrame::OnPlayPause() {
  if (m_state.m_ePlaybackState.load() == PlaybackState::None) return;  // nothing opened yet
  PostToAgent(m_state.m_ePlaybackState.load() == PlaybackState::Playing ? PM_PAUSE : PM_PLAY, 0);
}

// Stepping works on a paused picture: a playing recording is paused first (the agent takes
// the two orders in turn).
void CMainFrame::OnStepFrame(int32_t iDirection) {
  const PlaybackState eState = m_state.m_ePlaybackState.load();
  if (eState == PlaybackState::None || m_state.m_iFrameCount.load() <= 0) return;
  if (eState == PlaybackState::Playing) PostToAgent(PM_PAUSE, 0);
  PostToAgent(PM_STEP_FRAME, iDirection);
}

void CMainFrame::OnJumpSeconds(int32_t iSeconds) {
  const int32_t iCount = m_state.m_iFrameCount.load();
  if (m_state.m_ePlaybackState.load() == PlaybackState::None || iCount <= 0) return;
  const SScreenPicture picture = DisplayedPicture();
  if (picture.iCount <= 0) return;
  if (!m_state.OpenedRecording()->m_bIndexHasTimestamps) {
    // Without time stamps a second is a frame rate's worth of pictures.
    const int64_t iRate = std::max(m_state.m_iFrameRate.load(), 1);
    const int64_t iTarget = std::clamp<int64_t>(picture.iPicture + iSeconds * iRate, 0, picture.iCount - 1);
    PostToAgent(PM_SEEK_FRAME, m_pAgent->FirstRecordOfPicture(static_cast<int32_t>(iTarget)));
    return;
  }
  const std::optional<int64_t> offset = DisplayedPictureOffset(picture);
  if (!offset) return;
  int64_t iTarget = std::max<int64_t>(*offset / 1000000 + iSeconds, 0);
  // Go to time fails (and stops) beyond the last record's second: go no further than that.
  if (std::optional<int64_t> last = m_pRecording->LastSecond()) iTarget = std::min(iTarget, *last);
  PostToAgent(PM_GO_TO_TIME, static_cast<intptr_t>(iTarget));
}

// The player hears at once; the agent passes the choice on at every open.
void CMainFrame::OnKeepPitch() {
  m_pAgent->SetSpeedChangesPitch(!m_actions[ID_EFFECTS_KEEP_PITCH]->isChecked());
  const int32_t iOptions = m_pAgent->PlayerOptions();
  m_pAgent->WithPlayer([iOptions](IMediaStreamPlayer* pPlayer) {
    if (pPlayer) pPlayer->SetOptions(iOptions);
  });
}

void CMainFrame::OnFullScreen() {
  m_bVideoFullScreen = !m_bVideoFullScreen;
  m_actions[ID_VIEW_FULL_SCREEN]->setChecked(m_bVideoFullScreen);
  const bool bBars = !m_bVideoFullScreen;
  menuBar()->setVisible(bBars);
  m_pToolBar->setVisible(bBars && m_actions[ID_VIEW_TOOLBAR]->isChecked());
  statusBar()->setVisible(bBars && m_actions[ID_VIEW_STATUS_BAR]->isChecked());
  m_pSide->SetAllowed(!m_bVideoFullScreen);
  if (m_bVideoFullScreen) {
    m_pEventsList->hide();
    showFullScreen();
  } else {
    showNormal();
    if (m_pParts->EventCount() > 0) LayOutEventsPane();
  }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* pEvent) {
  const QMimeData* pData = pEvent->mimeData();
  if (pData && pData->hasUrls())
    for (const QUrl& url : pData->urls())
      if (url.isLocalFile()) {
        pEvent->acceptProposedAction();
        return;
      }
  pEvent->ignore();
}

void CMainFrame::dropEvent(QDropEvent* pEvent) {
  const QMimeData* pData = pEvent->mimeData();
  if (!pData) return;
  // The first local file is opened, as the command line takes its first path.
  for (const QUrl& url : pData->urls()) {
    if (!url.isLocalFile()) continue;
    pEvent->acceptProposedAction();
    OpenMediaPath(FromQString(url.toLocalFile()));
    return;
  }
}

void CMainFrame::RememberRecentFile(const std::u16string& wsPath) {
  AddRecentFile(m_recentFiles, wsPath);
  RebuildRecentFilesMenu();
  SaveSettingsFile();
}

void CMainFrame::RebuildRecentFilesMenu() {
  for (int32_t iId = ID_FILE_MRU_FIRST; iId <= ID_FILE_MRU_LAST; ++iId) {
    auto it = m_actions.find(iId);
    if (it == m_actions.end()) continue;
    // The action may be the one whose trigger led here.
    it->second->deleteLater();
    m_actions.erase(it);
  }
  m_pRecentMenu->clear();
  int32_t iId = ID_FILE_MRU_FIRST;
  for (const std::u16string& wsPath : m_recentFiles) {
    if (iId > ID_FILE_MRU_LAST) break;
    const int iNumber = iId - ID_FILE_MRU_FIRST + 1;
    auto* pAction = new QAction(QStringLiteral("&%1 %2").arg(iNumber % 10).arg(ToQString(wsPath)), this);
    pAction->setObjectName(QString::number(iId));
    pAction->setData(iId);
    connect(pAction, &QAction::triggered, this, [this, iId] { OnCommand(iId); });
    m_pRecentMenu->addAction(pAction);
    m_actions[iId] = pAction;
    ++iId;
  }
  m_pRecentMenu->setEnabled(!m_recentFiles.empty());
}

void CMainFrame::OnRecentFile(int32_t iCommand) {
  const size_t uiIndex = static_cast<size_t>(iCommand - ID_FILE_MRU_FIRST);
  if (uiIndex >= m_recentFiles.size()) return;
  const std::u16string wsPath = m_recentFiles[uiIndex];  // the list changes when it opens
  OpenMediaPath(wsPath);
}

void CMainFrame::OnViewRecordings(bool bShow) {
  if (!m_pRecordingsPane) return;
  m_pRecordingsPane->setVisible(bShow);
  KeepRecordingsPaneWide();
}

void CMainFrame::KeepRecordingsPaneWide() {
  // The events pane's rule sets the side to its own width; with the Recordings pane below
  // it the side keeps room for that one's columns.
  auto widen = [this] {
    if (m_pRecordingsPane && !m_pRecordingsPane->isHidden() && !m_pSide->isHidden())
      m_pSide->Widen(m_pSplitter, kRecordingsPaneWidth);
  };
  widen();
  // The splitter lays out a side it has just seen shown once more (and the events pane
  // places itself once more after that): widen it after them too.
  QTimer::singleShot(0, this, widen);
}
