// CTempoFilter: plays decoded sound faster or slower without changing its pitch. The
// samples go through FFmpeg's "atempo" filter (libavfilter), which stretches or shortens
// them in time by overlap-adding pieces of the waveform, and come out as 16-bit
// interleaved samples at the rate and channel count they came in with, ready for the
// audio player.
//
// One atempo instance is kept between half and double speed, where it sounds best; a
// speed outside that range is a chain of instances whose factors multiply to it.
#pragma once

#include <cstdint>
#include <vector>

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

// The factors of the atempo chain for `dSpeed`: each within [0.5, 2], their product the
// speed. A speed that is not positive counts as 1; speeds are held within 1/16 .. 16 (the
// program offers 1/10 .. 10).
std::vector<double> AtempoFactors(double dSpeed);

class CTempoFilter {
 public:
  CTempoFilter() = default;
  ~CTempoFilter();
  CTempoFilter(const CTempoFilter&) = delete;
  CTempoFilter& operator=(const CTempoFilter&) = delete;

  // Ready for frames like `pFrame` at `dSpeed`: the graph is (re)built when the sound's
  // format or the speed changed since the last call. False when it cannot be built.
  bool Prepare(const AVFrame* pFrame, double dSpeed);
  // Hands one decoded frame to the filter (its time stamp, and a layout without a known
  // order, are set on the way) and appends every sample that is ready to `vOut` (16-bit
  // interleaved). A null frame ends the input: the filter gives up what it
  // still holds, and the next Prepare builds a new graph. False on a filter error.
  bool Process(AVFrame* pFrame, std::vector<uint8_t>& vOut);
  // Forgets the graph and what it holds (a new play, or sound that goes elsewhere).
  void Reset();
  bool IsReady() const { return m_pGraph != nullptr; }

 private:
  bool Build(const AVFrame* pFrame, double dSpeed);
  bool Drain(std::vector<uint8_t>& vOut);

  AVFilterGraph* m_pGraph = nullptr;
  AVFilterContext* m_pSource = nullptr;
  AVFilterContext* m_pSink = nullptr;
  AVFrame* m_pOutFrame = nullptr;
  // What the graph was built for.
  int32_t m_iRate = 0;
  int32_t m_iChannels = 0;
  int32_t m_iFormat = -1;
  double m_dSpeed = 0.0;
  int64_t m_llNextPts = 0;  // in samples of the input: atempo times its output by them
};
