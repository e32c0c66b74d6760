// The events list pane of the main window: a table view over the event history through a
// model, so that showing a history of 100,000 events costs one model reset and the view
// asks only for the rows it draws. Columns "Time" and "Type", 120 pixels each until events
// are shown, then as wide as their texts, and resizable by hand; the row's item data
// (Qt::UserRole) is the history index. The logic behind it (layout rule, click)
// is app/shell/eventsmapping.*.
#pragma once

#include "app/shell/eventsmapping.h"

#include <QAbstractTableModel>
#include <QTableView>

class QSplitter;

class CEventsTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit CEventsTableModel(const EventHistory* pHistory, QObject* pParent = nullptr);

  // FM_SHOW_EVENTS: the rows become the history's entries as they are now. Returns the row
  // count (0: the pane is to be hidden).
  int Refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  const EventHistory* m_pHistory;
  int m_iRows = 0;
  // The texts of the row last asked for: the view asks for both columns of a row in turn.
  mutable int m_iCachedRow = -1;
  mutable SEventEntryTexts m_cachedTexts;
};

class CEventsPane : public QTableView {
  Q_OBJECT

 public:
  explicit CEventsPane(const EventHistory* pHistory, QWidget* pParent = nullptr);

  CEventsTableModel* Model() const { return m_pModel; }
  // FM_SHOW_EVENTS: refills the rows; hides the pane when there are none, otherwise applies
  // the layout rule to `pSplitter` (media view first, this pane second).
  void ShowEvents(QSplitter* pSplitter);
  // The layout rule for the splitter's current width (also on every resize while the
  // history has events).
  void LayOut(QSplitter* pSplitter);

 signals:
  // A row was clicked: the window runs OpenRecordingForEvent with it.
  void EventClicked(int iRow);

 private:
  // Sets the splitter's sizes for its current width.
  void Place(QSplitter* pSplitter);

  CEventsTableModel* m_pModel;
};
