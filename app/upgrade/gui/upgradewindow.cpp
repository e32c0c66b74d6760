/*
 * Implements the upgrade window as a Qt widget. Post wraps each message in a custom event posted
 * to the widget, so messages are delivered in order on the widget's thread, where event() hands
 * them to CApplicationUpgrade. An event destroyed without delivery frees the text it carries. The
 * widget registers itself with the upgrade when built, and unregisters only after the worker has
 * ended.
 */
#include "app/upgrade/gui/upgradewindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <climits>

namespace {

// Registered once at static initialisation, which gives a type that no other event uses.
const QEvent::Type kUpgradeMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// One posted message. A message the window never handled (it was destroyed first) still
// frees the text it carries.
class CUpgradeMessageEvent : public QEvent {
 public:
  CUpgradeMessageEvent(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam)
      : QEvent(kUpgradeMessageEvent), m_uiMessage(uiMessage), m_wParam(wParam), m_lParam(lParam) {}
  ~CUpgradeMessageEvent() override {
    if (!m_bHandled) CApplicationUpgrade::FreeMessageParameters(m_uiMessage, m_wParam, m_lParam);
  }
  void Deliver(CApplicationUpgrade& upgrade) {
    // Marked before the handler runs, because the handler takes ownership of the text and the
    // destructor must not free it again.
    m_bHandled = true;
    upgrade.OnWindowMessage(m_uiMessage, m_wParam, m_lParam);
  }

 private:
  uint32_t m_uiMessage;
  uintptr_t m_wParam;
  intptr_t m_lParam;
  bool m_bHandled = false;
};

QString ToQString(const std::u16string& wsText) {
  return QString::fromUtf16(wsText.data(), qsizetype(wsText.size()));
}

}  // namespace

CUpgradeWindow::CUpgradeWindow(CApplicationUpgrade& upgrade, QWidget* pParent)
    : QWidget(pParent, Qt::Window), m_upgrade(upgrade) {
  setWindowTitle(ToQString(kUpgradeWindowTitle));
  m_pStatus = new QLabel(ToQString(kUpgradeStartingText), this);
  m_pProgress = new QProgressBar(this);
  m_pProgress->setTextVisible(false);
  m_pCancel = new QPushButton(tr("Cancel"), this);
  connect(m_pCancel, &QPushButton::clicked, this, [this] { m_upgrade.Cancel(); });
  resize(400, 150);
  LayOut();
  // Registered at construction, so StartUpgrade finds a window before any upgrade starts.
  m_upgrade.SetWindow(this);
}

// The worker has ended before the window pointer it posts through is cleared.
CUpgradeWindow::~CUpgradeWindow() {
  m_upgrade.Cancel();
  m_upgrade.WaitForWorker(-1);
  m_upgrade.SetWindow(nullptr);
}

void CUpgradeWindow::Post(uint32_t uiMessage, uintptr_t wParam, intptr_t lParam) {
  // postEvent is safe to call from any thread and takes ownership of the event.
  QCoreApplication::postEvent(this, new CUpgradeMessageEvent(uiMessage, wParam, lParam));
}

bool CUpgradeWindow::event(QEvent* pEvent) {
  if (pEvent->type() == kUpgradeMessageEvent) {
    static_cast<CUpgradeMessageEvent*>(pEvent)->Deliver(m_upgrade);
    return true;
  }
  return QWidget::event(pEvent);
}

bool CUpgradeWindow::CreateUpgradeWindow() {
  m_pStatus->setText(ToQString(kUpgradeStartingText));
  m_pProgress->setRange(0, 100);
  m_pProgress->setValue(0);
  resize(400, 150);
  show();
  raise();
  return true;
}

void CUpgradeWindow::SetStatusText(const std::u16string& wsText) { m_pStatus->setText(ToQString(wsText)); }

void CUpgradeWindow::SetProgress(uint64_t qwReceived, uint64_t qwTotal) {
  // The bar counts in int; large files are shown in coarser steps.
  int shift = 0;
  while ((qwTotal >> shift) > uint64_t(INT_MAX) || (qwReceived >> shift) > uint64_t(INT_MAX)) ++shift;
  m_pProgress->setRange(0, int(qwTotal >> shift));
  m_pProgress->setValue(int(qwReceived >> shift));
}

void CUpgradeWindow::ShowMessageBox(const std::u16string& wsCaption, const std::u16string& wsText) {
  QMessageBox::information(this, ToQString(wsCaption), ToQString(wsText));
}

// Only hidden, so the same widget serves the next run.
void CUpgradeWindow::CloseUpgradeWindow() { hide(); }

void CUpgradeWindow::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  LayOut();
}

void CUpgradeWindow::closeEvent(QCloseEvent* pEvent) {
  // Closing while idle does not raise the cancel flag.
  if (m_upgrade.IsBusy()) m_upgrade.Cancel();
  QWidget::closeEvent(pEvent);
}

void CUpgradeWindow::LayOut() {
  const int w = width(), h = height();
  m_pStatus->setGeometry(7, 20, w - 14, 30);
  m_pProgress->setGeometry(7, 61, w - 14, 16);
  m_pCancel->setGeometry((w - 60) / 2, h - 35, 60, 30);
}
