// The recording store's media file set as the playback agent reaches it when no window is
// there (benchmarks, tests, a player without a shell): opening sequence, index and frame
// reads go to the file set. At the end of a recording the next one of the same device is
// opened when an agent to follow on with is given; otherwise playback ends there.
#pragma once

#include "app/playback/agent.h"
#include "app/recording/mediafileset.h"
#include "app/recording/summary.h"

#include <atomic>
#include <string>

class CFileSetRecording : public IPlaybackRecording {
 public:
  explicit CFileSetRecording(CRecordingState& state) : m_state(state), m_files(state) {}

  // The agent that opens the next recording at the end (set before playback starts).
  void FollowOnWith(CPlaybackAgent* pAgent) { m_pAgent = pAgent; }

  bool OpenRecording(IMediaStreamPlayer* player) override {
    m_iOpens.fetch_add(1);
    return m_files.OpenRecording(player);
  }
  bool SetPositionByFrameIndex(int32_t frame) override { return m_files.SetPositionByFrameIndex(frame); }
  bool ReadIndexRecord(SIndexRecord& record) override { return m_files.ReadIndexRecord(record); }
  bool ReadNextIndexRecord() override { return m_files.ReadNextIndexRecord(); }
  bool ReadFrame(uint64_t offset, uint32_t size, IMediaStreamTarget* target) override {
    return m_files.ReadFrame(offset, size, target);
  }
  // The end was reached and the player drained (agent thread).
  void FindNextRecording() override {
    m_iEnds.fetch_add(1);
    std::u16string next;
    if (m_pAgent != nullptr && FindNextRecordingPath(m_state, next)) m_pAgent->OpenRecording(next);
  }
  std::string StreamHeader() const override { return m_files.GetStreamHeader(); }

  // Opening sequences run and ends reached so far (any thread).
  int Opens() const { return m_iOpens.load(); }
  int Ends() const { return m_iEnds.load(); }

 private:
  CRecordingState& m_state;
  CMediaFileSet m_files;
  CPlaybackAgent* m_pAgent = nullptr;
  std::atomic<int> m_iOpens{0}, m_iEnds{0};
};
