/*
 * Keeps the zoom of one decoded picture as a step count plus the top-left of the visible region,
 * and maps between view pixels inside m_box and picture pixels. SetPicture and SetViewBox must
 * both be fed before zooming or panning, since HasPicture needs a size and a box. ZoomAbout and
 * PanBy move the origin, and ClampOrigin keeps the region inside the picture after each move.
 */
#include "app/shell/zoomgeometry.h"

#include <algorithm>
#include <cmath>

void CZoomGeometry::SetPicture(int32_t iWidth, int32_t iHeight) {
  // Same size: zoom and pan stay, so calling this on every paint keeps them.
  if (iWidth == m_iWidth && iHeight == m_iHeight) return;
  m_iWidth = std::max(iWidth, 0);
  m_iHeight = std::max(iHeight, 0);
  Reset();
}

double CZoomGeometry::Zoom() const {
  return std::exp2(static_cast<double>(m_iSteps) / kStepsPerDoubling);
}

bool CZoomGeometry::ZoomAbout(const SViewPoint& at, int32_t iSteps) {
  if (!HasPicture()) return false;
  // Example: at step 10, +5 clamps to 12; at step 12, +1 stays 12 and returns false.
  const int32_t iNewSteps = std::clamp(m_iSteps + iSteps, 0, kMaxSteps);
  if (iNewSteps == m_iSteps) return false;
  const SViewPoint fixed = ViewToPicture(at);
  m_iSteps = iNewSteps;
  // The same picture point under the same view point: origin = point - offset in the box
  // measured in the new region's pixels.
  const SViewRect region = VisibleRegion();
  // Example: a 1600x1200 picture in an 800x600 box at 0,0, zoomed to 2x about (400,300): the fixed
  // point is (800,600), the region 800x600, so the origin becomes 800 - 400*800/800 = 400 and
  // likewise 300.
  m_dOriginX = fixed.dX - (at.dX - m_box.dLeft) * region.dWidth / m_box.dWidth;
  m_dOriginY = fixed.dY - (at.dY - m_box.dTop) * region.dHeight / m_box.dHeight;
  ClampOrigin();
  return true;
}

bool CZoomGeometry::PanBy(double dDx, double dDy) {
  if (!HasPicture() || !IsZoomed()) return false;
  const SViewRect region = VisibleRegion();
  const double dOldX = m_dOriginX, dOldY = m_dOriginY;
  // Dragging right shows what lies to the left: the region moves against the pointer.
  m_dOriginX -= dDx * region.dWidth / m_box.dWidth;
  m_dOriginY -= dDy * region.dHeight / m_box.dHeight;
  ClampOrigin();
  return m_dOriginX != dOldX || m_dOriginY != dOldY;
}

void CZoomGeometry::Reset() {
  m_iSteps = 0;
  m_dOriginX = m_dOriginY = 0;
}

SViewRect CZoomGeometry::VisibleRegion() const {
  const double dZoom = Zoom();
  return {m_dOriginX, m_dOriginY, m_iWidth / dZoom, m_iHeight / dZoom};
}

SPixelRegion CZoomGeometry::PixelRegion() const {
  const SViewRect region = VisibleRegion();
  // A hair of tolerance, so that a region that ends on a pixel edge after floating-point
  // arithmetic does not take in the next pixel.
  constexpr double kEpsilon = 1e-6;
  // Example: a region from 100.5 to 500.5 touches pixels 100 through 500, giving left 100 and
  // width 401.
  const int32_t iLeft = std::clamp(static_cast<int32_t>(std::floor(region.dLeft + kEpsilon)), 0, m_iWidth);
  const int32_t iTop = std::clamp(static_cast<int32_t>(std::floor(region.dTop + kEpsilon)), 0, m_iHeight);
  const int32_t iRight =
      std::clamp(static_cast<int32_t>(std::ceil(region.dLeft + region.dWidth - kEpsilon)), iLeft, m_iWidth);
  const int32_t iBottom =
      std::clamp(static_cast<int32_t>(std::ceil(region.dTop + region.dHeight - kEpsilon)), iTop, m_iHeight);
  return {iLeft, iTop, iRight - iLeft, iBottom - iTop};
}

SViewPoint CZoomGeometry::ViewToPicture(const SViewPoint& view) const {
  if (!HasPicture()) return {};
  const SViewRect region = VisibleRegion();
  return {region.dLeft + (view.dX - m_box.dLeft) * region.dWidth / m_box.dWidth,
          region.dTop + (view.dY - m_box.dTop) * region.dHeight / m_box.dHeight};
}

SViewPoint CZoomGeometry::PictureToView(const SViewPoint& picture) const {
  if (!HasPicture()) return {};
  const SViewRect region = VisibleRegion();
  return {m_box.dLeft + (picture.dX - region.dLeft) * m_box.dWidth / region.dWidth,
          m_box.dTop + (picture.dY - region.dTop) * m_box.dHeight / region.dHeight};
}

void CZoomGeometry::ClampOrigin() {
  const SViewRect region = VisibleRegion();
  // At zoom 1 the region equals the picture, so the origin is held at 0.
  m_dOriginX = std::clamp(m_dOriginX, 0.0, std::max(0.0, m_iWidth - region.dWidth));
  m_dOriginY = std::clamp(m_dOriginY, 0.0, std::max(0.0, m_iHeight - region.dHeight));
}
