// The video window as the player plug-in sees it. The plug-in never knows the window
// toolkit: the "window handle" it is given is a pointer to this interface, implemented by
// the program's video view. The slot order is fixed because the interface crosses the
// module boundary (program <-> Lumetra.mpl):
//
//   slot 0  GetClientSize  - the window's client size in pixels
//   slot 1  DrawPicture    - draw one 24-bit bottom-up BGR picture of exactly that size
//   slot 2  Invalidate     - repaint the window without erasing it
//   slot 3  DrawDecodedPicture - the same picture at its decoded size, for zooming and
//                            snapshots (only when the player is told the window takes it)
//
// The object is not reference counted: the program keeps the view alive for as long as
// a player may use it (until the player is closed or given another window).
// All three slots may be called from any thread (the player draws on its own thread); the
// view copies the picture inside DrawPicture and schedules the repaint on its window
// thread, so the caller's buffer is borrowed for the call only.
#pragma once

#include <cstdint>

// The 40-byte bitmap header that travels with each picture (the layout of the classic
// device-independent bitmap header). biHeight > 0 means the rows are stored bottom-up.
struct SBitmapInfoHeader {
  uint32_t biSize;           // 40
  int32_t biWidth;           // pixels
  int32_t biHeight;          // pixels; positive = bottom-up rows
  uint16_t biPlanes;         // 1
  uint16_t biBitCount;       // 24
  uint32_t biCompression;    // 0: uncompressed
  uint32_t biSizeImage;      // biHeight x row stride
  int32_t biXPelsPerMeter;   // 0
  int32_t biYPelsPerMeter;   // 0
  uint32_t biClrUsed;        // 0
  uint32_t biClrImportant;   // 0
};
static_assert(sizeof(SBitmapInfoHeader) == 40, "the bitmap header is 40 bytes");

// Bytes per row of a 24-bit picture: rows are padded to a multiple of 4 bytes.
constexpr int32_t BitmapRowStride24(int32_t iWidth) { return ((iWidth * 24 + 31) / 32) * 4; }

// Where a picture lies inside the window's picture: left and top (rows counted from the
// top) and size, in pixels.
struct SPictureRect {
  int32_t iLeft;
  int32_t iTop;
  int32_t iWidth;
  int32_t iHeight;
};

class IVideoWindow {
 public:
  // Slot 0: the client area's width and height; false (and 0, 0) when the window is gone.
  virtual bool GetClientSize(int32_t* piWidth, int32_t* piHeight) = 0;
  // Slot 1: draws one picture. pHeader describes it (24 bits, bottom-up, rows padded to 4
  // bytes); pBits points at its first (bottom) row, biSizeImage bytes. The view copies it.
  virtual bool DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) = 0;
  // Slot 2: asks for a repaint of the whole window without erasing the background.
  virtual void Invalidate() = 0;
  // Slot 3: called only by players given the option mpoDecodedPictureToWindow, just before
  // the DrawPicture of the same picture: that picture at its decoded size (turned as shown,
  // not scaled; 24 bits, rows padded to 4 bytes, biHeight < 0 for top-down rows), and
  // pPlacement, the rectangle of the window's picture it is scaled into. The view copies it.
  // Windows that never ask for it need not implement it.
  virtual bool DrawDecodedPicture(const SBitmapInfoHeader* /*pHeader*/, const void* /*pBits*/,
                                  const SPictureRect* /*pPlacement*/) {
    return false;
  }

 protected:
  ~IVideoWindow() = default;  // not deleted through this interface
};
