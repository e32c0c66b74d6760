// The video window: the area the player plug-in draws into. It implements the plug-in's
// window interface (contracts/videowindow.h): the player thread hands it finished pictures,
// which it copies and paints on the window thread, 1:1 from the top left corner, over a
// pure blue background that shows wherever no picture has come yet.
//
// Beyond that it zooms and adjusts what it shows. The player also hands it each picture at
// its decoded size; the mouse wheel zooms into that picture about the pointer (up to 8x),
// dragging pans, a double-click shows the whole picture again. A zoomed view is drawn from
// the decoded pixels, each one a block (nothing is invented between them). Brightness,
// contrast, gamma and saturation apply to what is shown and to the view's snapshots.
#pragma once

#include "app/shell/pictureadjust.h"
#include "app/shell/zoomgeometry.h"
#include "videowindow.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <atomic>
#include <mutex>

class QPainter;

class CQuillonView : public QWidget, public IVideoWindow {
  Q_OBJECT

 public:
  explicit CQuillonView(QWidget* pParent = nullptr);

  // IVideoWindow, any thread.
  bool GetClientSize(int32_t* piWidth, int32_t* piHeight) override;
  bool DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) override;
  void Invalidate() override;
  bool DrawDecodedPicture(const SBitmapInfoHeader* pHeader, const void* pBits,
                          const SPictureRect* pPlacement) override;

  // The last picture given (null image when none), for tests and snapshots.
  QImage LastPicture() const;
  // The last picture given at its decoded size (null when the player gives none).
  QImage DecodedPicture() const;
  // Number of pictures drawn since the view was made.
  int PictureCount() const { return m_iPictures.load(); }

  // Zoom (window thread). ZoomAbout: iSteps wheel notches (2^(1/4) each, negative: out)
  // about a view point; false when nothing changed or there is no decoded picture.
  bool ZoomAbout(const QPointF& at, int iSteps);
  void ResetZoom();
  bool IsZoomed() const { return m_zoom.IsZoomed(); }
  double ZoomFactor() const { return m_zoom.Zoom(); }
  // The decoded pixels the view shows (the whole picture when not zoomed).
  SPixelRegion ShownRegion();

  void SetAdjustments(const SPictureAdjustments& adjustments);
  const SPictureAdjustments& Adjustments() const { return m_adjustments; }

  // Whether a snapshot of what is shown differs from the player's own (the whole decoded
  // picture): when zoomed or adjusted, and the view has the decoded picture to make it.
  bool SnapshotIsTheView();
  // The view's snapshot: the decoded pixels shown (the zoomed region or the whole picture),
  // adjusted as shown, with PNG text chunks naming the region and the adjustments. Null
  // when there is no decoded picture.
  QImage SnapshotImage();

 signals:
  void ZoomChanged();

 protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void wheelEvent(QWheelEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* pEvent) override;

 private:
  // Brings the zoom up to date with the decoded picture's size and place.
  void SyncZoom(const QImage& decoded, const SPictureRect& placement);
  void SyncZoom();
  void DrawZoomed(QPainter& painter, const QImage& decoded);
  void UpdateCursor();

  mutable std::mutex m_pictureMutex;
  QImage m_picture;  // top-down RGB copy of the last picture
  QImage m_decoded;  // the same picture at its decoded size, when the player gives it
  SPictureRect m_placement{};  // where m_picture holds m_decoded
  std::atomic<int32_t> m_iWidth{0};
  std::atomic<int32_t> m_iHeight{0};
  std::atomic<int> m_iPictures{0};

  // Window thread only.
  CZoomGeometry m_zoom;
  int m_iWheelRemainder = 0;  // eighths of a degree not yet turned into a step
  bool m_bDragging = false;
  QPointF m_dragFrom;
  SPictureAdjustments m_adjustments;
};
