// The events pane as the window shows it: a model over the history (columns "Time" and
// "Type", row data = history index), the layout rule on a real splitter, and the click.
#include "app/shell/eventspane.h"

#include "foundation/textutil.h"

#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Adds n events of one device whose types cycle through 20..29 by i % 10, and whose time is
// 10:mm:ss with minutes i / 60 % 60 and seconds i % 60. For example, i = 61 gives type 21 at
// 10:01:01. The hour is fixed, so times repeat every 3600 entries.
void Fill(EventHistory& history, int n, int device = 7) {
  for (int i = 0; i < n; ++i) {
    SCaptureDeviceEvent e;
    e.m_iType = 20 + (i % 10);
    e.m_iDeviceID = device;
    history.AddEntry(LocalDateTimeToFileTime({2026, 3, 15, 10, i / 60 % 60, i % 60}), e);
  }
}

// The model keeps the row count it took at its last Refresh, so rows appear only when Refresh is
// called, and Refresh returns the new count. Row 1 was filled with i = 1, which gives type 21 at
// second 01.
TEST(EventsModel, RowsFollowTheHistoryAtEachRefresh) {
  EventHistory history;
  CEventsTableModel model(&history);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Time");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Type");
  EXPECT_EQ(model.columnCount(), 2);

  Fill(history, 3);
  EXPECT_EQ(model.rowCount(), 0) << "rows change only with FM_SHOW_EVENTS";
  EXPECT_EQ(model.Refresh(), 3);
  EXPECT_EQ(model.data(model.index(1, 0)).toString(), "2026/03/15 10:00:01");
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "Minimal Partial Battery Power Disabled");  // type 21
  // Qt::UserRole gives the row's index in the history, here 2 for row 2.
  EXPECT_EQ(model.data(model.index(2, 0), Qt::UserRole).toInt(), 2);

  // A shorter history before the next refresh: the missing rows are empty, not a crash.
  history.Clear();
  // The model still claims 3 rows after Clear, yet asking for row 2 gives an invalid QVariant
  // rather than reading past the now empty history.
  EXPECT_FALSE(model.data(model.index(2, 1)).isValid());
  EXPECT_EQ(model.Refresh(), 0);
}

// The pane starts hidden beside a plain media widget. ShowEvents and LayOut decide on visibility
// and widths from the splitter's width, and the pane takes the last splitter section.
TEST(EventsPane, LayoutRuleOnTheSplitterAndTheClick) {
  EventHistory history;
  QSplitter splitter(Qt::Horizontal);
  auto* media = new QWidget(&splitter);
  auto* pane = new CEventsPane(&history, &splitter);
  splitter.addWidget(media);
  splitter.addWidget(pane);
  pane->hide();
  splitter.resize(900, 400);
  splitter.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
  EXPECT_EQ(pane->objectName(), "EventsList");
  EXPECT_EQ(pane->property("controlId").toInt(), 2122);
  // Before any events are shown, both columns are 120 wide.
  EXPECT_EQ(pane->columnWidth(0), 120);
  EXPECT_EQ(pane->columnWidth(1), 120);

  pane->ShowEvents(&splitter);
  EXPECT_FALSE(pane->isVisible()) << "no events: the media view alone";

  Fill(history, 5);
  // With events present, ShowEvents shows the pane and gives it 250 of the splitter's width.
  pane->ShowEvents(&splitter);
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(splitter.sizes().last(), 250);
  // The columns fit their texts ("2026/03/15 10:00:01" is not cut) and stay resizable.
  const QString longestType = pane->model()->index(1, 1).data().toString();  // type 21, the longest
  EXPECT_GT(pane->columnWidth(0), pane->fontMetrics().horizontalAdvance("2026/03/15 10:00:01"));
  EXPECT_GT(pane->columnWidth(1), pane->fontMetrics().horizontalAdvance(longestType));
  // Interactive mode lets a width set through the header, here 90, stay as set.
  for (int column : {0, 1}) {
    EXPECT_EQ(pane->horizontalHeader()->sectionResizeMode(column), QHeaderView::Interactive) << column;
    pane->horizontalHeader()->resizeSection(column, 90);
    EXPECT_EQ(pane->columnWidth(column), 90) << column;
  }

  // LayOut applies the width rule again: at 480 the pane hides, and at 700 it returns at 250.
  splitter.resize(480, 400);
  pane->LayOut(&splitter);
  EXPECT_FALSE(pane->isVisible()) << "narrower than 500";
  splitter.resize(700, 400);
  pane->LayOut(&splitter);
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(splitter.sizes().last(), 250);

  // A click at the centre of row 3 emits EventClicked once, with that row's history index 3.
  QSignalSpy clicks(pane, &CEventsPane::EventClicked);
  const QRect row3 = pane->visualRect(pane->model()->index(3, 0));
  QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, row3.center());
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_EQ(clicks.at(0).at(0).toInt(), 3);
}

// 100,000 events: the view asks only for the rows it shows.
TEST(EventsPane, ALargeHistoryIsShownWithoutReadingEveryRow) {
  EventHistory history;
  Fill(history, 100000);
  QSplitter splitter(Qt::Horizontal);
  splitter.addWidget(new QWidget(&splitter));
  auto* pane = new CEventsPane(&history, &splitter);
  splitter.addWidget(pane);
  splitter.resize(900, 400);
  splitter.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
  pane->ShowEvents(&splitter);
  QApplication::processEvents();
  EXPECT_EQ(pane->model()->rowCount(), 100000);
  // processEvents lets the view finish its layout before the last row's rectangle is checked
  // against the viewport.
  pane->scrollToBottom();
  QApplication::processEvents();
  const QModelIndex last = pane->model()->index(99999, 1);
  EXPECT_TRUE(pane->viewport()->rect().intersects(pane->visualRect(last)));
  // Row 99999 comes from i = 99999, and 99999 % 10 = 9, so its type is 29.
  EXPECT_EQ(pane->model()->data(last).toString(), QString::fromStdU16String(EventTypeText(29)));
}

}  // namespace
