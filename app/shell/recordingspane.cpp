/*
 * Lists the recordings of the open media's folder and shows signature verdicts as a background
 * check finds them. Refresh cancels the previous check, numbers a new run in m_uiRun and starts
 * m_check with a CRunSink. The sink posts each listing, verdict and end to the window thread as
 * queued calls, where the Apply methods drop anything whose run number is no longer current. While
 * the pane is visible, a timer refreshes the progress and relists when the open media changes;
 * hiding the pane stops the check.
 */
#include "app/shell/recordingspane.h"

#include "foundation/textutil.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString Q(const std::u16string& wsText) { return QString::fromStdU16String(wsText); }

// Progress bar resolution; Fraction(kBarRange) scales the check's progress to 0..1000.
constexpr int kBarRange = 1000;

}  // namespace

// Hands what the checking threads find to the window thread, marked with its run.
class CRecordingsPane::CRunSink : public IDeviceRecordingsSink {
 public:
  // The hook is a copy of m_verdictHook taken at Refresh time.
  CRunSink(CRecordingsPane* pPane, uint64_t uiRun, std::function<void()> hook)
      : m_pPane(pPane), m_uiRun(uiRun), m_hook(std::move(hook)) {}

  void OnListed(const SDeviceRecordingsListing& listing) override {
    // The listing is copied into the lambda, so it outlives this call; the queued call runs
    // ApplyListing later on the pane's thread.
    QMetaObject::invokeMethod(
        m_pPane, [pane = m_pPane, run = m_uiRun, listing] { pane->ApplyListing(run, listing); }, Qt::QueuedConnection);
  }
  void OnVerdict(size_t uiEntry, const SIntegrityRecord& record) override {
    // The hook runs on the checking thread, before the verdict is queued.
    if (m_hook) m_hook();
    QMetaObject::invokeMethod(
        m_pPane, [pane = m_pPane, run = m_uiRun, uiEntry, record] { pane->ApplyVerdict(run, uiEntry, record); },
        Qt::QueuedConnection);
  }
  // Called from the end callback that Refresh hands to m_check.Start.
  void OnEnd(bool bListed, const std::string& sError) {
    QMetaObject::invokeMethod(
        m_pPane, [pane = m_pPane, run = m_uiRun, bListed, sError] { pane->ApplyEnd(run, bListed, sError); },
        Qt::QueuedConnection);
  }

 private:
  CRecordingsPane* m_pPane;
  uint64_t m_uiRun;
  std::function<void()> m_hook;
};

CRecordingsPane::CRecordingsPane(SSource source, QWidget* pParent)
    : QWidget(pParent), m_source(std::move(source)), m_pModel(new CRecordingsTableModel(this)) {
  setObjectName(QStringLiteral("RecordingsPane"));
  m_pTitle = new QLabel(this);
  m_pTitle->setObjectName(QStringLiteral("RecordingsTitle"));
  m_pTitle->setWordWrap(true);
  m_pView = new QTableView(this);
  m_pView->setObjectName(QStringLiteral("RecordingsList"));
  m_pView->setModel(m_pModel);
  m_pView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pView->setSelectionMode(QAbstractItemView::SingleSelection);
  m_pView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pView->setWordWrap(false);
  m_pView->verticalHeader()->hide();
  m_pView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Fixed rows one font height plus 4 pixels high.
  m_pView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  m_pView->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  m_pView->horizontalHeader()->setStretchLastSection(true);
  connect(m_pView, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    const QString path = index.data(CRecordingsTableModel::kMediaPathRole).toString();
    // Rows without a media path, such as gap rows, open nothing.
    if (!path.isEmpty()) emit OpenRecordingRequested(path);
  });

  m_pProgressRow = new QWidget(this);
  m_pProgress = new QProgressBar(m_pProgressRow);
  m_pProgress->setObjectName(QStringLiteral("RecordingsProgress"));
  m_pProgress->setRange(0, kBarRange);
  m_pProgress->setTextVisible(false);
  m_pProgressText = new QLabel(m_pProgressRow);
  auto* pRowLayout = new QHBoxLayout(m_pProgressRow);
  pRowLayout->setContentsMargins(0, 0, 0, 0);
  pRowLayout->addWidget(m_pProgressText);
  pRowLayout->addWidget(m_pProgress, 1);
  // Hidden until SetChecking(true) shows it.
  m_pProgressRow->hide();

  auto* pLayout = new QVBoxLayout(this);
  pLayout->setContentsMargins(2, 2, 2, 2);
  pLayout->addWidget(m_pTitle);
  pLayout->addWidget(m_pView, 1);
  pLayout->addWidget(m_pProgressRow);

  m_pTimer = new QTimer(this);
  connect(m_pTimer, &QTimer::timeout, this, &CRecordingsPane::OnTimer);
}

// Cancels the check and waits before the members go, as Refresh does before replacing the sink.
CRecordingsPane::~CRecordingsPane() { m_check.CancelAndWait(); }

void CRecordingsPane::Refresh() {
  m_check.CancelAndWait();
  // A new run number makes every result still queued from the old run be ignored.
  ++m_uiRun;
  m_wsListedMedia = m_source.openMedia ? m_source.openMedia() : std::u16string();
  m_pModel->Clear();
  m_pView->clearSpans();
  // With no open media only the title changes and no check starts.
  if (m_wsListedMedia.empty()) {
    m_pTitle->setText(QStringLiteral("No recording is open."));
    SetChecking(false);
    return;
  }
  m_pTitle->setText(QStringLiteral("Listing the recordings of the folder..."));
  SDeviceRecordingsRequest request;
  request.wsMediaPath = m_wsListedMedia;
  request.wsKeyText = m_source.keyText ? m_source.keyText() : std::u16string();
  request.sSignatureKey = m_source.sSignatureKey;
  // Zero until the listing brings the real count.
  m_uiToCheck = 0;
  auto pSink = std::make_unique<CRunSink>(this, m_uiRun, m_verdictHook);
  // The end callback keeps this raw pointer; m_pSink owns the sink until the next Refresh, which
  // first cancels and waits.
  CRunSink* pRun = pSink.get();
  m_pSink = std::move(pSink);  // the previous run's threads have ended
  SetChecking(true);
  m_check.Start(request, *pRun, [pRun](bool bListed, const std::string& sError) { pRun->OnEnd(bListed, sError); });
}

void CRecordingsPane::Stop() {
  m_check.CancelAndWait();
  ++m_uiRun;  // what is still queued from the stopped run is dropped
  SetChecking(false);
  // Shown again, the pane lists anew (the verdicts that came in are remembered).
  m_pModel->Clear();
  m_pView->clearSpans();
}

void CRecordingsPane::ApplyListing(uint64_t uiRun, const SDeviceRecordingsListing& listing) {
  // A listing from an earlier run is dropped.
  if (uiRun != m_uiRun) return;
  m_pModel->SetListing(listing, m_wsListedMedia);
  m_pView->clearSpans();
  for (size_t g = 0; g < listing.device.vGaps.size(); ++g)
    m_pView->setSpan(m_pModel->RowOfGap(g), 0, 1, CRecordingsTableModel::kColumnCount);
  m_pView->resizeColumnsToContents();
  const size_t count = listing.device.vEntries.size();
  m_pTitle->setText(QStringLiteral("Device %1: %2 %3 in %4")
                        .arg(listing.device.iDeviceID)
                        .arg(count)
                        .arg(count == 1 ? QStringLiteral("recording") : QStringLiteral("recordings"))
                        .arg(Q(listing.wsFolder)));
  m_uiToCheck = listing.uiToCheck;
  const int openRow = [&] {
    for (size_t i = 0; i < count; ++i)
      if (listing.device.vEntries[i].integrity.sMediaPath == WideToUTF8(m_wsListedMedia)) return m_pModel->RowOfEntry(i);
    return -1;
  }();
  if (openRow >= 0) m_pView->scrollTo(m_pModel->index(openRow, 0));
  ShowProgress();
}

void CRecordingsPane::ApplyVerdict(uint64_t uiRun, size_t uiEntry, const SIntegrityRecord& record) {
  if (uiRun != m_uiRun) return;
  m_pModel->SetVerdict(uiEntry, record);
  ShowProgress();
}

void CRecordingsPane::ApplyEnd(uint64_t uiRun, bool bListed, const std::string& sError) {
  if (uiRun != m_uiRun) return;
  // The title is replaced only when listing failed; after a listing the end leaves it as it is.
  if (!bListed) m_pTitle->setText(QStringLiteral("The recordings cannot be listed: ") + QString::fromStdString(sError));
  SetChecking(false);
  emit CheckFinished();
}

void CRecordingsPane::ShowProgress() {
  const size_t pending = m_pModel->PendingCount();
  // Done is to-check minus pending: 10 to check with 3 pending shows "7 of 10".
  m_pProgressText->setText(QStringLiteral("Checking signatures: %1 of %2").arg(m_uiToCheck - pending).arg(m_uiToCheck));
  m_pProgress->setValue(m_check.Progress().Fraction(kBarRange));
}

void CRecordingsPane::SetChecking(bool bChecking) {
  m_bChecking = bChecking;
  m_pProgressRow->setVisible(bChecking);
}

void CRecordingsPane::OnTimer() {
  // Progress is shown only once a listing has come, since m_uiToCheck is 0 before it.
  if (m_bChecking && m_pModel->HasListing()) ShowProgress();
  const std::u16string open = m_source.openMedia ? m_source.openMedia() : std::u16string();
  // A change of the open media, including to none, starts a new listing.
  if (open != m_wsListedMedia) Refresh();
}

void CRecordingsPane::showEvent(QShowEvent* pEvent) {
  QWidget::showEvent(pEvent);
  // The timer runs only while the pane is shown.
  m_pTimer->start(kWatchIntervalMs);
  // Shown after being hidden (or for the first time): list anew. A window coming back from
  // being minimised keeps what it shows.
  if (!m_bChecking && !m_pModel->HasListing()) Refresh();
}

void CRecordingsPane::hideEvent(QHideEvent* pEvent) {
  QWidget::hideEvent(pEvent);
  // A pane out of sight reads no media.
  if (isHidden()) {
    // Stopping the timer keeps OnTimer from relisting while the pane is out of sight.
    m_pTimer->stop();
    Stop();
  }
}
