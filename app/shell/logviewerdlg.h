// The message log viewer ("Log Messages"): a modeless window over the main window that
// shows the recorder's messages as a tree, newest on top, refreshed every second. It lets
// the user pick the minimal severity recorded, limit the number of kept messages, clear
// them and save them as text or XML.
//
// When its window goes (Close, or closing the window) it posts kLogViewerClosedMessage to
// its owner, which then deletes the viewer and forgets it.
#pragma once

#include "app/shell/logrecorder.h"

#include <QDialog>

class IWindowMessageSink;
class QComboBox;
class QLineEdit;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class CLogViewerDlg : public QDialog {
  Q_OBJECT

 public:
  // Refresh period of the message tree.
  static constexpr int kRefreshMilliseconds = 1000;

  CLogViewerDlg(CLogRecorder* pRecorder, IWindowMessageSink* pOwnerSink, QWidget* pParent);
  ~CLogViewerDlg() override;

  // Shows the window (again) and starts the refresh timer; the first show also refreshes.
  void ShowViewer();
  // Brings in the messages stored since the last refresh.
  void Refresh();

  // Buttons, for the window and for tests.
  void OnSaveText();
  void OnSaveXML();
  void OnClear();
  void OnLimit();
  // Stops the timer, closes the window and tells the owner.
  void OnClose();

  QTreeWidget* Tree() const { return m_pTree; }
  QComboBox* SeverityList() const { return m_pSeverity; }
  QLineEdit* LimitField() const { return m_pLimit; }
  QTimer* RefreshTimer() const { return m_pTimer; }
  bool IsOpen() const { return m_bOpen; }

 protected:
  void closeEvent(QCloseEvent* pEvent) override;
  void reject() override;  // Escape closes like Close

 private:
  // Adds the items of one message element under `pParent` (null: the top of the tree,
  // where the item goes first). `pTimeStamp` is given for top-level messages.
  void InsertMessage(CXMLElement element, QTreeWidgetItem* pParent, const uint64_t* pTimeStamp);

  CStickyRef<CLogRecorder> m_recorder;
  IWindowMessageSink* m_pOwnerSink;
  QTreeWidget* m_pTree;
  QComboBox* m_pSeverity;
  QLineEdit* m_pLimit;
  QTimer* m_pTimer;
  int32_t m_iSeenTotal = 0;
  bool m_bOpen = false;
};
