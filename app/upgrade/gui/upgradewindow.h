// The upgrade window: a caption, one line of status text, a progress bar and a Cancel
// button. It only shows what the upgrade worker posts; every posted message travels as a
// queued Qt event to the window thread and is handed to CApplicationUpgrade there.
#pragma once

#include "app/upgrade/applicationupgrade.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class CUpgradeWindow : public QWidget, public IUpgradeWindow {
  Q_OBJECT

 public:
  // Tells the upgrade about itself (SetWindow); stays hidden until an upgrade starts.
  explicit CUpgradeWindow(CApplicationUpgrade& upgrade, QWidget* pParent = nullptr);
  // Cancels a running upgrade and waits for its worker before the window goes.
  ~CUpgradeWindow() override;

  // IWindowMessageSink: any thread.
  void Post(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam) override;
  // IUpgradeWindow: window thread.
  bool CreateUpgradeWindow() override;
  void SetStatusText(const std::u16string& wsText) override;
  void SetProgress(uint64_t qwReceived, uint64_t qwTotal) override;
  void ShowMessageBox(const std::u16string& wsCaption, const std::u16string& wsText) override;
  void CloseUpgradeWindow() override;

  QLabel* StatusLabel() const { return m_pStatus; }
  QProgressBar* ProgressBar() const { return m_pProgress; }
  QPushButton* CancelButton() const { return m_pCancel; }

 protected:
  bool event(QEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  // Closing the window by its frame is a Cancel.
  void closeEvent(QCloseEvent* pEvent) override;

 private:
  void LayOut();

  CApplicationUpgrade& m_upgrade;
  QLabel* m_pStatus;
  QProgressBar* m_pProgress;
  QPushButton* m_pCancel;
};
