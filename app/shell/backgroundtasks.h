// Long work off the window thread: the "Background Task" worker and the panel in the status
// bar that shows its progress with a Cancel button.
//
// One piece of work runs at a time on the worker (Section / Export, File / Export FLV,
// Misc / Verify Signature). The work gets an SProgress (app/recording/progress.h) that it
// fills as it goes and that Cancel sets; it returns what the window is to do once it has
// ended (show its message), which runs on the window thread. A timer of the window thread
// moves the bar and notices the end, so the window never waits for the work.
//
// The panel also shows work that runs on another thread of the program with a progress of
// its own: the frame index the playback agent builds while it opens a recording
// (WatchExternal / EndExternal). Each kind has its own row; the panel is hidden when both
// are idle.
#pragma once

#include "app/recording/progress.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// What a long command says when another one is still running (with the command's caption).
inline constexpr char16_t kTaskRunningMessage[] =
    u"Another task is running. Wait for it to end or cancel it first.";

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class CBackgroundTasks : public QWidget {
  Q_OBJECT

 public:
  // What the window does once the work has ended (window thread).
  using Completion = std::function<void()>;
  // The work (worker thread): fills the progress, looks at its cancel flag, and returns the
  // completion.
  using Work = std::function<Completion(SProgress&)>;

  // How often the bar is moved and the end looked for.
  static constexpr int kPollIntervalMs = 50;
  // The bar's range.
  static constexpr int kBarRange = 1000;

  explicit CBackgroundTasks(QWidget* pParent);
  // Cancels the work and waits for it (its completion does not run).
  ~CBackgroundTasks() override;

  // Starts `work` on the worker under `title`. False (nothing started) while any work, the
  // worker's or watched, is still running.
  bool Start(const QString& title, Work work);
  // Shows the progress of work running elsewhere; its Cancel sets the progress's flag.
  void WatchExternal(const QString& title, SProgress& progress);
  void EndExternal();

  bool IsBusy() const { return IsWorkerBusy() || m_pExternal != nullptr; }
  bool IsWorkerBusy() const;
  // The window closes: cancels everything and waits for the worker. Completions are dropped;
  // what cancelled work leaves behind is cleaned up by the work itself.
  void CancelAndWait();

  // The worker's row and the watched row (for tests).
  QProgressBar* WorkerBar() const { return m_worker.pBar; }
  QPushButton* WorkerCancelButton() const { return m_worker.pCancel; }
  QProgressBar* ExternalBar() const { return m_external.pBar; }
  QPushButton* ExternalCancelButton() const { return m_external.pCancel; }

 private:
  struct SRow {
    QWidget* pRow = nullptr;
    QLabel* pTitle = nullptr;
    QProgressBar* pBar = nullptr;
    QPushButton* pCancel = nullptr;
  };
  class CWorkerThread;

  SRow MakeRow(const QString& name);
  void ShowRow(SRow& row, const QString& title);
  static void ShowProgress(SRow& row, const SProgress& progress);
  void Poll();
  void UpdateVisibility();

  SRow m_worker;
  SRow m_external;
  QTimer* m_pTimer = nullptr;
  std::unique_ptr<CWorkerThread> m_pThread;  // the running (or ended, not yet collected) work
  SProgress m_progress;                      // the worker's
  SProgress* m_pExternal = nullptr;
};
