#include "app/shell/mediaview.h"

#include "app/playback/position.h"
#include "app/shell/trackbar.h"
#include "app/shell/videoview.h"

#include <QResizeEvent>

namespace {
// Trackbar codes that have no meaning for the position logic (page and line steps).
constexpr int kOtherTrackbarCode = 0;
}  // namespace

CMediaView::CMediaView(QWidget* pParent) : QWidget(pParent) {
  m_pVideo = new CQuillonView(this);
  m_pVideo->setObjectName(QStringLiteral("VideoWindow"));
  m_pTrackbar = new CTrackbar(this);
  m_pTrackbar->setObjectName(QStringLiteral("Trackbar"));
  m_pTrackbar->setRange(0, kTrackbarRange);
  m_pTrackbar->setTracking(false);

  // Dragging: thumb track while held, then thumb position and end track on release,
  // in the order a trackbar reports them.
  connect(m_pTrackbar, &QSlider::sliderPressed, this,
          [this] { emit TrackbarScrolled(TB_THUMBTRACK, m_pTrackbar->sliderPosition()); });
  connect(m_pTrackbar, &QSlider::sliderMoved, this,
          [this](int iPosition) { emit TrackbarScrolled(TB_THUMBTRACK, iPosition); });
  connect(m_pTrackbar, &QSlider::sliderReleased, this, [this] {
    emit TrackbarScrolled(TB_THUMBPOSITION, m_pTrackbar->sliderPosition());
    emit TrackbarScrolled(TB_ENDTRACK, m_pTrackbar->sliderPosition());
  });
  // Clicks beside the thumb and keys move it by steps; these ask for nothing, and the next
  // position refresh puts the thumb back where playback is.
  connect(m_pTrackbar, &QSlider::actionTriggered, this, [this](int iAction) {
    if (iAction != QAbstractSlider::SliderMove && iAction != QAbstractSlider::SliderNoAction)
      emit TrackbarScrolled(kOtherTrackbarCode, m_pTrackbar->sliderPosition());
  });
}

void CMediaView::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  const int iWidth = width(), iHeight = height();
  m_pVideo->setGeometry(5, 35, qMax(0, iWidth - 10), qMax(0, iHeight - 90));
  m_pTrackbar->setGeometry(0, iHeight - 50, iWidth, 50);
  emit ViewResized();
}
