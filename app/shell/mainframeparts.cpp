#include "app/shell/mainframeparts.h"
#include "quillonversion.h"

#include "app/playback/agent.h"
#include "app/playback/position.h"
#include "app/recording/recordingstate.h"
#include "app/shell/backgroundtasks.h"
#include "app/shell/customtexts.h"
#include "app/shell/messagebox.h"
#include "app/shell/shellrecording.h"
#include "foundation/textutil.h"

#include <QWidget>

#ifdef QUILLON_HAVE_LOADER
#include "app/playback/loader.h"
#endif
#ifdef QUILLON_HAVE_UPGRADE
#include "app/upgrade/applicationupgrade.h"
#include "app/upgrade/gui/upgradewindow.h"
#include "app/upgrade/help.h"
#endif
#ifdef QUILLON_HAVE_TOOLS
#include "app/tools/damagereport.h"
#include "app/tools/exporttasks.h"
#include "app/tools/flvexport.h"
#include "app/tools/mp4export.h"
#include "app/tools/sectionextraction.h"
#include "app/tools/signatureverification.h"
#endif
#ifdef QUILLON_HAVE_EVENTS
#include "app/playback/eventspane.h"
#include "app/recording/eventhistory.h"
#endif

#include "app/shell/commandids.h"

struct SMainFrameParts::SImpl {
#ifdef QUILLON_HAVE_LOADER
  std::unique_ptr<PlayerLibraryList> libraries;
  int iSelected = -1;
#endif
#ifdef QUILLON_HAVE_UPGRADE
  std::unique_ptr<CApplicationUpgrade> upgrade;
  CUpgradeWindow* pUpgradeWindow = nullptr;
#endif
#ifdef QUILLON_HAVE_EVENTS
  std::unique_ptr<EventHistory> events;
#endif
};

SMainFrameParts::SMainFrameParts() : m_pImpl(std::make_unique<SImpl>()) {}
SMainFrameParts::~SMainFrameParts() {
  DestroyUpgrade();
  DestroyEvents();
}

// ---------------------------------------------------------------------------------------
// Player plug-ins

void SMainFrameParts::DiscoverPlugins(const std::u16string& wsFolder, bool bLoad) {
#ifdef QUILLON_HAVE_LOADER
  if (!bLoad) return;
  m_pImpl->libraries = std::make_unique<PlayerLibraryList>(wsFolder);
  m_pImpl->iSelected = m_pImpl->libraries->FindByName(kLumetraLibraryName);
#else
  (void)wsFolder;
  (void)bLoad;
#endif
}

IMediaStreamPlayer* SMainFrameParts::CreatePlayer() {
#ifdef QUILLON_HAVE_LOADER
  if (!m_pImpl->libraries || m_pImpl->iSelected < 0) return nullptr;
  return (*m_pImpl->libraries)[m_pImpl->iSelected].CreatePlayer();
#else
  return nullptr;
#endif
}

// Whether the selected module's players have the slots of `iRevision` (kPlayerInterface*).
bool SMainFrameParts::PlayerHasRevision(int32_t iRevision) const {
#ifdef QUILLON_HAVE_LOADER
  if (!m_pImpl->libraries || m_pImpl->iSelected < 0) return false;
  return (*m_pImpl->libraries)[m_pImpl->iSelected].GetInterfaceRevision() >= iRevision;
#else
  (void)iRevision;
  return false;
#endif
}

bool SMainFrameParts::PlayerReportsPictures() const { return PlayerHasRevision(kPlayerInterfacePictureReport); }
bool SMainFrameParts::PlayerCachesPictures() const { return PlayerHasRevision(kPlayerInterfacePictureCache); }

bool SMainFrameParts::PlayerCanHoldPicture() const { return PlayerHasRevision(kPlayerInterfacePictureHold); }

// ---------------------------------------------------------------------------------------
// Upgrade and Help

bool SMainFrameParts::HasUpgrade() const {
#ifdef QUILLON_HAVE_UPGRADE
  return true;
#else
  return false;
#endif
}

bool SMainFrameParts::HasHelp() const { return HasUpgrade(); }

void SMainFrameParts::CreateUpgrade(IWindowMessageSink& owner) {
#ifdef QUILLON_HAVE_UPGRADE
  m_pImpl->upgrade = std::make_unique<CApplicationUpgrade>(u"Quillon", kQuillonPackedVersion, FM_RUN_UPGRADE);
  m_pImpl->upgrade->SetOwner(&owner);
#else
  (void)owner;
#endif
}

void SMainFrameParts::AttachUpgradeWindow(QWidget* pMainWindow) {
#ifdef QUILLON_HAVE_UPGRADE
  if (m_pImpl->upgrade && !m_pImpl->pUpgradeWindow)
    m_pImpl->pUpgradeWindow = new CUpgradeWindow(*m_pImpl->upgrade, pMainWindow);
#else
  (void)pMainWindow;
#endif
}

void SMainFrameParts::StartUpgrade() {
#ifdef QUILLON_HAVE_UPGRADE
  if (m_pImpl->upgrade) m_pImpl->upgrade->StartUpgrade();
#endif
}

void SMainFrameParts::RunInstaller() {
#ifdef QUILLON_HAVE_UPGRADE
  if (m_pImpl->upgrade) m_pImpl->upgrade->RunInstaller();
#endif
}

void SMainFrameParts::DestroyUpgrade() {
#ifdef QUILLON_HAVE_UPGRADE
  // The window cancels a running worker and waits for it before it goes.
  delete m_pImpl->pUpgradeWindow;
  m_pImpl->pUpgradeWindow = nullptr;
  m_pImpl->upgrade.reset();
#endif
}

void SMainFrameParts::OnOtherWindowMessage(uint32_t, uintptr_t, intptr_t) {}

void SMainFrameParts::OnHelp(int32_t iCommand, const CustomTexts& branding, const CRecordingState& state) {
#ifdef QUILLON_HAVE_UPGRADE
  switch (iCommand) {
    case ID_HELP_WEBSITE_CMD: OnWebsite(branding.Text(kWebsiteURLElement)); break;
    case ID_HELP_EMAIL_SUPPORT_CMD: OnEmailSupport(branding.Text(kSupportEmailAddressElement)); break;
    case ID_HELP_DIAGNOSTIC_INFORMATION_CMD: {
      // The damage report of the open recording follows the threads' report (empty: none
      // is open). The upgrade module writes the file; the tools know the recording.
      std::optional<std::string> recordingReport;
#ifdef QUILLON_HAVE_TOOLS
      recordingReport = DamageReportForRecording(*StateForOpenedRecording(*state.OpenedRecording(), state));
#endif
      OnDiagnosticInformation(nullptr, recordingReport);
      break;
    }
    default: break;
  }
#else
  (void)iCommand;
  (void)branding;
#endif
  (void)state;
}

// ---------------------------------------------------------------------------------------
// Recording tools

bool SMainFrameParts::HasTools() const {
#ifdef QUILLON_HAVE_TOOLS
  return true;
#else
  return false;
#endif
}

// The three commands run their long part on the background worker (CBackgroundTasks): the
// window keeps drawing and playing, the status bar shows the progress with a Cancel button.
// The checks before it, the dialogs and the result's message box stay on the window thread.
// The work reads a snapshot of the recording state, as the agent may open another recording
// meanwhile.

#ifdef QUILLON_HAVE_TOOLS
namespace {

// One long command at a time: a second one is refused while the first (or a frame index
// build) is running.
bool RefuseWhileBusy(QWidget* pWindow, const CBackgroundTasks& tasks, const char16_t* pszCaption) {
  if (!tasks.IsBusy()) return false;
  ShowMessageBox(pWindow, std::u16string(kTaskRunningMessage), std::u16string(pszCaption));
  return true;
}

// The completion of an export: its message (none for a finished FLV export).
CBackgroundTasks::Completion ShowResult(QWidget* pWindow, std::u16string wsMessage, const char16_t* pszCaption) {
  return [pWindow, wsMessage = std::move(wsMessage), pszCaption] {
    if (!wsMessage.empty()) ShowMessageBox(pWindow, wsMessage, std::u16string(pszCaption));
  };
}

}  // namespace
#endif

void SMainFrameParts::OnExportFlv(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks) {
#ifdef QUILLON_HAVE_TOOLS
  const std::shared_ptr<const SOpenedRecording> opened = state.OpenedRecording();
  if (opened->m_sMediaType != "h264") {
    ShowMessageBox(pWindow, std::u16string(kExportFlvIncompatibleMessage), std::u16string(kExportFlvCaption));
    return;
  }
  if (RefuseWhileBusy(pWindow, tasks, kExportFlvCaption)) return;
  QString path = AskSaveFileName(pWindow, QStringLiteral("FLV files (*.flv);;All Files (*)"), QStringLiteral("flv"));
  if (path.isEmpty()) return;
  std::shared_ptr<CRecordingState> snapshot = StateForOpenedRecording(*opened, state);
  const std::u16string wsPath = FromQString(path);
  tasks.Start(QStringLiteral("Exporting FLV..."), [pWindow, snapshot, wsPath](SProgress& progress) {
    SExportTaskResult result = RunFlvExport(*snapshot, wsPath, "Quillon", &progress);
    return ShowResult(pWindow, result.wsMessage, kExportFlvCaption);
  });
#else
  (void)pWindow;
  (void)state;
  (void)tasks;
#endif
}

void SMainFrameParts::OnExportMp4(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks) {
#ifdef QUILLON_HAVE_TOOLS
  const std::shared_ptr<const SOpenedRecording> opened = state.OpenedRecording();
  if (opened->m_sMediaType != "h264" && opened->m_sMediaType != "flv") {
    ShowMessageBox(pWindow, std::u16string(kExportMp4IncompatibleMessage), std::u16string(kExportMp4Caption));
    return;
  }
  if (RefuseWhileBusy(pWindow, tasks, kExportMp4Caption)) return;
  QString path = AskSaveFileName(pWindow, QStringLiteral("MP4 files (*.mp4);;All Files (*)"), QStringLiteral("mp4"));
  if (path.isEmpty()) return;
  std::shared_ptr<CRecordingState> snapshot = StateForOpenedRecording(*opened, state);
  // The marked section when both marks are set, else the whole recording.
  const int32_t startMark = state.m_iSectionStartFrame.load(), endMark = state.m_iSectionEndFrame.load();
  const std::u16string wsPath = FromQString(path);
  tasks.Start(QStringLiteral("Exporting MP4..."), [pWindow, snapshot, wsPath, startMark, endMark](SProgress& progress) {
    int32_t first = 0, end = -1;
    if (!SectionMarksToPictures(*snapshot, startMark, endMark, first, end)) {
      first = 0;
      end = -1;
    }
    const SMp4ExportTask task = RunMp4Export(*snapshot, first, end, wsPath, "Quillon", &progress);
    return ShowResult(pWindow, Mp4ExportMessage(task, first), kExportMp4Caption);
  });
#else
  (void)pWindow;
  (void)state;
  (void)tasks;
#endif
}

void SMainFrameParts::OnVerifySignature(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks) {
#ifdef QUILLON_HAVE_TOOLS
  std::shared_ptr<CRecordingState> snapshot = StateForOpenedRecording(*state.OpenedRecording(), state);
  if (snapshot->m_wsBasePath.empty()) {
    // Nothing to read: answered at once.
    ShowMessageBox(pWindow, VerifyRecordingSignature(*snapshot).wsMessage,
                   std::u16string(kSignatureVerificationCaption));
    return;
  }
  if (RefuseWhileBusy(pWindow, tasks, kSignatureVerificationCaption)) return;
  tasks.Start(QStringLiteral("Verifying signature..."), [pWindow, snapshot](SProgress& progress) {
    SSignatureVerification result = VerifyRecordingSignature(*snapshot, &progress);
    return ShowResult(pWindow, result.wsMessage, kSignatureVerificationCaption);
  });
#else
  (void)pWindow;
  (void)state;
  (void)tasks;
#endif
}

void SMainFrameParts::OnSectionExport(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks) {
#ifdef QUILLON_HAVE_TOOLS
  const int32_t iStart = state.m_iSectionStartFrame.load();
  const int32_t iEnd = state.m_iSectionEndFrame.load();
  std::u16string wsMessage;
  if (!ValidateSectionMarks(iStart, iEnd, state.m_iFrameCount.load(), &wsMessage)) {
    ShowMessageBox(pWindow, wsMessage, std::u16string(kSectionCaption));
    return;
  }
  if (RefuseWhileBusy(pWindow, tasks, kSectionExtractionCaption)) return;
  const std::shared_ptr<const SOpenedRecording> opened = state.OpenedRecording();
  const QString extension = ToQString(opened->m_wsExtension);
  QString path = AskSaveFileName(
      pWindow, QStringLiteral("%1 files (*.%1);;All Files (*)").arg(extension), extension);
  if (path.isEmpty()) return;
  std::shared_ptr<CRecordingState> snapshot = StateForOpenedRecording(*opened, state);
  auto source = std::make_shared<SSectionSource>(SectionSourceOf(*snapshot, opened->m_sStreamHeader));
  const std::u16string wsPath = FromQString(path);
  tasks.Start(QStringLiteral("Exporting section..."), [=](SProgress& progress) {
    SExportTaskResult result = RunSectionExport(*snapshot, *source, iStart, iEnd, wsPath, "Quillon", &progress);
    return ShowResult(pWindow, result.wsMessage, kSectionExtractionCaption);
  });
#else
  (void)pWindow;
  (void)state;
  (void)tasks;
#endif
}

// ---------------------------------------------------------------------------------------
// Events

void SMainFrameParts::CreateEvents() {
#ifdef QUILLON_HAVE_EVENTS
  m_pImpl->events = std::make_unique<EventHistory>();
#endif
}

void SMainFrameParts::DestroyEvents() {
#ifdef QUILLON_HAVE_EVENTS
  m_pImpl->events.reset();
#endif
}

bool SMainFrameParts::LoadRecordingEvents(const CRecordingState& state) {
#ifdef QUILLON_HAVE_EVENTS
  if (!m_pImpl->events) return false;
  ::LoadRecordingEvents(state, *m_pImpl->events);
  return true;
#else
  (void)state;
  return false;
#endif
}

int SMainFrameParts::EventCount() const {
#ifdef QUILLON_HAVE_EVENTS
  return m_pImpl->events ? m_pImpl->events->Count() : 0;
#else
  return 0;
#endif
}

const EventHistory* SMainFrameParts::Events() const {
#ifdef QUILLON_HAVE_EVENTS
  return m_pImpl->events.get();
#else
  return nullptr;
#endif
}

bool SMainFrameParts::OpenEventRecording(int iRow, CRecordingState& state, CPlaybackAgent& agent) {
#ifdef QUILLON_HAVE_EVENTS
  if (!m_pImpl->events) return false;
  return OpenRecordingForEvent(*m_pImpl->events, iRow, *state.OpenedRecording(), agent);
#else
  (void)iRow;
  (void)state;
  (void)agent;
  return false;
#endif
}
