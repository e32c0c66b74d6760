// The Recordings pane (View / Recordings): every recording of the open recording's device in
// its folder, with starting and end time, length, picture count, scrambling, signature
// verdict and the gaps between them. The listing and the signature checks run on threads of
// their own (CDeviceRecordingsCheck, all cores); the pane shows the list as soon as it is
// made and each verdict as it comes in, with a progress bar, and the window keeps running
// meanwhile. Verdicts are remembered per file (CVerdictCache) for as long as the pane
// lives, so showing the pane again or opening another recording of the folder reads only
// what changed. A double-click on a recording asks the window to open it.
#pragma once

#include "app/shell/recordingstablemodel.h"
#include "app/tools/devicerecordings.h"
#include "app/tools/verdictcache.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QTableView;
class QTimer;

class CRecordingsPane : public QWidget {
  Q_OBJECT

 public:
  // What the pane reads from the window (window thread): the open recording's media path
  // (empty while none is open), the key of scrambled recordings, and the verification key.
  struct SSource {
    std::function<std::u16string()> openMedia;
    std::function<std::u16string()> keyText;
    std::string sSignatureKey;
  };
  // How often a shown pane looks whether another recording was opened.
  static constexpr int kWatchIntervalMs = 250;

  explicit CRecordingsPane(SSource source, QWidget* pParent = nullptr);
  // Stops the checks and waits for their threads.
  ~CRecordingsPane() override;

  // Lists the open recording's device anew; verdicts of unchanged files come from the cache.
  void Refresh();
  // Stops listing and checking (what has come in stays shown and remembered).
  void Stop();

  CRecordingsTableModel* Model() const { return m_pModel; }
  QTableView* View() const { return m_pView; }
  QLabel* Title() const { return m_pTitle; }
  QProgressBar* ProgressBar() const { return m_pProgress; }
  bool IsChecking() const { return m_bChecking; }
  const CVerdictCache& Cache() const { return m_cache; }
  // For tests: runs on a checking thread before each verdict is handed to the window.
  void SetVerdictHook(std::function<void()> hook) { m_verdictHook = std::move(hook); }

 signals:
  // A recording's row was double-clicked.
  void OpenRecordingRequested(const QString& sMediaPath);
  // The listing has ended: every verdict is in, or the folder could not be read.
  void CheckFinished();

 protected:
  void showEvent(QShowEvent* pEvent) override;
  void hideEvent(QHideEvent* pEvent) override;

 private:
  class CRunSink;
  // Window thread, from the checking threads; results of an earlier run are dropped.
  void ApplyListing(uint64_t uiRun, const SDeviceRecordingsListing& listing);
  void ApplyVerdict(uint64_t uiRun, size_t uiEntry, const SIntegrityRecord& record);
  void ApplyEnd(uint64_t uiRun, bool bListed, const std::string& sError);
  void OnTimer();
  void ShowProgress();
  void SetChecking(bool bChecking);

  SSource m_source;
  CVerdictCache m_cache;
  CDeviceRecordingsCheck m_check{m_cache};
  std::unique_ptr<CRunSink> m_pSink;  // of the run started last
  std::function<void()> m_verdictHook;
  uint64_t m_uiRun = 0;
  std::u16string m_wsListedMedia;  // the open recording the rows were made for
  size_t m_uiToCheck = 0;
  bool m_bChecking = false;

  CRecordingsTableModel* m_pModel;
  QLabel* m_pTitle;
  QTableView* m_pView;
  QWidget* m_pProgressRow;
  QProgressBar* m_pProgress;
  QLabel* m_pProgressText;
  QTimer* m_pTimer;
};
