/*
 * A modeless dialog that mirrors the recorder in a tree, newest message on top: each message is
 * one top-level item, with its parameters, nested elements and time as children. A timer calls
 * Refresh, which compares the recorder's total count with the total seen last to find how many
 * messages are new. It then trims the tree from the bottom to the limit and inserts the new ones.
 * The severity box and the limit field write straight into the recorder's parameters. Closing
 * stops the timer, hides the dialog and posts kLogViewerClosedMessage to the owner once per
 * opening.
 */
#include "app/shell/logviewerdlg.h"

#include "windowmessages.h"
#include "app/shell/commandids.h"
#include "app/shell/dialogmodels.h"
#include "app/shell/messagebox.h"
#include "foundation/textutil.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString TimeText(uint64_t uiTimeStamp) {
  SDateTime local = FileTimeToLocalDateTime(uiTimeStamp);
  // Year first here, while the text export writes the date as dd/mm/yyyy.
  return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", local.iYear, local.iMonth, local.iDay,
                           local.iHour, local.iMinute, local.iSecond);
}

QPushButton* Button(const char* pszText, QWidget* pParent) {
  auto* pButton = new QPushButton(QString::fromUtf8(pszText), pParent);
  // The caption doubles as the object name.
  pButton->setObjectName(QString::fromUtf8(pszText));
  // Focus never makes one of these buttons the dialog's default.
  pButton->setAutoDefault(false);
  return pButton;
}

}  // namespace

CLogViewerDlg::CLogViewerDlg(CLogRecorder* pRecorder, IWindowMessageSink* pOwnerSink, QWidget* pParent)
    : QDialog(pParent), m_recorder(pRecorder), m_pOwnerSink(pOwnerSink) {
  setWindowTitle(QStringLiteral("Log Messages"));
  setModal(false);
  resize(560, 420);

  m_pTree = new QTreeWidget(this);
  m_pTree->setHeaderHidden(true);
  m_pTree->setColumnCount(1);

  QPushButton* pSaveText = Button("Save (text)", this);
  QPushButton* pClear = Button("Clear", this);
  QPushButton* pSaveXML = Button("Save (XML)", this);
  QPushButton* pClose = Button("Close", this);
  QPushButton* pLimit = Button("Limit", this);
  m_pSeverity = new QComboBox(this);
  m_pSeverity->setObjectName(QStringLiteral("MinimalSeverity"));
  m_pLimit = new QLineEdit(this);
  m_pLimit->setObjectName(QStringLiteral("LimitField"));

  auto* pLayout = new QVBoxLayout(this);
  pLayout->addWidget(m_pTree, 1);
  auto* pRow1 = new QHBoxLayout;
  pRow1->addWidget(new QLabel(QStringLiteral("Minimal Severity:"), this));
  pRow1->addWidget(m_pSeverity);
  pRow1->addStretch(1);
  pRow1->addWidget(m_pLimit);
  pRow1->addWidget(pLimit);
  pLayout->addLayout(pRow1);
  auto* pRow2 = new QHBoxLayout;
  pRow2->addWidget(pSaveText);
  pRow2->addWidget(pSaveXML);
  pRow2->addWidget(pClear);
  pRow2->addStretch(1);
  pRow2->addWidget(pClose);
  pLayout->addLayout(pRow2);

  // Opening: the limit, a first refresh, the severity list, the timer.
  m_pLimit->setText(QString::number(m_recorder->m_iMaxMessages.load()));
  Refresh();
  // Filled after Refresh and before any signal is connected. Adding the first item selects index
  // 0, which must not reach the recorder as lsUndefined.
  for (const char16_t* pName : kLogSeverityNames) m_pSeverity->addItem(ToQString(pName));
  // The combo index is the severity value, matching the order of kLogSeverityNames.
  m_pSeverity->setCurrentIndex(static_cast<int>(m_recorder->GetLevel()));
  // Created stopped; ShowViewer starts it and OnClose stops it.
  m_pTimer = new QTimer(this);
  m_pTimer->setInterval(kRefreshMilliseconds);
  connect(m_pTimer, &QTimer::timeout, this, &CLogViewerDlg::Refresh);

  connect(m_pSeverity, &QComboBox::currentIndexChanged, this, [this](int iIndex) {
    // Rejects -1, which the box reports when it has no current item.
    if (iIndex >= lsUndefined && iIndex <= lsError)
      m_recorder->m_eMinimalSeverity = static_cast<ELogSeverity>(iIndex);
  });
  connect(pLimit, &QPushButton::clicked, this, &CLogViewerDlg::OnLimit);
  connect(pClear, &QPushButton::clicked, this, &CLogViewerDlg::OnClear);
  connect(pSaveText, &QPushButton::clicked, this, &CLogViewerDlg::OnSaveText);
  connect(pSaveXML, &QPushButton::clicked, this, &CLogViewerDlg::OnSaveXML);
  connect(pClose, &QPushButton::clicked, this, &CLogViewerDlg::OnClose);
}

CLogViewerDlg::~CLogViewerDlg() { m_pTimer->stop(); }

void CLogViewerDlg::ShowViewer() {
  if (!m_bOpen) {
    // A window that was closed comes back with what arrived meanwhile.
    m_bOpen = true;
    // While the dialog was hidden the timer was off, so messages stored meanwhile are caught up
    // here.
    Refresh();
  }
  m_pTimer->start();
  show();
  raise();
  activateWindow();
}

void CLogViewerDlg::Refresh() {
  const int32_t iStored = m_recorder->GetStoredCount();
  const int32_t iTotal = m_recorder->GetTotalCount();
  const int32_t iLimit = m_recorder->m_iMaxMessages.load();
  const int32_t iNew = iTotal - m_iSeenTotal;
  // No new messages, so the tree and the seen total are left as they are.
  if (iNew < 1) return;

  // Keep the tree within the limit: the oldest items are at the bottom. Without a limit
  // (0 or negative) nothing is removed.
  const int iItems = m_pTree->topLevelItemCount();
  if (iLimit > 0) {
    // With at least a limit's worth of new messages, none of the shown ones can still be stored.
    if (iNew >= iLimit) {
      m_pTree->clear();
    } else if (iItems + iNew > iLimit) {
      // Example: limit 200, 180 items, 30 new gives 10 surplus, taken from the bottom, where the
      // oldest are.
      int iSurplus = iItems + iNew - iLimit;
      if (iSurplus >= iItems) {
        m_pTree->clear();
      } else {
        for (int i = 0; i < iSurplus; ++i)
          delete m_pTree->takeTopLevelItem(m_pTree->topLevelItemCount() - 1);
      }
    }
  }

  // The last iNew stored messages, oldest first, so each insertion at the top leaves the newest
  // there. Indices are as of iTotal, so GetMessage shifts them if stores happened since.
  for (int32_t j = std::max(0, iStored - iNew); j < iStored; ++j) {
    uint64_t uiTimeStamp = 0;
    CXMLDocument document;
    if (!m_recorder->GetMessage(j, iTotal, uiTimeStamp, document)) break;
    InsertMessage(document.GetRootElement(), nullptr, &uiTimeStamp);
  }
  // Set even after a break, so messages that could not be fetched are not tried again.
  m_iSeenTotal = iTotal;
}

void CLogViewerDlg::InsertMessage(CXMLElement element, QTreeWidgetItem* pParent,
                                  const uint64_t* pTimeStamp) {
  if (!element) return;
  std::u16string wsText;
  bool bHasItem = true;
  // Text attribute first, then element name. A message element without text gets an item only at
  // the top level, to carry its time.
  if (!element.GetAttribute(kTextAttribute, wsText)) {
    if (element.Name() != kMessageElement)
      wsText = element.Name();
    else
      bHasItem = pTimeStamp != nullptr;  // a top-level message keeps an item for its time
  }

  // Without its own item, the element's parameters and children go to the parent.
  QTreeWidgetItem* pItem = pParent;
  if (bHasItem) {
    pItem = new QTreeWidgetItem(QStringList(ToQString(wsText)));
    if (pParent)
      pParent->addChild(pItem);
    else
      m_pTree->insertTopLevelItem(0, pItem);
  }
  auto addChild = [&](QTreeWidgetItem* pChild) {
    if (pItem)
      pItem->addChild(pChild);
    else
      m_pTree->insertTopLevelItem(0, pChild);
  };

  for (CXMLElement child = element.FirstChild(); child; child = child.NextSibling()) {
    if (child.Name() != kParameterElement) continue;
    std::u16string wsName, wsValue;
    child.GetAttribute(kParameterNameAttribute, wsName);
    child.GetAttribute(kParameterValueAttribute, wsValue);
    addChild(new QTreeWidgetItem(QStringList(ToQString(wsName + u"=\"" + wsValue + u"\""))));
  }
  // Parameters come first under the item, then nested elements, with the time item last.
  for (CXMLElement child = element.FirstChild(); child; child = child.NextSibling())
    if (child.Name() != kParameterElement) InsertMessage(child, pItem, nullptr);
  if (pTimeStamp && pItem)
    pItem->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("Time: ") + TimeText(*pTimeStamp))));
}

void CLogViewerDlg::OnLimit() {
  int32_t iValue = 0;
  // Zero is rejected; a negative value is accepted and means no limit.
  if (ParseSignedInteger(FromQString(m_pLimit->text()), iValue) && iValue != 0) {
    m_recorder->m_iMaxMessages = iValue;  // applied at the next stored message
    return;
  }
  ShowMessageBox(this, QStringLiteral("Invalid number of log messages"), QStringLiteral("Limit Log Messages"));
}

void CLogViewerDlg::OnClear() {
  m_recorder->ClearMessages();
  // The seen total is kept, so only messages stored after the clear appear.
  m_pTree->clear();
}

void CLogViewerDlg::OnSaveText() {
  QString path = AskSaveFileName(this, QStringLiteral("Text files (*.txt)"), QStringLiteral("txt"));
  if (path.isEmpty()) return;
  // CRLF line ends.
  if (!m_recorder->SaveAsText(FromQString(path), u"\r\n"))
    ShowMessageBox(this, QStringLiteral("Save Failed"), QStringLiteral("KOV Log"));
}

void CLogViewerDlg::OnSaveXML() {
  QString path = AskSaveFileName(this, QStringLiteral("XML files (*.xml)"), QStringLiteral("xml"));
  if (path.isEmpty()) return;
  if (!m_recorder->SaveAsXML(FromQString(path)))
    ShowMessageBox(this, QStringLiteral("Save Failed"), QStringLiteral("KOV Log"));
}

void CLogViewerDlg::OnClose() {
  m_pTimer->stop();
  hide();
  // Posting only while open keeps a second close from notifying the owner twice.
  if (m_bOpen && m_pOwnerSink) m_pOwnerSink->Post(kLogViewerClosedMessage, 0, 0);
  m_bOpen = false;
}

void CLogViewerDlg::closeEvent(QCloseEvent* pEvent) {
  OnClose();
  pEvent->accept();
}

// Escape goes the same way as Close, instead of QDialog's own reject.
void CLogViewerDlg::reject() { OnClose(); }
