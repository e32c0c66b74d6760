#include "plugin/tempofilter.h"

#include "plugin/pacing.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <cstdio>
#include <string>

std::vector<double> AtempoFactors(double dSpeed) {
  if (!(dSpeed > 0.0)) dSpeed = 1.0;
  dSpeed = dSpeed < kMinSoundSpeed ? kMinSoundSpeed : dSpeed > kMaxSoundSpeed ? kMaxSoundSpeed : dSpeed;
  std::vector<double> vFactors;
  while (dSpeed > 2.0) {
    vFactors.push_back(2.0);
    dSpeed /= 2.0;
  }
  while (dSpeed < 0.5) {
    vFactors.push_back(0.5);
    dSpeed /= 0.5;
  }
  if (dSpeed != 1.0 || vFactors.empty()) vFactors.push_back(dSpeed);
  return vFactors;
}

CTempoFilter::~CTempoFilter() {
  Reset();
  av_frame_free(&m_pOutFrame);
}

void CTempoFilter::Reset() {
  avfilter_graph_free(&m_pGraph);  // frees the filters with it
  m_pSource = nullptr;
  m_pSink = nullptr;
  m_iRate = 0;
  m_iChannels = 0;
  m_iFormat = -1;
  m_dSpeed = 0.0;
  m_llNextPts = 0;
}

bool CTempoFilter::Prepare(const AVFrame* pFrame, double dSpeed) {
  if (m_pGraph && m_iRate == pFrame->sample_rate && m_iChannels == pFrame->ch_layout.nb_channels &&
      m_iFormat == pFrame->format && m_dSpeed == dSpeed)
    return true;
  Reset();
  if (Build(pFrame, dSpeed)) return true;
  Reset();
  return false;
}

namespace {

// A filter of the graph, named `szName`, set up by `setOptions` before it is initialised.
template <typename TSetOptions>
AVFilterContext* AddFilter(AVFilterGraph* pGraph, const char* szFilter, const char* szName, TSetOptions setOptions) {
  const AVFilter* pFilter = avfilter_get_by_name(szFilter);
  if (!pFilter) return nullptr;
  AVFilterContext* pContext = avfilter_graph_alloc_filter(pGraph, pFilter, szName);
  if (!pContext || !setOptions(pContext) || avfilter_init_str(pContext, nullptr) < 0) return nullptr;
  return pContext;
}

// The layout's name as the filters read it; a layout without a known order is taken as the
// usual one of its channel count.
std::string LayoutName(const AVChannelLayout& layout) {
  AVChannelLayout named{};
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&named, layout.nb_channels);
  else if (av_channel_layout_copy(&named, &layout) < 0)
    return {};
  char szName[128] = {};
  const int iResult = av_channel_layout_describe(&named, szName, sizeof szName);
  av_channel_layout_uninit(&named);
  return iResult < 0 ? std::string() : std::string(szName);
}

}  // namespace

// abuffer -> atempo ... -> aformat (s16, same rate and layout) -> abuffersink. Every option
// is set as a number or a name, never as printed decimals: the program may run under a
// locale whose decimal separator is a comma.
bool CTempoFilter::Build(const AVFrame* pFrame, double dSpeed) {
  const std::string sLayout = LayoutName(pFrame->ch_layout);
  const char* szFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(pFrame->format));
  if (sLayout.empty() || !szFormat || pFrame->sample_rate <= 0) return false;
  m_pGraph = avfilter_graph_alloc();
  if (!m_pGraph) return false;
  m_pGraph->nb_threads = 1;  // the player thread runs it; no pool of its own
  const std::string sRate = std::to_string(pFrame->sample_rate);
  m_pSource = AddFilter(m_pGraph, "abuffer", "in", [&](AVFilterContext* p) {
    return av_opt_set_q(p, "time_base", AVRational{1, pFrame->sample_rate}, AV_OPT_SEARCH_CHILDREN) >= 0 &&
           av_opt_set_int(p, "sample_rate", pFrame->sample_rate, AV_OPT_SEARCH_CHILDREN) >= 0 &&
           av_opt_set(p, "sample_fmt", szFormat, AV_OPT_SEARCH_CHILDREN) >= 0 &&
           av_opt_set(p, "channel_layout", sLayout.c_str(), AV_OPT_SEARCH_CHILDREN) >= 0;
  });
  AVFilterContext* pLast = m_pSource;
  int iIndex = 0;
  for (double dFactor : AtempoFactors(dSpeed)) {
    if (!pLast) return false;
    const std::string sName = "tempo" + std::to_string(iIndex++);
    AVFilterContext* pTempo = AddFilter(m_pGraph, "atempo", sName.c_str(), [&](AVFilterContext* p) {
      return av_opt_set_double(p, "tempo", dFactor, AV_OPT_SEARCH_CHILDREN) >= 0;
    });
    if (!pTempo || avfilter_link(pLast, 0, pTempo, 0) < 0) return false;
    pLast = pTempo;
  }
  AVFilterContext* pFormat = AddFilter(m_pGraph, "aformat", "out_format", [&](AVFilterContext* p) {
    return av_opt_set(p, "sample_fmts", "s16", AV_OPT_SEARCH_CHILDREN) >= 0 &&
           av_opt_set(p, "sample_rates", sRate.c_str(), AV_OPT_SEARCH_CHILDREN) >= 0 &&
           av_opt_set(p, "channel_layouts", sLayout.c_str(), AV_OPT_SEARCH_CHILDREN) >= 0;
  });
  m_pSink = AddFilter(m_pGraph, "abuffersink", "out", [](AVFilterContext*) { return true; });
  if (!pLast || !pFormat || !m_pSink || avfilter_link(pLast, 0, pFormat, 0) < 0 ||
      avfilter_link(pFormat, 0, m_pSink, 0) < 0 || avfilter_graph_config(m_pGraph, nullptr) < 0)
    return false;
  if (!m_pOutFrame) m_pOutFrame = av_frame_alloc();
  if (!m_pOutFrame) return false;
  m_iRate = pFrame->sample_rate;
  m_iChannels = pFrame->ch_layout.nb_channels;
  m_iFormat = pFrame->format;
  m_dSpeed = dSpeed;
  m_llNextPts = 0;
  return true;
}

bool CTempoFilter::Process(AVFrame* pFrame, std::vector<uint8_t>& vOut) {
  if (!m_pGraph) return false;
  if (pFrame) {
    // The filter times its output by the input's time stamps: count the samples.
    pFrame->pts = m_llNextPts;
    m_llNextPts += pFrame->nb_samples;
    // The source was given the usual layout for a layout without a known order; the frame
    // must say the same.
    if (pFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      const int iChannels = pFrame->ch_layout.nb_channels;
      av_channel_layout_uninit(&pFrame->ch_layout);
      av_channel_layout_default(&pFrame->ch_layout, iChannels);
    }
  }
  if (av_buffersrc_add_frame_flags(m_pSource, pFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
  const bool bDrained = Drain(vOut);
  if (!pFrame) Reset();  // the graph is at its end and takes nothing more
  return bDrained;
}

bool CTempoFilter::Drain(std::vector<uint8_t>& vOut) {
  for (;;) {
    const int iResult = av_buffersink_get_frame(m_pSink, m_pOutFrame);
    if (iResult == AVERROR(EAGAIN) || iResult == AVERROR_EOF) return true;
    if (iResult < 0) return false;
    const size_t uiBytes = static_cast<size_t>(m_pOutFrame->nb_samples) * m_pOutFrame->ch_layout.nb_channels * 2;
    const uint8_t* pData = m_pOutFrame->data[0];
    vOut.insert(vOut.end(), pData, pData + uiBytes);
    av_frame_unref(m_pOutFrame);
  }
}
