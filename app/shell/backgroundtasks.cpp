/*
 * Runs one piece of work at a time on a CWorkerThread and shows its progress, plus that of one
 * externally owned SProgress, in two rows of a status-bar panel. The worker and the window share
 * m_progress: the work fills it and checks its cancel flag, and the Cancel buttons set that flag.
 * A timer on the window thread, running only while something is busy, moves the bars and notices
 * when the worker has ended. At that point the thread is joined and its completion is run on the
 * window thread. The external progress is only pointed at, from WatchExternal until EndExternal.
 */
#include "app/shell/backgroundtasks.h"

#include "foundation/stagevars.h"
#include "foundation/threads.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <utility>

// The thread that runs one piece of work; it keeps what the work returned until the window
// collects it.
class CBackgroundTasks::CWorkerThread : public CSimpleThread {
 public:
  CWorkerThread(Work work, SProgress& progress) : m_work(std::move(work)), m_progress(progress) {}
  // Joining in the destructor means the thread never outlives m_work or the progress it refers to.
  ~CWorkerThread() override { Wait(); }

  uint32_t ThreadMain(void*) override {
    CExVarsFrame frame("BT::Run");
    // The completion is stored before the release store, so a caller that sees Ended() true
    // through the acquire load also sees the completion.
    m_completion = m_work(m_progress);
    m_bEnded.store(true, std::memory_order_release);
    return 0;
  }
  bool Ended() const { return m_bEnded.load(std::memory_order_acquire); }
  // After Ended(): the completion, taken out.
  Completion TakeCompletion() { return std::move(m_completion); }

 private:
  Work m_work;
  // This is CBackgroundTasks::m_progress; its owner waits for the thread before it goes away
  // (CancelAndWait).
  SProgress& m_progress;
  Completion m_completion;
  std::atomic<bool> m_bEnded{false};
};

CBackgroundTasks::CBackgroundTasks(QWidget* pParent) : QWidget(pParent) {
  setObjectName(QStringLiteral("BackgroundTasks"));
  auto* pLayout = new QHBoxLayout(this);
  pLayout->setContentsMargins(0, 0, 0, 0);
  m_worker = MakeRow(QStringLiteral("Task"));
  m_external = MakeRow(QStringLiteral("IndexBuild"));
  pLayout->addWidget(m_worker.pRow);
  pLayout->addWidget(m_external.pRow);
  connect(m_worker.pCancel, &QPushButton::clicked, this, [this] {
    m_progress.Cancel();
    // Disabled so Cancel is pressed once; the work notices the flag on its own schedule.
    m_worker.pCancel->setEnabled(false);
  });
  connect(m_external.pCancel, &QPushButton::clicked, this, [this] {
    if (m_pExternal) m_pExternal->Cancel();
    m_external.pCancel->setEnabled(false);
  });
  m_pTimer = new QTimer(this);
  m_pTimer->setInterval(kPollIntervalMs);
  connect(m_pTimer, &QTimer::timeout, this, &CBackgroundTasks::Poll);
  UpdateVisibility();
}

CBackgroundTasks::~CBackgroundTasks() { CancelAndWait(); }

CBackgroundTasks::SRow CBackgroundTasks::MakeRow(const QString& name) {
  SRow row;
  row.pRow = new QWidget(this);
  auto* pLayout = new QHBoxLayout(row.pRow);
  pLayout->setContentsMargins(0, 0, 0, 0);
  row.pTitle = new QLabel(row.pRow);
  row.pBar = new QProgressBar(row.pRow);
  row.pBar->setObjectName(name + QStringLiteral("Progress"));
  row.pBar->setRange(0, kBarRange);
  row.pBar->setTextVisible(false);
  row.pBar->setMaximumWidth(160);
  row.pCancel = new QPushButton(QStringLiteral("Cancel"), row.pRow);
  row.pCancel->setObjectName(name + QStringLiteral("Cancel"));
  pLayout->addWidget(row.pTitle);
  pLayout->addWidget(row.pBar);
  pLayout->addWidget(row.pCancel);
  row.pRow->hide();
  return row;
}

void CBackgroundTasks::ShowRow(SRow& row, const QString& title) {
  row.pTitle->setText(title);
  row.pBar->setValue(0);
  row.pCancel->setEnabled(true);
  row.pRow->show();
  UpdateVisibility();
  // Both rows share one timer; it is started only if it is idle.
  if (!m_pTimer->isActive()) m_pTimer->start();
}

void CBackgroundTasks::ShowProgress(SRow& row, const SProgress& progress) {
  // The fraction is scaled to 0..kBarRange, e.g. half done gives 500.
  row.pBar->setValue(progress.Fraction(kBarRange));
}

bool CBackgroundTasks::IsWorkerBusy() const { return m_pThread != nullptr; }

bool CBackgroundTasks::Start(const QString& title, Work work) {
  CExVarsFrame frame("BT::Start");
  // Watched external work also blocks a start, not only the worker.
  if (IsBusy()) return false;
  // Clears the progress so a cancel flag from earlier work does not stop the new work at once.
  m_progress.Reset();
  auto thread = std::make_unique<CWorkerThread>(std::move(work), m_progress);
  // If the thread cannot be created, nothing is shown and m_pThread stays null.
  if (!thread->Create("Background Task")) return false;
  m_pThread = std::move(thread);
  ShowRow(m_worker, title);
  return true;
}

void CBackgroundTasks::WatchExternal(const QString& title, SProgress& progress) {
  // Only the address is kept: the caller must call EndExternal before the progress goes away.
  m_pExternal = &progress;
  ShowRow(m_external, title);
}

void CBackgroundTasks::EndExternal() {
  m_pExternal = nullptr;
  m_external.pRow->hide();
  UpdateVisibility();
}

void CBackgroundTasks::Poll() {
  if (m_pExternal) ShowProgress(m_external, *m_pExternal);
  if (m_pThread) {
    ShowProgress(m_worker, m_progress);
    if (m_pThread->Ended()) {
      // Everything is put back before the completion runs: it may show a modal box, whose
      // event loop calls this again.
      std::unique_ptr<CWorkerThread> thread = std::move(m_pThread);
      // The thread has already said it ended; Wait joins it before it is destroyed.
      thread->Wait();
      Completion completion = thread->TakeCompletion();
      thread.reset();
      m_worker.pRow->hide();
      UpdateVisibility();
      if (completion) completion();
    }
  }
  // If the completion started new work, IsBusy is true again and the timer keeps running.
  if (!IsBusy()) m_pTimer->stop();
}

void CBackgroundTasks::CancelAndWait() {
  if (m_pExternal) m_pExternal->Cancel();
  if (m_pThread) {
    m_progress.Cancel();
    // The flag is set before waiting so the work can return early; its completion is dropped with
    // the thread.
    m_pThread->Wait();
    m_pThread.reset();
    m_worker.pRow->hide();
  }
  if (m_pTimer) m_pTimer->stop();
}

void CBackgroundTasks::UpdateVisibility() {
  // The panel shows while at least one row is shown.
  setVisible(!m_worker.pRow->isHidden() || !m_external.pRow->isHidden());
}
