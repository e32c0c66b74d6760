/*
 * Takes pictures from the player thread through the IVideoWindow calls and paints them on the
 * window thread. DrawPicture and DrawDecodedPicture turn the BGR bitmap into a top-down RGB QImage
 * and store it under m_pictureMutex; DrawPicture then counts it and queues a repaint. paintEvent
 * copies the stored images under the lock and brings m_zoom up to date with the decoded picture
 * and its placement. It then draws the scaled picture and, when zoomed, the shown part of the
 * decoded one, both through the current adjustments. Wheel, drag and double-click change m_zoom on
 * the window thread, and snapshots are cut from the decoded picture with the same region and
 * adjustments.
 */
#include "app/shell/videoview.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

namespace {
// The video window's background: the Windows colour value 0xFF0000, pure blue.
const QColor kVideoBackground(0, 0, 255);
// Pictures larger than this are refused (a damaged header must not make us allocate
// gigabytes).
constexpr int32_t kMaxPictureSide = 16384;

// A top-down RGB copy of a 24-bit picture whose rows arrive as BGR, bottom row first when
// biHeight > 0. Null for a damaged header.
QImage BitmapToImage(const SBitmapInfoHeader* pHeader, const void* pBits) {
  // Refuses anything but 24 bits per pixel, a zero or negative width, a zero height and either
  // side above the limit; a negative height marks a top-down picture, so its magnitude is what
  // gets limited.
  if (!pHeader || !pBits || pHeader->biBitCount != 24 || pHeader->biWidth <= 0 ||
      pHeader->biHeight == 0 || pHeader->biWidth > kMaxPictureSide ||
      pHeader->biHeight > kMaxPictureSide || pHeader->biHeight < -kMaxPictureSide)
    return {};
  const int32_t iWidth = pHeader->biWidth;
  const bool bBottomUp = pHeader->biHeight > 0;
  const int32_t iHeight = bBottomUp ? pHeader->biHeight : -pHeader->biHeight;
  // Rows are stepped at the stride BitmapRowStride24 gives for this width, not at 3 * width, since
  // that is how the caller's buffer is laid out.
  const int32_t iStride = BitmapRowStride24(iWidth);
  // A biSizeImage of 0 leaves the size unstated; a stated one must cover stride * height, computed
  // in 64 bits, or the copy below would read past the buffer it describes.
  if (pHeader->biSizeImage != 0 &&
      static_cast<int64_t>(pHeader->biSizeImage) < static_cast<int64_t>(iStride) * iHeight)
    return {};
  QImage picture(iWidth, iHeight, QImage::Format_RGB888);
  const auto* pSource = static_cast<const uint8_t*>(pBits);
  for (int32_t y = 0; y < iHeight; ++y) {
    // For a bottom-up picture, output row y comes from source row height-1-y: with a height of
    // 480, the first output row is read from source row 479.
    const uint8_t* pRow = pSource + static_cast<size_t>(bBottomUp ? iHeight - 1 - y : y) * iStride;
    uint8_t* pOut = picture.scanLine(y);
    for (int32_t x = 0; x < iWidth; ++x) {
      // Bytes 0 and 2 of each pixel trade places, turning BGR into the RGB order of Format_RGB888.
      pOut[3 * x] = pRow[3 * x + 2];
      pOut[3 * x + 1] = pRow[3 * x + 1];
      pOut[3 * x + 2] = pRow[3 * x];
    }
  }
  return picture;
}

// The adjustments applied to a copy of the picture (the picture itself when neutral).
QImage Adjusted(const QImage& picture, const SPictureAdjustments& adjustments) {
  const CPictureAdjuster adjuster(adjustments);
  // The neutral or null case hands back the input image itself, so no frame is converted or copied
  // while no adjustment is set.
  if (adjuster.IsNeutral() || picture.isNull()) return picture;
  // AdjustRgb works on packed RGB bytes, so the copy is converted to RGB888 first.
  QImage out = picture.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < out.height(); ++y) adjuster.AdjustRgb(out.scanLine(y), static_cast<size_t>(out.width()));
  return out;
}

}  // namespace

CQuillonView::CQuillonView(QWidget* pParent) : QWidget(pParent) {
  // paintEvent fills the whole rect itself, so Qt need not erase the background before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

// Read from atomics that resizeEvent stores, so the player thread gets the last size without
// taking the lock; it reports success whatever the size.
bool CQuillonView::GetClientSize(int32_t* piWidth, int32_t* piHeight) {
  if (piWidth) *piWidth = m_iWidth.load();
  if (piHeight) *piHeight = m_iHeight.load();
  return true;
}

bool CQuillonView::DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) {
  QImage picture = BitmapToImage(pHeader, pBits);
  if (picture.isNull()) return false;
  {
    std::lock_guard<std::mutex> lock(m_pictureMutex);
    m_picture = std::move(picture);
  }
  // The count rises only after the picture is stored, so a reader that sees the new count finds
  // the new picture under the lock.
  m_iPictures.fetch_add(1);
  Invalidate();
  return true;
}

bool CQuillonView::DrawDecodedPicture(const SBitmapInfoHeader* pHeader, const void* pBits,
                                      const SPictureRect* pPlacement) {
  if (!pPlacement || pPlacement->iWidth <= 0 || pPlacement->iHeight <= 0) return false;
  QImage picture = BitmapToImage(pHeader, pBits);
  if (picture.isNull()) return false;
  // Picture and placement are stored under one lock, so paintEvent, which reads them under the
  // same lock, gets a matching pair.
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  m_decoded = std::move(picture);
  m_placement = *pPlacement;
  return true;  // the DrawPicture that follows repaints
}

void CQuillonView::Invalidate() {
  // update() belongs to the window thread; from others it travels as a queued call.
  QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

QImage CQuillonView::LastPicture() const {
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  return m_picture;
}

QImage CQuillonView::DecodedPicture() const {
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  return m_decoded;
}

void CQuillonView::paintEvent(QPaintEvent*) {
  QImage picture, decoded;
  SPictureRect placement{};
  {
    // Copies share the pixels; the player may hand over the next picture meanwhile.
    std::lock_guard<std::mutex> lock(m_pictureMutex);
    picture = m_picture;
    decoded = m_decoded;
    placement = m_placement;
  }
  // Done on every paint, so a decoded picture of a new size resets the zoom before anything is
  // drawn with the old region.
  SyncZoom(decoded, placement);
  QPainter painter(this);
  // The blue background is painted first; the picture, drawn 1:1 from the top left, covers only as
  // much as its own size.
  painter.fillRect(rect(), kVideoBackground);
  // Unzoomed, the picture as the player scaled it; zoomed, that picture still gives the
  // bars beside the box that the zoomed region fills.
  if (!picture.isNull()) painter.drawImage(QPoint(0, 0), Adjusted(picture, m_adjustments));
  if (m_zoom.IsZoomed() && !decoded.isNull()) DrawZoomed(painter, decoded);
}

// Only the decoded pixels that the box shows are adjusted, then each is drawn as a block.
void CQuillonView::DrawZoomed(QPainter& painter, const QImage& decoded) {
  // An empty region, as when there is no decoded picture, draws nothing.
  const SPixelRegion pixels = m_zoom.PixelRegion();
  if (pixels.iWidth <= 0 || pixels.iHeight <= 0) return;
  const QImage region = Adjusted(decoded.copy(pixels.iLeft, pixels.iTop, pixels.iWidth, pixels.iHeight), m_adjustments);
  const SViewRect visible = m_zoom.VisibleRegion();
  const SViewPoint topLeft = m_zoom.PictureToView({visible.dLeft, visible.dTop});
  const SViewPoint bottomRight = m_zoom.PictureToView({visible.dLeft + visible.dWidth, visible.dTop + visible.dHeight});
  const QRectF target(QPointF(topLeft.dX, topLeft.dY), QPointF(bottomRight.dX, bottomRight.dY));
  // The source rectangle is relative to the copied region: a visible left of 100.25 with a pixel
  // region starting at 100 gives a source x of 0.25, so the part-pixel at the edge keeps its
  // place.
  const QRectF source(visible.dLeft - pixels.iLeft, visible.dTop - pixels.iTop, visible.dWidth, visible.dHeight);
  // Without smoothing, each decoded pixel becomes a block of about zoom x zoom view pixels.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, region, source);
}

void CQuillonView::resizeEvent(QResizeEvent* pEvent) {
  // Stored for GetClientSize, which the player calls from its own thread.
  m_iWidth = pEvent->size().width();
  m_iHeight = pEvent->size().height();
  QWidget::resizeEvent(pEvent);
}

// ---------------------------------------------------------------------------------------
// Zoom and pan

void CQuillonView::SyncZoom(const QImage& decoded, const SPictureRect& placement) {
  // SetPicture resets the zoom only when the size changes, so syncing on each paint keeps the
  // current zoom and pan.
  m_zoom.SetPicture(decoded.width(), decoded.height());
  m_zoom.SetViewBox({static_cast<double>(placement.iLeft), static_cast<double>(placement.iTop),
                     static_cast<double>(placement.iWidth), static_cast<double>(placement.iHeight)});
}

// The locking form for window-thread handlers: m_decoded and m_placement are read under the same
// mutex the player writes them with.
void CQuillonView::SyncZoom() {
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  SyncZoom(m_decoded, m_placement);
}

bool CQuillonView::ZoomAbout(const QPointF& at, int iSteps) {
  // Syncing first makes a zoom right after a new picture or placement use the current box.
  SyncZoom();
  if (!m_zoom.ZoomAbout({at.x(), at.y()}, iSteps)) return false;
  UpdateCursor();
  update();
  emit ZoomChanged();
  return true;
}

void CQuillonView::ResetZoom() {
  // Returning early avoids a repaint and a ZoomChanged signal when there is nothing to undo.
  if (!m_zoom.IsZoomed()) return;
  m_zoom.Reset();
  // A drag in progress ends, since there is nothing left to pan.
  m_bDragging = false;
  UpdateCursor();
  update();
  emit ZoomChanged();
}

SPixelRegion CQuillonView::ShownRegion() {
  SyncZoom();
  return m_zoom.PixelRegion();
}

void CQuillonView::UpdateCursor() {
  if (!m_zoom.IsZoomed())
    unsetCursor();
  else
    setCursor(m_bDragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void CQuillonView::wheelEvent(QWheelEvent* pEvent) {
  // One step per notch (120 eighths of a degree); finer wheels add up to whole steps.
  m_iWheelRemainder += pEvent->angleDelta().y();
  // Integer division truncates toward zero, so the remainder keeps its sign: two deltas of 60 give
  // 0 and then 1 step, two of -60 give 0 and then -1.
  const int iSteps = m_iWheelRemainder / 120;
  m_iWheelRemainder -= iSteps * 120;
  if (iSteps != 0) ZoomAbout(pEvent->position(), iSteps);
  pEvent->accept();
}

void CQuillonView::mousePressEvent(QMouseEvent* pEvent) {
  // Unzoomed, a left press goes on to QWidget and starts no drag.
  if (pEvent->button() != Qt::LeftButton || !m_zoom.IsZoomed()) return QWidget::mousePressEvent(pEvent);
  m_bDragging = true;
  m_dragFrom = pEvent->position();
  UpdateCursor();
}

void CQuillonView::mouseMoveEvent(QMouseEvent* pEvent) {
  if (!m_bDragging) return QWidget::mouseMoveEvent(pEvent);
  // The delta since the previous move event, so panning follows the pointer step by step rather
  // than from the press point.
  const QPointF delta = pEvent->position() - m_dragFrom;
  m_dragFrom = pEvent->position();
  SyncZoom();
  if (m_zoom.PanBy(delta.x(), delta.y())) {
    update();
    emit ZoomChanged();
  }
}

void CQuillonView::mouseReleaseEvent(QMouseEvent* pEvent) {
  // Releasing another button during a drag leaves the drag running.
  if (pEvent->button() != Qt::LeftButton || !m_bDragging) return QWidget::mouseReleaseEvent(pEvent);
  m_bDragging = false;
  UpdateCursor();
}

void CQuillonView::mouseDoubleClickEvent(QMouseEvent* pEvent) {
  if (pEvent->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(pEvent);
  ResetZoom();
}

// ---------------------------------------------------------------------------------------
// Adjustments and snapshots

void CQuillonView::SetAdjustments(const SPictureAdjustments& adjustments) {
  // Compared after clamping, so a request that clamps to the current values causes no repaint.
  const SPictureAdjustments clamped = ClampAdjustments(adjustments);
  if (clamped == m_adjustments) return;
  m_adjustments = clamped;
  update();
}

bool CQuillonView::SnapshotIsTheView() {
  // Zoom or adjustments matter only when there is a decoded picture to cut the snapshot from.
  return (m_zoom.IsZoomed() || !m_adjustments.IsNeutral()) && !DecodedPicture().isNull();
}

QImage CQuillonView::SnapshotImage() {
  const QImage decoded = DecodedPicture();
  if (decoded.isNull()) return {};
  // ShownRegion syncs the zoom first, so the region fits the current decoded picture; unzoomed it
  // is the whole picture.
  const SPixelRegion region = ShownRegion();
  QImage snapshot = Adjusted(decoded.copy(region.iLeft, region.iTop, region.iWidth, region.iHeight), m_adjustments);
  snapshot.setText(QStringLiteral("Software"), QStringLiteral("Quillon"));
  // The region text is written only when zoomed, because unzoomed the snapshot is the whole
  // decoded picture.
  if (m_zoom.IsZoomed())
    snapshot.setText(QStringLiteral("Source region"), QStringLiteral("%1,%2 %3x%4 of %5x%6")
                                                          .arg(region.iLeft)
                                                          .arg(region.iTop)
                                                          .arg(region.iWidth)
                                                          .arg(region.iHeight)
                                                          .arg(decoded.width())
                                                          .arg(decoded.height()));
  if (!m_adjustments.IsNeutral())
    snapshot.setText(QStringLiteral("Picture adjustments"), QString::fromStdString(AdjustmentsText(m_adjustments)));
  return snapshot;
}
