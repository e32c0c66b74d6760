/*
 * Holds picture arithmetic with no state between calls. ComputeDestinationSize picks the scaled
 * size, DestinationTopRowOffset centres it in a bottom-up buffer, RotateYuv420 turns the three
 * planes through RotatePlane into a caller's buffer, and FillPixels converts pixel by pixel with
 * YuvToBgr when no scaler is available.
 */
#include "plugin/videotransform.h"

#include <algorithm>
#include <cstring>

SPictureSize ComputeDestinationSize(int32_t iSourceWidth, int32_t iSourceHeight, int32_t iWndWidth,
                                    int32_t iWndHeight, bool bKeepAspectRatio) {
  SPictureSize size{iWndWidth, iWndHeight};
  if (!bKeepAspectRatio || iSourceWidth <= 0 || iSourceHeight <= 0 || iWndWidth <= 0 || iWndHeight <= 0)
    return size;
  // Example: 704x288 gives r = 2.444, folded to 1.222; in an 800x600 window w = 1.333 is wider
  // than r, so the size is 733x600 (600 x 1.222 truncated).
  double r = static_cast<double>(iSourceWidth) / iSourceHeight;
  while (r > 2.0) r /= 2.0;
  while (r < 0.5) r *= 2.0;
  double w = static_cast<double>(iWndWidth) / iWndHeight;
  if (w > r)
    size.iWidth = static_cast<int32_t>(iWndHeight * r);
  else if (w < r)
    size.iHeight = static_cast<int32_t>(iWndWidth / r);
  // A very thin window could truncate a side to 0; keep at least one pixel.
  size.iWidth = std::max(size.iWidth, 1);
  size.iHeight = std::max(size.iHeight, 1);
  return size;
}

ptrdiff_t DestinationTopRowOffset(int32_t iStride, int32_t iWndWidth, int32_t iWndHeight,
                                  int32_t iDestWidth, int32_t iDestHeight) {
  // Rows are stored bottom-up, so the picture's top row lies destination height minus one rows
  // above the bottom margin. Example: stride 2400, window 800x600, destination 733x600 gives 2400
  // x 599 + 2400 x 0 + 3 x 33 = 1437699.
  return static_cast<ptrdiff_t>(iStride) * (iDestHeight - 1) +
         static_cast<ptrdiff_t>(iStride) * ((iWndHeight - iDestHeight) / 2) +
         3 * static_cast<ptrdiff_t>((iWndWidth - iDestWidth) / 2);
}

namespace {

// Rotates one plane of w x h samples (source line size iSrcLine) into pDst (line size
// iDstLine).
void RotatePlane(const uint8_t* pSrc, int32_t iSrcLine, int32_t w, int32_t h, int32_t iTurns,
                 uint8_t* pDst, int32_t iDstLine) {
  switch (iTurns) {
    // Example with w = 3, h = 2: source row 0 becomes the last destination column and source
    // column 0 the first destination row; the caller gives destination lines of h bytes.
    case 1:  // dst[i][h-1-j] = src[j][i]
      for (int32_t j = 0; j < h; ++j) {
        const uint8_t* pRow = pSrc + static_cast<ptrdiff_t>(j) * iSrcLine;
        uint8_t* pCol = pDst + (h - 1 - j);
        for (int32_t i = 0; i < w; ++i) pCol[static_cast<ptrdiff_t>(i) * iDstLine] = pRow[i];
      }
      break;
    case 2:  // dst[h-1-r][w-1-c] = src[r][c]
      for (int32_t r = 0; r < h; ++r) {
        const uint8_t* pRow = pSrc + static_cast<ptrdiff_t>(r) * iSrcLine;
        uint8_t* pOut = pDst + static_cast<ptrdiff_t>(h - 1 - r) * iDstLine + (w - 1);
        for (int32_t c = 0; c < w; ++c) *(pOut - c) = pRow[c];
      }
      break;
    case 3:  // dst[w-1-c][r] = src[r][c]
      for (int32_t r = 0; r < h; ++r) {
        const uint8_t* pRow = pSrc + static_cast<ptrdiff_t>(r) * iSrcLine;
        // The column pointer starts on the last destination row and moves up one line per source
        // column.
        uint8_t* pCol = pDst + static_cast<ptrdiff_t>(w - 1) * iDstLine + r;
        for (int32_t c = 0; c < w; ++c) pCol[-static_cast<ptrdiff_t>(c) * iDstLine] = pRow[c];
      }
      break;
    default:
      break;
  }
}

}  // namespace

bool RotateYuv420(SYuvPlanes& planes, int32_t iWidth, int32_t iHeight, int32_t iQuarterTurns,
                  std::vector<uint8_t>& buffer) {
  if (iQuarterTurns < 1 || iQuarterTurns > 3 || iWidth <= 0 || iHeight <= 0) return false;
  for (int k = 0; k < 3; ++k)
    if (!planes.pData[k] || planes.iLinesize[k] <= 0) return false;
  // Chroma sizes round up, so a 5x3 picture has 3x2 chroma planes.
  const int32_t cw = (iWidth + 1) / 2, ch = (iHeight + 1) / 2;
  if (planes.iLinesize[0] < iWidth || planes.iLinesize[1] < cw || planes.iLinesize[2] < cw) return false;
  const bool bOdd = (iQuarterTurns & 1) != 0;
  // Destination line sizes: the rotated width for quarter turns, the source's for half.
  int32_t iDstLine[3];
  size_t uiPlaneBytes[3];
  if (bOdd) {
    iDstLine[0] = iHeight;
    iDstLine[1] = iDstLine[2] = ch;
    uiPlaneBytes[0] = static_cast<size_t>(iHeight) * iWidth;
    uiPlaneBytes[1] = uiPlaneBytes[2] = static_cast<size_t>(ch) * cw;
  } else {
    for (int k = 0; k < 3; ++k) iDstLine[k] = planes.iLinesize[k];
    // A half turn keeps each source line size, padding included, so each plane takes line size
    // times its height.
    uiPlaneBytes[0] = static_cast<size_t>(planes.iLinesize[0]) * iHeight;
    uiPlaneBytes[1] = static_cast<size_t>(planes.iLinesize[1]) * ch;
    uiPlaneBytes[2] = static_cast<size_t>(planes.iLinesize[2]) * ch;
  }
  const size_t uiTotal = uiPlaneBytes[0] + uiPlaneBytes[1] + uiPlaneBytes[2];
  // The buffer only grows. Growing moves its data, so the plane pointers are taken after the
  // resize, and planes from an earlier call stop pointing at valid data once a later call grows
  // it.
  if (buffer.size() < uiTotal) buffer.resize(uiTotal);
  uint8_t* pDst[3] = {buffer.data(), buffer.data() + uiPlaneBytes[0],
                      buffer.data() + uiPlaneBytes[0] + uiPlaneBytes[1]};
  RotatePlane(planes.pData[0], planes.iLinesize[0], iWidth, iHeight, iQuarterTurns, pDst[0], iDstLine[0]);
  RotatePlane(planes.pData[1], planes.iLinesize[1], cw, ch, iQuarterTurns, pDst[1], iDstLine[1]);
  RotatePlane(planes.pData[2], planes.iLinesize[2], cw, ch, iQuarterTurns, pDst[2], iDstLine[2]);
  for (int k = 0; k < 3; ++k) {
    planes.pData[k] = pDst[k];
    planes.iLinesize[k] = iDstLine[k];
  }
  return true;
}

void YuvToBgr(int iY, int iU, int iV, uint8_t* pBgr) {
  // Integer BT.601 with factors scaled by 256 and +128 for rounding: Y = 235, U = V = 128 gives
  // (298 x 219 + 128) >> 8 = 255, white; Y = 16 gives 0.
  const int L = 298 * (iY - 16), D = iU - 128, E = iV - 128;
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  pBgr[0] = clamp((L + 516 * D + 128) >> 8);
  pBgr[1] = clamp((L - 100 * D - 208 * E + 128) >> 8);
  pBgr[2] = clamp((L + 409 * E + 128) >> 8);
}

void FillPixels(const SYuvPlanes* pPlanes, int32_t iPictureWidth, int32_t iPictureHeight,
                uint8_t* pBuffer, int32_t iStride, int32_t iWndWidth, int32_t iWndHeight) {
  if (!pBuffer || iWndWidth <= 0 || iWndHeight <= 0) return;
  bool bUsable = pPlanes && iPictureWidth > 0 && iPictureHeight > 0;
  for (int k = 0; bUsable && k < 3; ++k) bUsable = pPlanes->pData[k] != nullptr;
  for (int32_t i = 0; i < iWndHeight; ++i) {
    uint8_t* pRow = pBuffer + static_cast<ptrdiff_t>(iWndHeight - 1 - i) * iStride;
    int32_t iInside = 0;  // columns of this row that lie inside the picture
    // Rows below the picture, and every row when the planes are unusable, keep iInside at 0 and
    // are cleared wholly by the memset.
    if (bUsable && i < iPictureHeight) {
      iInside = std::min(iWndWidth, iPictureWidth);
      const uint8_t* pY = pPlanes->pData[0] + static_cast<ptrdiff_t>(i) * pPlanes->iLinesize[0];
      // Each chroma row and column serves two luma rows and columns, hence the halved indices.
      const uint8_t* pU = pPlanes->pData[1] + static_cast<ptrdiff_t>(i / 2) * pPlanes->iLinesize[1];
      const uint8_t* pV = pPlanes->pData[2] + static_cast<ptrdiff_t>(i / 2) * pPlanes->iLinesize[2];
      for (int32_t j = 0; j < iInside; ++j) YuvToBgr(pY[j], pU[j / 2], pV[j / 2], pRow + 3 * j);
    }
    std::memset(pRow + 3 * static_cast<ptrdiff_t>(iInside), 0, 3 * static_cast<size_t>(iWndWidth - iInside));
  }
}
