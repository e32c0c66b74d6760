/*
 * Keeps the main window's parts behind a private implementation: the player plug-in list and its
 * selected module, the application upgrade and its window, and the event history. DiscoverPlugins
 * must run before CreatePlayer or the revision queries, which answer null or false while no module
 * is selected. The recording tools run their checks and dialogs on the window thread, then hand
 * the long work to CBackgroundTasks with a snapshot of the recording state. Each piece of work
 * returns a completion that shows its message. Destruction removes the upgrade window before the
 * upgrade object, and the events last.
 */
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

#include "app/playback/loader.h"
#include "app/upgrade/applicationupgrade.h"
#include "app/upgrade/gui/upgradewindow.h"
#include "app/upgrade/help.h"
#include "app/tools/damagereport.h"
#include "app/tools/exporttasks.h"
#include "app/tools/flvexport.h"
#include "app/tools/mp4export.h"
#include "app/tools/sectionextraction.h"
#include "app/tools/signatureverification.h"
#include "app/shell/eventsmapping.h"
#include "app/recording/eventhistory.h"

#include "app/shell/commandids.h"

// The plug-in list stays null when plug-ins are not loaded. iSelected indexes that list, and every
// check below treats a negative value as no module. The upgrade window is parented to the main
// window, and only DestroyUpgrade deletes it here.
struct SMainFrameParts::SImpl {
  std::unique_ptr<PlayerLibraryList> libraries;
  int iSelected = -1;
  std::unique_ptr<CApplicationUpgrade> upgrade;
  CUpgradeWindow* pUpgradeWindow = nullptr;
  std::unique_ptr<EventHistory> events;
};

SMainFrameParts::SMainFrameParts() : m_pImpl(std::make_unique<SImpl>()) {}
// The upgrade window was built on a reference to the upgrade object, so DestroyUpgrade deletes the
// window before resetting that object.
SMainFrameParts::~SMainFrameParts() {
  DestroyUpgrade();
  DestroyEvents();
}

// ---------------------------------------------------------------------------------------
// Player plug-ins

void SMainFrameParts::DiscoverPlugins(const std::u16string& wsFolder, bool bLoad) {
  // Leaving the list null makes CreatePlayer return null and every revision query return false, as
  // tests of the window alone expect.
  if (!bLoad) return;
  m_pImpl->libraries = std::make_unique<PlayerLibraryList>(wsFolder);
  m_pImpl->iSelected = m_pImpl->libraries->FindByName(kLumetraLibraryName);
}

// Null when no list was loaded or the named module was not found. Otherwise each call asks the
// selected module for a new player.
IMediaStreamPlayer* SMainFrameParts::CreatePlayer() {
  if (!m_pImpl->libraries || m_pImpl->iSelected < 0) return nullptr;
  return (*m_pImpl->libraries)[m_pImpl->iSelected].CreatePlayer();
}

// Whether the selected module's players have the slots of `iRevision` (kPlayerInterface*).
bool SMainFrameParts::PlayerHasRevision(int32_t iRevision) const {
  // Revisions only grow, so a module reporting revision 5 passes a check for revision 4.
  if (!m_pImpl->libraries || m_pImpl->iSelected < 0) return false;
  return (*m_pImpl->libraries)[m_pImpl->iSelected].GetInterfaceRevision() >= iRevision;
}

// These queries differ only in the revision constant they compare against.
bool SMainFrameParts::PlayerReportsPictures() const { return PlayerHasRevision(kPlayerInterfacePictureReport); }
bool SMainFrameParts::PlayerCachesPictures() const { return PlayerHasRevision(kPlayerInterfacePictureCache); }

bool SMainFrameParts::PlayerCanHoldPicture() const { return PlayerHasRevision(kPlayerInterfacePictureHold); }

// ---------------------------------------------------------------------------------------
// Upgrade and Help

void SMainFrameParts::CreateUpgrade(IWindowMessageSink& owner) {
  // The upgrade is given FM_RUN_UPGRADE together with the owner sink set next. The sink is the
  // main window, which must outlive the upgrade.
  m_pImpl->upgrade = std::make_unique<CApplicationUpgrade>(u"Quillon", kQuillonPackedVersion, FM_RUN_UPGRADE);
  m_pImpl->upgrade->SetOwner(&owner);
}

void SMainFrameParts::AttachUpgradeWindow(QWidget* pMainWindow) {
  // Does nothing before CreateUpgrade. A second call keeps the existing window instead of making
  // another.
  if (m_pImpl->upgrade && !m_pImpl->pUpgradeWindow)
    m_pImpl->pUpgradeWindow = new CUpgradeWindow(*m_pImpl->upgrade, pMainWindow);
}

// Silently ignored when no upgrade was created.
void SMainFrameParts::StartUpgrade() {
  if (m_pImpl->upgrade) m_pImpl->upgrade->StartUpgrade();
}

// Silently ignored when no upgrade was created.
void SMainFrameParts::RunInstaller() {
  if (m_pImpl->upgrade) m_pImpl->upgrade->RunInstaller();
}

void SMainFrameParts::DestroyUpgrade() {
  // The window cancels a running worker and waits for it before it goes.
  delete m_pImpl->pUpgradeWindow;
  // Clearing the pointer lets the destructor call DestroyUpgrade again after an earlier explicit
  // call without a double delete.
  m_pImpl->pUpgradeWindow = nullptr;
  m_pImpl->upgrade.reset();
}

// Messages not meant for the parts are accepted and dropped.
void SMainFrameParts::OnOtherWindowMessage(uint32_t, uintptr_t, intptr_t) {}

void SMainFrameParts::OnHelp(int32_t iCommand, const CustomTexts& branding, const CRecordingState& state) {
  // Commands other than these three do nothing.
  switch (iCommand) {
    case ID_HELP_WEBSITE_CMD: OnWebsite(branding.Text(kWebsiteURLElement)); break;
    case ID_HELP_EMAIL_SUPPORT_CMD: OnEmailSupport(branding.Text(kSupportEmailAddressElement)); break;
    case ID_HELP_DIAGNOSTIC_INFORMATION_CMD: {
      // The damage report of the open recording follows the threads' report (empty: none
      // is open). The upgrade module writes the file; the tools know the recording.
      std::optional<std::string> recordingReport;
      // The report is built from a fresh snapshot of the opened recording's state and dereferences
      // OpenedRecording.
      recordingReport = DamageReportForRecording(*StateForOpenedRecording(*state.OpenedRecording(), state));
      OnDiagnosticInformation(nullptr, recordingReport);
      break;
    }
    default: break;
  }
  (void)state;
}

// ---------------------------------------------------------------------------------------
// Recording tools

// The three commands run their long part on the background worker (CBackgroundTasks): the
// window keeps drawing and playing, the status bar shows the progress with a Cancel button.
// The checks before it, the dialogs and the result's message box stay on the window thread.
// The work reads a snapshot of the recording state, as the agent may open another recording
// meanwhile.

namespace {

// One long command at a time: a second one is refused while the first (or a frame index
// build) is running.
bool RefuseWhileBusy(QWidget* pWindow, const CBackgroundTasks& tasks, const char16_t* pszCaption) {
  // False when idle, so the caller goes on. True only after the user has been told, so the caller
  // returns.
  if (!tasks.IsBusy()) return false;
  ShowMessageBox(pWindow, std::u16string(kTaskRunningMessage), std::u16string(pszCaption));
  return true;
}

// The completion of an export: its message (none for a finished FLV export).
CBackgroundTasks::Completion ShowResult(QWidget* pWindow, std::u16string wsMessage, const char16_t* pszCaption) {
  // The message is moved into the lambda, so it outlives this call. The window pointer and caption
  // are copied as raw pointers and must still be valid when the completion runs.
  return [pWindow, wsMessage = std::move(wsMessage), pszCaption] {
    if (!wsMessage.empty()) ShowMessageBox(pWindow, wsMessage, std::u16string(pszCaption));
  };
}

}  // namespace

void SMainFrameParts::OnExportFlv(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks) {
  const std::shared_ptr<const SOpenedRecording> opened = state.OpenedRecording();
  // The media type is checked before the busy check, so an incompatible recording always gets its
  // own message.
  if (opened->m_sMediaType != "h264") {
    ShowMessageBox(pWindow, std::u16string(kExportFlvIncompatibleMessage), std::u16string(kExportFlvCaption));
    return;
  }
  if (RefuseWhileBusy(pWindow, tasks, kExportFlvCaption)) return;
  // Cancelling the dialog gives an empty path and starts no work.
  QString path = AskSaveFileName(pWindow, QStringLiteral("FLV files (*.flv);;All Files (*)"), QStringLiteral("flv"));
  if (path.isEmpty()) return;
  // The snapshot is taken after the dialog, so it reflects the recording open when the user
  // confirmed. The shared pointer keeps it alive on the worker.
  std::shared_ptr<CRecordingState> snapshot = StateForOpenedRecording(*opened, state);
  const std::u16string wsPath = FromQString(path);
  tasks.Start(QStringLiteral("Exporting FLV..."), [pWindow, snapshot, wsPath](SProgress& progress) {
    SExportTaskResult result = RunFlvExport(*snapshot, wsPath, "Quillon", &progress);
    return ShowResult(pWindow, result.wsMessage, kExportFlvCaption);
  });
}

void SMainFrameParts::OnExportMp4(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks) {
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
    // When the marks do not give a section, the whole recording is exported: first 0 and end -1.
    // The first picture is also passed to Mp4ExportMessage.
    if (!SectionMarksToPictures(*snapshot, startMark, endMark, first, end)) {
      first = 0;
      end = -1;
    }
    const SMp4ExportTask task = RunMp4Export(*snapshot, first, end, wsPath, "Quillon", &progress);
    return ShowResult(pWindow, Mp4ExportMessage(task, first), kExportMp4Caption);
  });
}

void SMainFrameParts::OnVerifySignature(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks) {
  std::shared_ptr<CRecordingState> snapshot = StateForOpenedRecording(*state.OpenedRecording(), state);
  // With no base path there is nothing to read, so verification runs at once without progress and
  // without the busy check.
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
}

void SMainFrameParts::OnSectionExport(QWidget* pWindow, CRecordingState& state, CBackgroundTasks& tasks) {
  const int32_t iStart = state.m_iSectionStartFrame.load();
  const int32_t iEnd = state.m_iSectionEndFrame.load();
  std::u16string wsMessage;
  // The marks are checked against the frame count before anything else, so invalid marks get the
  // section caption's message even while another task runs.
  if (!ValidateSectionMarks(iStart, iEnd, state.m_iFrameCount.load(), &wsMessage)) {
    ShowMessageBox(pWindow, wsMessage, std::u16string(kSectionCaption));
    return;
  }
  if (RefuseWhileBusy(pWindow, tasks, kSectionExtractionCaption)) return;
  const std::shared_ptr<const SOpenedRecording> opened = state.OpenedRecording();
  // The save dialog filters by the recording's own extension. For example, "abc" gives "abc files
  // (*.abc);;All Files (*)" and a default suffix of "abc".
  const QString extension = ToQString(opened->m_wsExtension);
  QString path = AskSaveFileName(
      pWindow, QStringLiteral("%1 files (*.%1);;All Files (*)").arg(extension), extension);
  if (path.isEmpty()) return;
  std::shared_ptr<CRecordingState> snapshot = StateForOpenedRecording(*opened, state);
  // The section source is built on the window thread from the snapshot and the opened stream
  // header. It is then shared with the task.
  auto source = std::make_shared<SSectionSource>(SectionSourceOf(*snapshot, opened->m_sStreamHeader));
  const std::u16string wsPath = FromQString(path);
  // The capture by value copies the window pointer, both shared pointers, both marks and the path
  // into the work.
  tasks.Start(QStringLiteral("Exporting section..."), [=](SProgress& progress) {
    SExportTaskResult result = RunSectionExport(*snapshot, *source, iStart, iEnd, wsPath, "Quillon", &progress);
    return ShowResult(pWindow, result.wsMessage, kSectionExtractionCaption);
  });
}

// ---------------------------------------------------------------------------------------
// Events

void SMainFrameParts::CreateEvents() {
  // Calling this again replaces any existing history with an empty one.
  m_pImpl->events = std::make_unique<EventHistory>();
}

void SMainFrameParts::DestroyEvents() {
  m_pImpl->events.reset();
}

bool SMainFrameParts::LoadRecordingEvents(const CRecordingState& state) {
  // False only when no history exists. True regardless of how many events were loaded.
  if (!m_pImpl->events) return false;
  ::LoadRecordingEvents(state, *m_pImpl->events);
  return true;
}

int SMainFrameParts::EventCount() const {
  // Zero while no history exists.
  return m_pImpl->events ? m_pImpl->events->Count() : 0;
}

const EventHistory* SMainFrameParts::Events() const {
  return m_pImpl->events.get();
}

// The clicked row and the opened recording go to OpenRecordingForEvent, which receives the
// playback agent. False when no history exists.
bool SMainFrameParts::OpenEventRecording(int iRow, CRecordingState& state, CPlaybackAgent& agent) {
  if (!m_pImpl->events) return false;
  return OpenRecordingForEvent(*m_pImpl->events, iRow, *state.OpenedRecording(), agent);
}
