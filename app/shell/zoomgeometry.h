// The zoomed picture of the video window, as arithmetic only: which part of the decoded
// picture fills the box where the whole picture is shown, how the mouse wheel zooms about
// the pointer and dragging pans, and how view points map to picture points and back.
//
// Unzoomed, the whole picture (W x H pixels) fills the box. At zoom z the box shows a
// region of W/z x H/z picture pixels; the region never leaves the picture. Zoom levels are
// whole steps of 2^(1/4), from 1 (step 0) to 8 (step 12), so 2x and 4x are exact.
#pragma once

#include <cstdint>

struct SViewRect {
  double dLeft = 0, dTop = 0, dWidth = 0, dHeight = 0;
};

struct SViewPoint {
  double dX = 0, dY = 0;
};

// Whole picture pixels: left, top, width, height.
struct SPixelRegion {
  int32_t iLeft = 0, iTop = 0, iWidth = 0, iHeight = 0;
  bool operator==(const SPixelRegion&) const = default;
};

class CZoomGeometry {
 public:
  static constexpr int32_t kStepsPerDoubling = 4;
  static constexpr int32_t kMaxSteps = 12;  // 2^(12/4) = 8x

  // The decoded picture's size in pixels. A new size shows the whole picture again.
  void SetPicture(int32_t iWidth, int32_t iHeight);
  // Where the whole picture lies in the view (view pixels); the region shown stays.
  void SetViewBox(const SViewRect& box) { m_box = box; }
  bool HasPicture() const { return m_iWidth > 0 && m_iHeight > 0 && m_box.dWidth > 0 && m_box.dHeight > 0; }

  int32_t Steps() const { return m_iSteps; }
  double Zoom() const;
  bool IsZoomed() const { return m_iSteps > 0; }

  // Zooms by iSteps (negative: out), kept within 1x..8x, so that the picture point under
  // the view point stays under it. False when the zoom did not change.
  bool ZoomAbout(const SViewPoint& at, int32_t iSteps);
  // Moves the picture with the pointer by (dDx, dDy) view pixels, kept inside the picture.
  // False when nothing moved (unzoomed, or already at the edge).
  bool PanBy(double dDx, double dDy);
  // The whole picture again.
  void Reset();

  // The part of the picture the box shows, in picture pixels (fractions possible).
  SViewRect VisibleRegion() const;
  // The whole pixels that the visible region touches, inside the picture.
  SPixelRegion PixelRegion() const;
  SViewPoint ViewToPicture(const SViewPoint& view) const;
  SViewPoint PictureToView(const SViewPoint& picture) const;

 private:
  void ClampOrigin();

  int32_t m_iWidth = 0, m_iHeight = 0;
  SViewRect m_box;
  int32_t m_iSteps = 0;
  double m_dOriginX = 0, m_dOriginY = 0;  // top-left of the visible region, picture pixels
};
