#include "app/shell/mainframeparts.h"

#include "app/playback/agent.h"
#include "app/playback/position.h"
#include "app/recording/recordingstate.h"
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
#include "app/tools/flvexport.h"
#include "app/tools/manifest.h"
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
  m_pImpl->upgrade = std::make_unique<CApplicationUpgrade>(u"Quillon", 0x06050001, FM_RUN_UPGRADE);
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
      recordingReport = DamageReportForRecording(state);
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

void SMainFrameParts::OnExportFlv(QWidget* pWindow, CRecordingState& state, CPlaybackAgent& agent) {
#ifdef QUILLON_HAVE_TOOLS
  if (state.m_sMediaType != "h264") {
    ShowMessageBox(pWindow, std::u16string(kExportFlvIncompatibleMessage), std::u16string(kExportFlvCaption));
    return;
  }
  QString path = AskSaveFileName(pWindow, QStringLiteral("FLV files (*.flv);;All Files (*)"), QStringLiteral("flv"));
  if (path.isEmpty()) return;
  agent.SetExportPath(FromQString(path));
  agent.PostMessage(PM_EXPORT_FLV, 0);
#else
  (void)pWindow;
  (void)state;
  (void)agent;
#endif
}

void SMainFrameParts::OnVerifySignature(QWidget* pWindow, CRecordingState& state) {
#ifdef QUILLON_HAVE_TOOLS
  SSignatureVerification result = VerifyRecordingSignature(state);
  ShowMessageBox(pWindow, result.wsMessage, std::u16string(kSignatureVerificationCaption));
#else
  (void)pWindow;
  (void)state;
#endif
}

void SMainFrameParts::OnSectionExport(QWidget* pWindow, CRecordingState& state, CShellRecording& recording) {
#ifdef QUILLON_HAVE_TOOLS
  const int32_t iStart = state.m_iSectionStartFrame.load();
  const int32_t iEnd = state.m_iSectionEndFrame.load();
  std::u16string wsMessage;
  if (!ValidateSectionMarks(iStart, iEnd, state.m_iFrameCount.load(), &wsMessage)) {
    ShowMessageBox(pWindow, wsMessage, std::u16string(kSectionCaption));
    return;
  }
  const QString extension = ToQString(state.m_wsExtension);
  QString path = AskSaveFileName(
      pWindow, QStringLiteral("%1 files (*.%1);;All Files (*)").arg(extension), extension);
  if (path.isEmpty()) return;
  const SSectionSource source = SectionSourceOf(state, recording.FileSet().GetStreamHeader());
  SSectionResult result = ExtractSection(source, iStart, iEnd, FromQString(path));
  std::u16string wsResult = result.wsMessage;
  if (result.bSucceeded) {
    // The provenance manifest beside the section: where it came from and its digests.
    std::string sError;
    if (!WriteSectionManifest(state, source, iStart, iEnd, FromQString(path), "Quillon", sError))
      wsResult += u"\nNo provenance manifest: " + UTF8ToWide(sError);
  }
  ShowMessageBox(pWindow, wsResult, std::u16string(kSectionExtractionCaption));
#else
  (void)pWindow;
  (void)state;
  (void)recording;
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
  return OpenRecordingForEvent(*m_pImpl->events, iRow, state, agent);
#else
  (void)iRow;
  (void)state;
  (void)agent;
  return false;
#endif
}
