// The zoom of the video window as arithmetic: zooming about a point keeps that point under
// the pointer, the region never leaves the picture, panning follows the pointer, and the
// whole pixels of a region with fractional edges.
#include "app/shell/zoomgeometry.h"

#include <gtest/gtest.h>

namespace {

// ZoomAbout needs both the picture size and the view box, so this helper sets both.
CZoomGeometry Geometry(int32_t w, int32_t h, SViewRect box) {
  CZoomGeometry zoom;
  zoom.SetPicture(w, h);
  zoom.SetViewBox(box);
  return zoom;
}

// The region comes from floating-point scaling, so each edge is compared within 1e-9 rather than
// exactly.
void ExpectRegion(const CZoomGeometry& zoom, double left, double top, double width, double height) {
  const SViewRect region = zoom.VisibleRegion();
  EXPECT_NEAR(region.dLeft, left, 1e-9);
  EXPECT_NEAR(region.dTop, top, 1e-9);
  EXPECT_NEAR(region.dWidth, width, 1e-9);
  EXPECT_NEAR(region.dHeight, height, 1e-9);
}

}  // namespace

// Eight steps give 4x, so the region is 704/4 x 576/4 = 176 x 144. The point under the pointer
// keeps its place. Centre: 352 - 176/2 = 264 and 288 - 144/2 = 216. At (100, 100) in a 1:1 box:
// 100 - 100/4 = 75. In the half-size box the view point (226, 164) is picture point (352, 288), so
// it gives the same origin as the centre case.
TEST(ZoomGeometry, ZoomingFourTimesAboutAPointShowsTheRegionAroundIt) {
  struct Case {
    const char* what;
    SViewRect box;
    SViewPoint at;
    double left, top;  // expected region origin; the region is 176 x 144
  } cases[] = {
      {"centre, box 1:1", {0, 0, 704, 576}, {352, 288}, 264, 216},
      {"a point keeps its place", {0, 0, 704, 576}, {100, 100}, 75, 75},
      {"top-left corner", {0, 0, 704, 576}, {0, 0}, 0, 0},
      {"bottom-right corner", {0, 0, 704, 576}, {704, 576}, 528, 432},
      {"box at half size, off the corner", {50, 20, 352, 288}, {50 + 176, 20 + 144}, 264, 216},
      {"pointer on a bar beside the box: clamped", {100, 0, 504, 576}, {10, 288}, 0, 216},
  };
  // SCOPED_TRACE puts the case's name on any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZoomGeometry zoom = Geometry(704, 576, c.box);
    ASSERT_TRUE(zoom.ZoomAbout(c.at, 8));
    EXPECT_DOUBLE_EQ(zoom.Zoom(), 4.0);
    ExpectRegion(zoom, c.left, c.top, 176, 144);
  }
}

// The box is offset and smaller than the picture. Each single step must leave the picture point
// under (400, 170) unchanged, and PictureToView must map it back to the same view point.
TEST(ZoomGeometry, ThePicturePointUnderThePointerStaysThereStepByStep) {
  CZoomGeometry zoom = Geometry(704, 576, {30, 10, 640, 480});
  const SViewPoint at{400, 170};
  const SViewPoint fixed = zoom.ViewToPicture(at);
  for (int step = 1; step <= CZoomGeometry::kMaxSteps; ++step) {
    ASSERT_TRUE(zoom.ZoomAbout(at, 1));
    const SViewPoint now = zoom.ViewToPicture(at);
    EXPECT_NEAR(now.dX, fixed.dX, 1e-9) << "step " << step;
    EXPECT_NEAR(now.dY, fixed.dY, 1e-9) << "step " << step;
    const SViewPoint back = zoom.PictureToView(now);
    EXPECT_NEAR(back.dX, at.dX, 1e-9);
    EXPECT_NEAR(back.dY, at.dY, 1e-9);
  }
  // Back out the same way: the whole picture again.
  ASSERT_TRUE(zoom.ZoomAbout(at, -CZoomGeometry::kMaxSteps));
  // Stepping back out by kMaxSteps returns to 1x, which shows the whole picture again.
  ExpectRegion(zoom, 0, 0, 704, 576);
}

// Each four steps double the zoom: 4 steps give 2x and 12 give 8x. A request past the limit is
// clamped, so 100 steps still returns true. A request that changes nothing returns false.
TEST(ZoomGeometry, ZoomStaysBetweenOneAndEightTimes) {
  CZoomGeometry zoom = Geometry(704, 576, {0, 0, 704, 576});
  EXPECT_FALSE(zoom.ZoomAbout({10, 10}, -1)) << "not below the whole picture";
  EXPECT_FALSE(zoom.IsZoomed());
  EXPECT_TRUE(zoom.ZoomAbout({10, 10}, 4));
  EXPECT_DOUBLE_EQ(zoom.Zoom(), 2.0);
  EXPECT_TRUE(zoom.ZoomAbout({10, 10}, 100));
  EXPECT_DOUBLE_EQ(zoom.Zoom(), 8.0);
  EXPECT_EQ(zoom.Steps(), 12);
  EXPECT_FALSE(zoom.ZoomAbout({10, 10}, 1)) << "not beyond 8x";
  zoom.Reset();
  EXPECT_FALSE(zoom.IsZoomed());
  ExpectRegion(zoom, 0, 0, 704, 576);

  // A geometry with no picture, or with a picture but no box, refuses to zoom.
  CZoomGeometry empty;
  EXPECT_FALSE(empty.ZoomAbout({0, 0}, 1)) << "nothing to zoom into";
  CZoomGeometry noBox;
  noBox.SetPicture(704, 576);
  EXPECT_FALSE(noBox.ZoomAbout({0, 0}, 1)) << "no box to show it in";
}

// At 4x, one view pixel is a quarter of a picture pixel. PanBy(40, -20) moves the region 10 left
// and 5 down: 264 - 10 = 254 and 216 + 5 = 221. The region is then clamped between 0 and 704 - 176
// = 528 across and 576 - 144 = 432 down.
TEST(ZoomGeometry, DraggingPansAgainstThePointerAndStopsAtTheEdges) {
  CZoomGeometry zoom = Geometry(704, 576, {0, 0, 704, 576});
  EXPECT_FALSE(zoom.PanBy(10, 10)) << "nothing to pan unzoomed";
  ASSERT_TRUE(zoom.ZoomAbout({352, 288}, 8));  // region 264,216 176x144; a view pixel is 1/4 picture pixel
  EXPECT_TRUE(zoom.PanBy(40, -20));
  ExpectRegion(zoom, 254, 221, 176, 144);
  EXPECT_TRUE(zoom.PanBy(10000, 10000));
  ExpectRegion(zoom, 0, 0, 176, 144);
  EXPECT_FALSE(zoom.PanBy(5, 5)) << "already at the top-left edge";
  EXPECT_TRUE(zoom.PanBy(-10000, -10000));
  ExpectRegion(zoom, 528, 432, 176, 144);
}

// The picture is 10 x 10 in a 10 x 10 box. At 4x about the centre the region is 2.5 wide, from 5 -
// 1.25 = 3.75 to 6.25, which touches pixels 3 to 6, so 4 pixels. An edge that falls on a whole
// number adds no pixel, so 0..5 gives 5 pixels.
TEST(ZoomGeometry, PixelRegionCoversTheVisiblePixels) {
  struct Case {
    const char* what;
    SViewPoint at;
    int32_t steps;
    SPixelRegion expected;
  } cases[] = {
      {"whole picture", {5, 5}, 0, {0, 0, 10, 10}},
      {"4x about the centre: 3.75..6.25", {5, 5}, 8, {3, 3, 4, 4}},
      {"4x about the corner: 0..2.5", {0, 0}, 8, {0, 0, 3, 3}},
      {"2x about the corner: whole pixels 0..5", {0, 0}, 4, {0, 0, 5, 5}},
      {"8x at the far corner: 8.75..10", {10, 10}, 12, {8, 8, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZoomGeometry zoom = Geometry(10, 10, {0, 0, 10, 10});
    zoom.ZoomAbout(c.at, c.steps);
    EXPECT_EQ(zoom.PixelRegion(), c.expected);
  }
}

// After the box halves, the region origin stays at 75, 75. Setting the same picture size keeps the
// zoom; a different size goes back to the whole picture.
TEST(ZoomGeometry, ANewPictureSizeShowsTheWholePictureAndANewBoxKeepsTheRegion) {
  CZoomGeometry zoom = Geometry(704, 576, {0, 0, 704, 576});
  ASSERT_TRUE(zoom.ZoomAbout({100, 100}, 8));
  zoom.SetViewBox({0, 0, 352, 288});  // the window was made smaller
  ExpectRegion(zoom, 75, 75, 176, 144);
  zoom.SetPicture(704, 576);
  EXPECT_TRUE(zoom.IsZoomed()) << "the same picture size keeps the zoom";
  zoom.SetPicture(1280, 720);
  EXPECT_FALSE(zoom.IsZoomed());
  ExpectRegion(zoom, 0, 0, 1280, 720);
}
