// The picture arithmetic of the video pipeline, free of any player state so that it can
// be checked on its own: destination size with and without aspect-ratio keeping, where
// the picture lands in the bottom-up display buffer, quarter-turn rotation of planar
// YUV 4:2:0 pictures, and the plain YUV-to-BGR fallback conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SPictureSize {
  int32_t iWidth;
  int32_t iHeight;
};

// The size the picture is scaled to inside a window of iWndWidth x iWndHeight. Without
// aspect keeping it is the window size. With it, the source ratio is first folded into
// 0.5..2 (halved while above 2, doubled while below 0.5: pictures whose pixels are not
// square, such as 704x288, come out twice as tall), and the destination is the largest
// window-high or window-wide box of that ratio (sizes truncated).
SPictureSize ComputeDestinationSize(int32_t iSourceWidth, int32_t iSourceHeight, int32_t iWndWidth,
                                    int32_t iWndHeight, bool bKeepAspectRatio);

// Byte offset, inside the display picture (bottom-up rows of iStride bytes), of the first
// byte the scaler writes: the picture's top row, centred both ways. The scaler then
// writes with a line size of -iStride.
ptrdiff_t DestinationTopRowOffset(int32_t iStride, int32_t iWndWidth, int32_t iWndHeight,
                                  int32_t iDestWidth, int32_t iDestHeight);

// A planar YUV 4:2:0 picture: plane pointers and line sizes as FFmpeg gives them.
struct SYuvPlanes {
  const uint8_t* pData[3];
  int32_t iLinesize[3];
};

// Rotates a planar YUV 4:2:0 picture of iWidth x iHeight by iQuarterTurns (1: 90 degrees
// clockwise, 2: 180, 3: 90 counter-clockwise) into `buffer` (grown when needed, reused
// otherwise) and points `planes` at the rotated planes. Chroma planes are
// ceil(w/2) x ceil(h/2). Returns false (nothing changed) for other turn counts or
// impossible sizes.
bool RotateYuv420(SYuvPlanes& planes, int32_t iWidth, int32_t iHeight, int32_t iQuarterTurns,
                  std::vector<uint8_t>& buffer);

// The fallback when no scaler is available: converts, without scaling, the top-left
// iWndWidth x iWndHeight area of the picture to BGR into a bottom-up buffer (row i of the
// picture goes to buffer row iWndHeight - 1 - i). Pixels outside the picture, and whole
// pictures that are not three-plane YUV 4:2:0, are written black: nothing outside the
// picture is read.
void FillPixels(const SYuvPlanes* pPlanes, int32_t iPictureWidth, int32_t iPictureHeight,
                uint8_t* pBuffer, int32_t iStride, int32_t iWndWidth, int32_t iWndHeight);

// One pixel of the fallback conversion (ITU-R BT.601, studio range), bytes B, G, R.
void YuvToBgr(int iY, int iU, int iV, uint8_t* pBgr);
