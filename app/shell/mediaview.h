// The media view: the left pane of the main window. It holds the video window and, across
// its bottom 50 pixels, the position trackbar (0..1000) with its event marks. It tells its owner when it was
// resized (the player's picture rectangle follows) and turns the trackbar's moves into the
// scroll codes the main window's position logic works with.
#pragma once

#include "app/shell/trackbar.h"

#include <QWidget>

class CQuillonView;

class CMediaView : public QWidget {
  Q_OBJECT

 public:
  explicit CMediaView(QWidget* pParent = nullptr);

  CQuillonView* VideoWindow() const { return m_pVideo; }
  CTrackbar* Trackbar() const { return m_pTrackbar; }

 signals:
  // After every layout: the video window has its new geometry.
  void ViewResized();
  // A trackbar notification: scroll code (TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK or
  // another) and the thumb position.
  void TrackbarScrolled(int iCode, int iPosition);

 protected:
  void resizeEvent(QResizeEvent* pEvent) override;

 private:
  CQuillonView* m_pVideo;
  CTrackbar* m_pTrackbar;
};
