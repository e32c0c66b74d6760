// The side of the main window beside the media view: the events pane above the Recordings
// pane, one over the other with a handle between them. The side is shown while one of its
// panes is and hidden when neither is, so that the media view gets the whole width back;
// each pane keeps deciding for itself when it is shown (the events pane by its layout rule,
// the Recordings pane by View / Recordings).
#pragma once

#include <QSplitter>

class CSidePanes : public QSplitter {
  Q_OBJECT

 public:
  explicit CSidePanes(QWidget* pParent = nullptr);

  void AddPane(QWidget* pPane);
  // While false (the video fills the screen) the side stays hidden whatever its panes do.
  void SetAllowed(bool bAllowed);
  // Shows the side when one of its panes is shown (and it is allowed), hides it otherwise.
  void UpdateVisibility();
  // Gives the side at least iWidth pixels of `pOuter` (whose second widget it is), taken
  // from the media view, but never more than 55 % of the whole.
  void Widen(QSplitter* pOuter, int iWidth);

 protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

 private:
  bool m_bAllowed = true;
};
