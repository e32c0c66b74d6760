#include "app/shell/trackbar.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <algorithm>

#include <cmath>

namespace {
// Marks are drawn in a colour that stands out from every style's groove and thumb.
const QColor kMarkColour(255, 140, 0);
constexpr int kMarkWidth = 3;
constexpr int kMarkHeight = 8;
}  // namespace

CTrackbar::CTrackbar(QWidget* pParent) : QSlider(Qt::Horizontal, pParent) {}

void CTrackbar::SetMarks(std::vector<SMark> vMarks) {
  m_vMarks = std::move(vMarks);
  update();
}

// The same geometry QSlider itself uses to turn a pixel into a value: the thumb's centre runs
// from half a thumb inside the groove's left end to half a thumb inside its right end.
void CTrackbar::ThumbSpan(int* piFirst, int* piLength) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  *piFirst = groove.x() + thumb.width() / 2;
  *piLength = std::max(0, groove.width() - thumb.width());
}

double CTrackbar::PixelOf(double dPosition) const {
  int iFirst = 0, iLength = 0;
  ThumbSpan(&iFirst, &iLength);
  const double dRange = std::max(1, maximum() - minimum());
  return iFirst + (dPosition - minimum()) * iLength / dRange;
}

int CTrackbar::PositionAt(int iX) const {
  int iFirst = 0, iLength = 0;
  ThumbSpan(&iFirst, &iLength);
  return QStyle::sliderValueFromPosition(minimum(), maximum(), iX - iFirst, iLength);
}

QString CTrackbar::ToolTipAt(const QPoint& point) const {
  QStringList lines;
  if (m_clockText) {
    const QString clock = m_clockText(PositionAt(point.x()));
    if (!clock.isEmpty()) lines << clock;
  }
  for (const SMark& mark : m_vMarks)
    if (std::abs(PixelOf(mark.dPosition) - point.x()) <= kMarkReachPixels) lines << mark.text;
  return lines.join(QLatin1Char('\n'));
}

bool CTrackbar::event(QEvent* pEvent) {
  if (pEvent->type() != QEvent::ToolTip) return QSlider::event(pEvent);
  auto* pHelp = static_cast<QHelpEvent*>(pEvent);
  const QString text = ToolTipAt(pHelp->pos());
  if (text.isEmpty()) {
    QToolTip::hideText();
    pEvent->ignore();
    return true;
  }
  // Valid while the pointer stays on this column: a move asks again.
  QToolTip::showText(pHelp->globalPos(), text, this, QRect(pHelp->pos().x(), 0, 1, height()));
  return true;
}

void CTrackbar::paintEvent(QPaintEvent* pEvent) {
  QSlider::paintEvent(pEvent);
  if (m_vMarks.empty()) return;
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  // Below the groove, where the thumb does not cover them.
  const int iTop = std::min(groove.bottom() + 3, height() - kMarkHeight);
  QPainter painter(this);
  for (const SMark& mark : m_vMarks) {
    const int iX = static_cast<int>(std::lround(PixelOf(mark.dPosition)));
    painter.fillRect(iX - kMarkWidth / 2, iTop, kMarkWidth, kMarkHeight, kMarkColour);
  }
}
