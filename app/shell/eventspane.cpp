#include "app/shell/eventspane.h"
#include "app/shell/controlnames.h"

#include "foundation/stagevars.h"

#include <QHeaderView>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <QSplitter>

namespace {

QString ToQ(const std::u16string& wsText) { return QString::fromStdU16String(wsText); }

}  // namespace

CEventsTableModel::CEventsTableModel(const EventHistory* pHistory, QObject* pParent)
    : QAbstractTableModel(pParent), m_pHistory(pHistory) {}

int CEventsTableModel::Refresh() {
  CExVarsFrame frame("MF::ODE");
  beginResetModel();
  m_iRows = m_pHistory ? m_pHistory->Count() : 0;
  m_iCachedRow = -1;
  endResetModel();
  return m_iRows;
}

int CEventsTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_iRows; }

int CEventsTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant CEventsTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_iRows || !m_pHistory) return {};
  if (role == Qt::UserRole) return index.row();
  if (role != Qt::DisplayRole) return {};
  if (m_iCachedRow != index.row()) {
    CExVarsFrame frame("EHV::AER");
    // A history reloaded since the last refresh may be shorter: such rows stay empty until
    // the FM_SHOW_EVENTS that follows every load.
    if (!m_pHistory->GetEntryTexts(index.row(), m_cachedTexts)) return {};
    m_iCachedRow = index.row();
  }
  return index.column() == 0 ? ToQ(m_cachedTexts.wsTime) : ToQ(m_cachedTexts.wsType);
}

QVariant CEventsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 0) return QStringLiteral("Time");
  if (section == 1) return QStringLiteral("Type");
  return {};
}

CEventsPane::CEventsPane(const EventHistory* pHistory, QWidget* pParent)
    : QTableView(pParent), m_pModel(new CEventsTableModel(pHistory, this)) {
  NameControl(this, "EventsList", kEventsListControlID);
  setModel(m_pModel);
  setColumnWidth(0, kEventsColumnWidth);
  setColumnWidth(1, kEventsColumnWidth);
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->hide();
  // Rows of one height: the view then never measures rows it does not show.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setStretchLastSection(false);
  setFrameShape(QFrame::StyledPanel);
  connect(this, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) emit EventClicked(index.row());
  });
}

void CEventsPane::ShowEvents(QSplitter* pSplitter) {
  if (m_pModel->Refresh() <= 0) {
    hide();
    return;
  }
  // Wide enough for the texts of the rows in view (every time has the same width); the
  // user may still drag the columns wider or narrower.
  resizeColumnsToContents();
  LayOut(pSplitter);
}

void CEventsPane::LayOut(QSplitter* pSplitter) {
  const SEventsPaneLayout layout = ComputeEventsPaneLayout(pSplitter ? pSplitter->width() : 0);
  if (!layout.bShowPane) {
    hide();
    return;
  }
  const bool bWasHidden = isHidden();
  show();
  Place(pSplitter);
  // A pane that was just shown is laid out again by the splitter once it sees it; place it
  // once more after that.
  if (bWasHidden) {
    QPointer<QSplitter> splitter(pSplitter);
    QTimer::singleShot(0, this, [this, splitter] {
      if (splitter && !isHidden()) Place(splitter);
    });
  }
}

void CEventsPane::Place(QSplitter* pSplitter) {
  if (!ComputeEventsPaneLayout(pSplitter->width()).bShowPane) return;
  // The space the splitter shares out is its width less the handle between the panes, and
  // the handle appears only once the splitter has seen the pane shown: share out what its
  // panes hold now, so that the pane keeps its full width and the handle's pixels come from
  // the media view.
  int iTotal = 0;
  for (int iSize : pSplitter->sizes()) iTotal += iSize;
  if (iTotal <= 0) iTotal = pSplitter->width();
  pSplitter->setSizes({std::max(0, iTotal - kEventsPaneWidth), kEventsPaneWidth});
}
