/*
 * Holds the side panes in a vertical splitter that is shown only while allowed and while at least
 * one pane is not hidden. Each added pane is watched through an event filter, so a pane its owner
 * shows or hides updates the splitter's own visibility.
 */
#include "app/shell/sidepanes.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>

CSidePanes::CSidePanes(QWidget* pParent) : QSplitter(Qt::Vertical, pParent) {
  setObjectName(QStringLiteral("SidePanes"));
  setChildrenCollapsible(false);
}

void CSidePanes::AddPane(QWidget* pPane) {
  addWidget(pPane);
  pPane->installEventFilter(this);
  UpdateVisibility();
}

void CSidePanes::SetAllowed(bool bAllowed) {
  m_bAllowed = bAllowed;
  UpdateVisibility();
}

void CSidePanes::UpdateVisibility() {
  bool bAnyPane = false;
  // isHidden is used rather than isVisible: while the side itself is hidden, every child counts as
  // invisible, and the side could never come back.
  for (int i = 0; i < count(); ++i) bAnyPane = bAnyPane || !widget(i)->isHidden();
  const bool bShow = m_bAllowed && bAnyPane;
  // setVisible is called only on a change, so repeated updates cause no extra show or hide events.
  if (bShow == isHidden()) setVisible(bShow);
}

void CSidePanes::Widen(QSplitter* pOuter, int iWidth) {
  QList<int> sizes = pOuter->sizes();
  if (sizes.size() != 2) return;
  // Before the first layout both sizes can be zero; the outer splitter's width stands in.
  const int iTotal = sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : pOuter->width();
  // Never narrows below the current width except to respect the 55% cap. With a total of 1000 and
  // a side of 200, a width of 300 gives 300 and 700 gives 550.
  const int iSide = std::min(std::max(sizes[1], iWidth), iTotal * 55 / 100);
  pOuter->setSizes({iTotal - iSide, iSide});
}

bool CSidePanes::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // A pane shown or hidden by its owner, also while the side itself is hidden.
  if (pEvent->type() == QEvent::ShowToParent || pEvent->type() == QEvent::HideToParent) UpdateVisibility();
  return QSplitter::eventFilter(pWatched, pEvent);
}
