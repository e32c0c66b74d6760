#include "app/shell/videoview.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <cstring>

namespace {
// The video window's background: the Windows colour value 0xFF0000, pure blue.
const QColor kVideoBackground(0, 0, 255);
// Pictures larger than this are refused (a damaged header must not make us allocate
// gigabytes).
constexpr int32_t kMaxPictureSide = 16384;
}  // namespace

CQuillonView::CQuillonView(QWidget* pParent) : QWidget(pParent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

bool CQuillonView::GetClientSize(int32_t* piWidth, int32_t* piHeight) {
  if (piWidth) *piWidth = m_iWidth.load();
  if (piHeight) *piHeight = m_iHeight.load();
  return true;
}

bool CQuillonView::DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) {
  if (!pHeader || !pBits || pHeader->biBitCount != 24 || pHeader->biWidth <= 0 ||
      pHeader->biHeight == 0 || pHeader->biWidth > kMaxPictureSide ||
      pHeader->biHeight > kMaxPictureSide || pHeader->biHeight < -kMaxPictureSide)
    return false;
  const int32_t iWidth = pHeader->biWidth;
  const bool bBottomUp = pHeader->biHeight > 0;
  const int32_t iHeight = bBottomUp ? pHeader->biHeight : -pHeader->biHeight;
  const int32_t iStride = BitmapRowStride24(iWidth);
  if (pHeader->biSizeImage != 0 &&
      static_cast<int64_t>(pHeader->biSizeImage) < static_cast<int64_t>(iStride) * iHeight)
    return false;

  // Copy into a top-down RGB picture; the rows arrive as BGR, bottom row first.
  QImage picture(iWidth, iHeight, QImage::Format_RGB888);
  const auto* pSource = static_cast<const uint8_t*>(pBits);
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* pRow = pSource + static_cast<size_t>(bBottomUp ? iHeight - 1 - y : y) * iStride;
    uint8_t* pOut = picture.scanLine(y);
    for (int32_t x = 0; x < iWidth; ++x) {
      pOut[3 * x] = pRow[3 * x + 2];
      pOut[3 * x + 1] = pRow[3 * x + 1];
      pOut[3 * x + 2] = pRow[3 * x];
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_pictureMutex);
    m_picture = std::move(picture);
  }
  m_iPictures.fetch_add(1);
  Invalidate();
  return true;
}

void CQuillonView::Invalidate() {
  // update() belongs to the window thread; from others it travels as a queued call.
  QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

QImage CQuillonView::LastPicture() const {
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  return m_picture;
}

void CQuillonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kVideoBackground);
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  if (!m_picture.isNull()) painter.drawImage(QPoint(0, 0), m_picture);
}

void CQuillonView::resizeEvent(QResizeEvent* pEvent) {
  m_iWidth = pEvent->size().width();
  m_iHeight = pEvent->size().height();
  QWidget::resizeEvent(pEvent);
}
