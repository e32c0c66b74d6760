// CLumetra, video side: the window and its display buffer, turning each decoded picture
// into a 24-bit bottom-up bitmap of exactly the window's client size (rotation, bicubic
// scaling to BGR, aspect keeping with black bars, centring), drawing it (for windows that
// zoom, together with the picture at its decoded size), and saving the current picture to
// an image file.
#include "plugin/lumetra.h"

#include "foundation/textutil.h"
#include "plugin/ffmlog.h"
#include "plugin/videotransform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <string>

namespace {

bool IsPlanarYuv420(int iFormat) { return iFormat == AV_PIX_FMT_YUV420P || iFormat == AV_PIX_FMT_YUVJ420P; }

}  // namespace

void CLumetra::SetVisualLocation(IVideoWindow* pWindow, int32_t iLeft, int32_t iTop, int32_t iRight,
                                 int32_t iBottom) {
  CExVarsFrame frame("LMT::SetVisLoc");
  CExclusiveLock transformLock(m_rwlTransform);
  CExclusiveLock displayLock(m_rwlDisplay);
  const bool bWasInitialised = m_bDisplayInitialised;
  if (bWasInitialised) ReleaseDisplay();
  sws_freeContext(m_pSwsContext);  // rebuilt for the new size with the next picture
  m_pSwsContext = nullptr;
  m_pWindow = pWindow;
  m_iRect[0] = iLeft;
  m_iRect[1] = iTop;
  m_iRect[2] = iRight;
  m_iRect[3] = iBottom;
  int32_t iWidth = 0, iHeight = 0;
  if (!pWindow || !pWindow->GetClientSize(&iWidth, &iHeight)) iWidth = iHeight = 0;
  m_iWndWidth = iWidth > 0 ? iWidth : 0;
  m_iWndHeight = iHeight > 0 ? iHeight : 0;
  if (bWasInitialised) m_bDisplayInitialised = InitDisplayInternal();
}

void CLumetra::SetRotation(int32_t iDegrees) {
  CExclusiveLock transformLock(m_rwlTransform);
  // Quarter turns clockwise; values other than 0, 90, 180, 270 are taken modulo a full turn.
  m_iRotation = ((iDegrees / 90) % 4 + 4) % 4;
}

void CLumetra::GetVideoSize(int32_t* piWidth, int32_t* piHeight) {
  if (piWidth) *piWidth = m_iReportedWidth.load();
  if (piHeight) *piHeight = m_iReportedHeight.load();
}

void CLumetra::SetVideoSizeListener(IVideoSizeListener* pListener) { m_pVideoSizeListener = pListener; }

bool CLumetra::InitDisplay() {
  CExVarsFrame frame("LMT::InitVid");
  CExclusiveLock displayLock(m_rwlDisplay);
  if (!m_bDisplayInitialised) m_bDisplayInitialised = InitDisplayInternal();
  return m_bDisplayInitialised;
}

// Caller holds the display lock exclusively.
bool CLumetra::InitDisplayInternal() {
  CExVarsFrame frame("LMT::InitVidInt");
  const char* szState = "initial";
  EXV_ATTACH(frame, szState, evtString);
  EXV_ATTACH(frame, m_iWndWidth, evtInt);
  EXV_ATTACH(frame, m_iWndHeight, evtInt);
  szState = "open dib";
  if (!m_pWindow) return false;
  szState = "calc";
  std::memset(&m_bmiHeader, 0, sizeof m_bmiHeader);
  m_bmiHeader.biSize = sizeof(SBitmapInfoHeader);
  m_bmiHeader.biWidth = m_iWndWidth;
  m_bmiHeader.biHeight = m_iWndHeight;
  m_bmiHeader.biPlanes = 1;
  m_bmiHeader.biBitCount = 24;
  m_iStride = BitmapRowStride24(m_iWndWidth);
  m_bmiHeader.biSizeImage = static_cast<uint32_t>(m_iWndHeight) * static_cast<uint32_t>(m_iStride);
  szState = "begin";
  const int32_t iImageSize = static_cast<int32_t>(m_bmiHeader.biSizeImage);
  if (!m_puchDisplayBuffer || m_iDisplayImageSize != iImageSize) {
    if (!AllocateDisplayBuffer(iImageSize)) return false;
  }
  szState = "final";
  return true;
}

// One block: 8 spare rows, the picture, 8 spare rows.
bool CLumetra::AllocateDisplayBuffer(int32_t iImageSize) {
  av_freep(&m_puchDisplayBuffer);
  m_iDisplayImageSize = -1;
  m_puchDisplayBuffer = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(m_iStride) * 16 + iImageSize));
  if (!m_puchDisplayBuffer) return false;
  m_iDisplayImageSize = iImageSize;
  return true;
}

// Caller holds the display lock. The display buffer stays allocated.
void CLumetra::ReleaseDisplay() {
  CExVarsFrame frame("LMT::UnVid");
  m_bDisplayInitialised = false;
}

void CLumetra::TransformPicture(AVCodecContext* /*pContext*/, AVFrame* pFrame, int32_t iInputWidth,
                                int32_t iInputHeight) {
  CExVarsFrame frame("LMT::TransFrm");
  const char* szStage = "Initial";
  bool bImageSizeChanged = false;
  int32_t iDestWidth = 0, iDestHeight = 0;
  EXV_ATTACH(frame, iInputWidth, evtInt);
  EXV_ATTACH(frame, iInputHeight, evtInt);
  EXV_ATTACH(frame, szStage, evtString);
  EXV_ATTACH(frame, bImageSizeChanged, evtBool);
  EXV_ATTACH(frame, iDestWidth, evtInt);
  EXV_ATTACH(frame, iDestHeight, evtInt);
  if (iInputWidth <= 0 || iInputHeight <= 0 || !pFrame) return;

  CExclusiveLock transformLock(m_rwlTransform);
  CSharedLock displayLock(m_rwlDisplay);
  const int32_t iWndWidth = m_iWndWidth, iWndHeight = m_iWndHeight;
  if (iWndWidth <= 0 || iWndHeight <= 0) return;
  if (!m_puchDisplayBuffer || m_iDisplayImageSize < iWndHeight * m_iStride) return;

  // Only planar 4:2:0 pictures can be turned; others are shown as they are (swapping
  // their size without turning them would make the scaler read outside the picture).
  const int iFormat = pFrame->format;
  const int32_t iTurns = IsPlanarYuv420(iFormat) ? m_iRotation : 0;
  const int32_t iSourceWidth = (iTurns & 1) ? iInputHeight : iInputWidth;
  const int32_t iSourceHeight = (iTurns & 1) ? iInputWidth : iInputHeight;
  const bool bKeepAspect = (m_iOptions.load() & mpoKeepAspectRatio) != 0;
  const SPictureSize dest = ComputeDestinationSize(iSourceWidth, iSourceHeight, iWndWidth, iWndHeight, bKeepAspect);
  iDestWidth = dest.iWidth;
  iDestHeight = dest.iHeight;

  IVideoSizeListener* pListener = m_pVideoSizeListener.load();
  if (pListener && (iSourceWidth != m_iLastSrcWidth || iSourceHeight != m_iLastSrcHeight))
    pListener->OnVideoSize(iSourceWidth, iSourceHeight);

  uint8_t* pPicture = m_puchDisplayBuffer + static_cast<ptrdiff_t>(m_iStride) * 8;
  if (!m_pSwsContext || iSourceWidth != m_iLastSrcWidth || iSourceHeight != m_iLastSrcHeight ||
      iDestWidth != m_iLastDstWidth || iDestHeight != m_iLastDstHeight || iFormat != m_iLastPixelFormat) {
    bImageSizeChanged = true;
    szStage = "sws_freeFilter";
    sws_freeFilter(m_pSwsFilter);
    szStage = "sws_getDefaultFilter";
    m_pSwsFilter = sws_getDefaultFilter(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    szStage = "sws_freeContext";
    sws_freeContext(m_pSwsContext);
    szStage = "sws_getContext";
    m_pSwsContext = sws_getContext(iSourceWidth, iSourceHeight, static_cast<AVPixelFormat>(iFormat), iDestWidth,
                                   iDestHeight, AV_PIX_FMT_BGR24, SWS_BICUBIC, m_pSwsFilter, nullptr, nullptr);
    if (bKeepAspect) std::memset(pPicture, 0, static_cast<size_t>(iWndHeight) * m_iStride);  // black bars
    m_iLastSrcWidth = iSourceWidth;
    m_iLastSrcHeight = iSourceHeight;
    m_iLastDstWidth = iDestWidth;
    m_iLastDstHeight = iDestHeight;
    m_iLastInputWidth = iInputWidth;
    m_iLastInputHeight = iInputHeight;
    m_iLastPixelFormat = iFormat;
    m_iReportedWidth = iSourceWidth;
    m_iReportedHeight = iSourceHeight;
  }

  SYuvPlanes planes{{pFrame->data[0], pFrame->data[1], pFrame->data[2]},
                    {pFrame->linesize[0], pFrame->linesize[1], pFrame->linesize[2]}};
  if (m_pSwsContext) {
    szStage = "sws_scale";
    // Bottom-up: the top row goes last in memory.
    uint8_t* pDest = pPicture + DestinationTopRowOffset(m_iStride, iWndWidth, iWndHeight, iDestWidth, iDestHeight);
    const uint8_t* const* ppSource = pFrame->data;
    const int* piSourceStride = pFrame->linesize;
    const uint8_t* pRotated[4] = {nullptr, nullptr, nullptr, nullptr};
    int iRotatedStride[4] = {0, 0, 0, 0};
    if (iTurns != 0) {
      if (!RotateYuv420(planes, iInputWidth, iInputHeight, iTurns, m_vRotationBuffer)) return;
      for (int k = 0; k < 3; ++k) {
        pRotated[k] = planes.pData[k];
        iRotatedStride[k] = planes.iLinesize[k];
      }
      ppSource = pRotated;
      piSourceStride = iRotatedStride;
    }
    ScaleIntoRows(m_pSwsContext, ppSource, piSourceStride, iSourceHeight, iDestWidth, iDestHeight, pDest,
                  -static_cast<ptrdiff_t>(m_iStride));
    if (m_iOptions.load() & mpoDecodedPictureToWindow) {
      szStage = "decoded";
      // Rows of the window counted from the top: the bottom-up centring puts the odd spare
      // row above the picture.
      const SPictureRect placement{(iWndWidth - iDestWidth) / 2, iWndHeight - iDestHeight - (iWndHeight - iDestHeight) / 2,
                                   iDestWidth, iDestHeight};
      KeepDecodedPicture(ppSource, piSourceStride, iSourceWidth, iSourceHeight, iFormat, placement);
    }
  } else {
    szStage = "FillPixels";
    m_bDecodedReady = false;
    FillPixels(IsPlanarYuv420(iFormat) ? &planes : nullptr, pFrame->width, pFrame->height, pPicture, m_iStride,
               iWndWidth, iWndHeight);
  }
}

// The scaler writes whole blocks of pixels and may run past a row's end. Written straight
// into a bottom-up bitmap, that spill would land on the start of the row above, which is
// already drawn: a stripe of wrong colours down the left edge. So it scales into top-down
// rows with room to spare, which are then copied into place, iDestStride bytes apart
// (negative: each row goes below the one before in memory).
void CLumetra::ScaleIntoRows(SwsContext* pContext, const uint8_t* const* ppSource, const int* piSourceStride,
                             int32_t iSourceHeight, int32_t iDestWidth, int32_t iDestHeight, uint8_t* pDest,
                             ptrdiff_t iDestStride) {
  const size_t uiRowBytes = 3 * static_cast<size_t>(iDestWidth);
  const size_t uiScaledStride = ((uiRowBytes + 63) & ~size_t{63}) + 64;
  const size_t uiScaledBytes = uiScaledStride * static_cast<size_t>(iDestHeight) + 64;
  if (m_vScaledRows.size() < uiScaledBytes) m_vScaledRows.resize(uiScaledBytes);
  uint8_t* pScaled = m_vScaledRows.data();
  pScaled += (64 - reinterpret_cast<uintptr_t>(pScaled) % 64) % 64;
  uint8_t* const pDestPlanes[4] = {pScaled, nullptr, nullptr, nullptr};
  const int iDestStrides[4] = {static_cast<int>(uiScaledStride), 0, 0, 0};
  sws_scale(pContext, ppSource, piSourceStride, 0, iSourceHeight, pDestPlanes, iDestStrides);
  for (int32_t r = 0; r < iDestHeight; ++r)
    std::memcpy(pDest + r * iDestStride, pScaled + static_cast<size_t>(r) * uiScaledStride, uiRowBytes);
}

// Converts the (turned) picture at its own size, with the same filter as the window's
// scaling and the snapshot, for the window's zoom: the zoomed view then shows decoded
// pixels rather than an enlarged copy of a picture already scaled to the window.
void CLumetra::KeepDecodedPicture(const uint8_t* const* ppSource, const int* piSourceStride, int32_t iWidth,
                                  int32_t iHeight, int iFormat, const SPictureRect& placement) {
  m_bDecodedReady = false;
  if (!m_pDecodedSws || iWidth != m_iDecodedWidth || iHeight != m_iDecodedHeight || iFormat != m_iDecodedFormat) {
    sws_freeContext(m_pDecodedSws);
    m_pDecodedSws = sws_getContext(iWidth, iHeight, static_cast<AVPixelFormat>(iFormat), iWidth, iHeight,
                                   AV_PIX_FMT_BGR24, SWS_BICUBIC, m_pSwsFilter, nullptr, nullptr);
    m_iDecodedWidth = iWidth;
    m_iDecodedHeight = iHeight;
    m_iDecodedFormat = iFormat;
  }
  if (!m_pDecodedSws) return;
  const int32_t iStride = BitmapRowStride24(iWidth);
  const size_t uiBytes = static_cast<size_t>(iStride) * static_cast<size_t>(iHeight);
  if (m_vDecodedPicture.size() != uiBytes) m_vDecodedPicture.assign(uiBytes, 0);
  ScaleIntoRows(m_pDecodedSws, ppSource, piSourceStride, iHeight, iWidth, iHeight, m_vDecodedPicture.data(), iStride);
  std::memset(&m_bmiDecoded, 0, sizeof m_bmiDecoded);
  m_bmiDecoded.biSize = sizeof(SBitmapInfoHeader);
  m_bmiDecoded.biWidth = iWidth;
  m_bmiDecoded.biHeight = -iHeight;  // top-down
  m_bmiDecoded.biPlanes = 1;
  m_bmiDecoded.biBitCount = 24;
  m_bmiDecoded.biSizeImage = static_cast<uint32_t>(uiBytes);
  m_rcDecodedPlacement = placement;
  m_bDecodedReady = true;
}

void CLumetra::DisplayPicture() {
  CExVarsFrame frame("LMT::DispFrm");
  CSharedLock displayLock(m_rwlDisplay);
  if (!m_pWindow || !m_bDisplayInitialised || !m_puchDisplayBuffer) return;
  CStopwatch swDraw;
  swDraw.Start();
  if (m_bDecodedReady && (m_iOptions.load() & mpoDecodedPictureToWindow))
    m_pWindow->DrawDecodedPicture(&m_bmiDecoded, m_vDecodedPicture.data(), &m_rcDecodedPlacement);
  m_pWindow->DrawPicture(&m_bmiHeader, m_puchDisplayBuffer + static_cast<ptrdiff_t>(m_iStride) * 8);
  if (m_iOptions.load() & mpoRepaintWindow) m_pWindow->Invalidate();
  m_llLastDisplayUs = swDraw.Elapsed();
}

namespace {

// Encodes one picture with the image encoder that the path's extension names and writes
// it there. False for extensions that name no image format.
bool WriteImageFile(const AVFrame* pPicture, const std::string& sPath) {
  AVFormatContext* pOutput = nullptr;
  if (avformat_alloc_output_context2(&pOutput, nullptr, nullptr, sPath.c_str()) < 0 || !pOutput) return false;
  const std::string sMuxer = pOutput->oformat->name;
  const bool bImageMuxer = sMuxer == "image2" || sMuxer == "gif" || sMuxer == "webp" || sMuxer == "apng";
  const AVCodecID eCodec = bImageMuxer ? av_guess_codec(pOutput->oformat, nullptr, sPath.c_str(), nullptr,
                                                        AVMEDIA_TYPE_VIDEO)
                                       : AV_CODEC_ID_NONE;
  const AVCodec* pEncoder = eCodec != AV_CODEC_ID_NONE ? avcodec_find_encoder(eCodec) : nullptr;
  AVCodecContext* pContext = pEncoder ? avcodec_alloc_context3(pEncoder) : nullptr;
  AVFrame* pConverted = av_frame_alloc();
  AVPacket* pPacket = av_packet_alloc();
  SwsContext* pSws = nullptr;
  SwsFilter* pFilter = nullptr;
  bool bSaved = false;
  do {
    if (!pContext || !pConverted || !pPacket) break;
    AVPixelFormat eFormat = AV_PIX_FMT_BGR24;
    if (pEncoder->pix_fmts)
      eFormat = avcodec_find_best_pix_fmt_of_list(pEncoder->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
    if (eFormat == AV_PIX_FMT_NONE) break;
    pContext->width = pPicture->width;
    pContext->height = pPicture->height;
    pContext->pix_fmt = eFormat;
    pContext->time_base = AVRational{1, 25};
    pContext->color_range = AVCOL_RANGE_JPEG;  // still images are full range
    if (pOutput->oformat->flags & AVFMT_GLOBALHEADER) pContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(pContext, pEncoder, nullptr) < 0) break;

    pFilter = sws_getDefaultFilter(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    pSws = sws_getContext(pPicture->width, pPicture->height, static_cast<AVPixelFormat>(pPicture->format),
                          pPicture->width, pPicture->height, eFormat, SWS_BICUBIC, pFilter, nullptr, nullptr);
    if (!pSws) break;
    pConverted->width = pPicture->width;
    pConverted->height = pPicture->height;
    pConverted->format = eFormat;
    if (av_frame_get_buffer(pConverted, 0) < 0) break;
    sws_scale(pSws, pPicture->data, pPicture->linesize, 0, pPicture->height, pConverted->data, pConverted->linesize);
    pConverted->pts = 0;

    AVStream* pStream = avformat_new_stream(pOutput, nullptr);
    if (!pStream || avcodec_parameters_from_context(pStream->codecpar, pContext) < 0) break;
    pStream->time_base = pContext->time_base;
    if (sMuxer == "image2") av_opt_set_int(pOutput->priv_data, "update", 1, 0);  // the name is no pattern
    if (!(pOutput->oformat->flags & AVFMT_NOFILE) && avio_open(&pOutput->pb, sPath.c_str(), AVIO_FLAG_WRITE) < 0)
      break;
    if (avformat_write_header(pOutput, nullptr) < 0) break;
    bool bWritten = false;
    if (avcodec_send_frame(pContext, pConverted) >= 0 && avcodec_send_frame(pContext, nullptr) >= 0) {
      while (avcodec_receive_packet(pContext, pPacket) >= 0) {
        pPacket->stream_index = pStream->index;
        av_packet_rescale_ts(pPacket, pContext->time_base, pStream->time_base);
        if (av_interleaved_write_frame(pOutput, pPacket) >= 0) bWritten = true;
      }
    }
    bSaved = av_write_trailer(pOutput) >= 0 && bWritten;
  } while (false);
  if (pOutput && pOutput->pb && !(pOutput->oformat->flags & AVFMT_NOFILE)) avio_closep(&pOutput->pb);
  avformat_free_context(pOutput);
  sws_freeContext(pSws);
  sws_freeFilter(pFilter);
  av_packet_free(&pPacket);
  av_frame_free(&pConverted);
  avcodec_free_context(&pContext);
  return bSaved;
}

}  // namespace

// Runs only while the player thread waits (it needs m_rwlCodec exclusively).
bool CLumetra::SaveCurrentFrame(const char16_t* wszPath) {
  CExVarsFrame frame("LMT::SCF");
  if (!wszPath || !*wszPath) return false;
  CExclusiveLock codecLock(m_rwlCodec);
  if (!m_pVideoCodec) return false;
  // The picture on screen; without a window nothing is drawn, and the picture decoded last
  // stands in for it.
  const AVFrame* pPicture = m_pShownFrame && m_pShownFrame->data[0] ? m_pShownFrame : m_pFrame;
  if (!pPicture || !pPicture->data[0] || pPicture->width <= 0 || pPicture->height <= 0) return false;
  size_t uiLength = 0;
  while (wszPath[uiLength]) ++uiLength;
  return WriteImageFile(pPicture, WideToUTF8(wszPath, uiLength));
}
