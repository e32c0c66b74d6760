// The playback agent on its own thread, fed from a recording in memory and writing to a
// test player: opening, feeding with both buffer thresholds, pacing and speed, pause, play
// and stop, seeking, go to time, the end of a recording and the move to the next one, quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/playback/agent.h"
#include "app/recording/indexbuilders.h"
#include "app/recording/picturemap.h"
#include "common/testplayer.h"

namespace {

// A recording in memory: frame i is the text "<name>:<i>;" padded with '.' to a length that
// differs from frame to frame, so a block shows which frame it is and whether it is whole.
struct SMemoryRecording {
  std::string name;
  std::string media;
  std::vector<SIndexRecord> records;  // the last one is the end record (type 8)
  bool timeStamps = true;
};

SMemoryRecording MakeRecording(const std::string& name, int frames, uint64_t stepUs = 40000,
                               bool timeStamps = true) {
  SMemoryRecording r;
  r.name = name;
  r.timeStamps = timeStamps;
  r.media = "HEADER";  // bytes before the first frame
  for (int i = 0; i < frames; ++i) {
    SIndexRecord record;
    record.iType = (i % 5 == 4) ? irtAudio : irtVideo;
    record.uiOffset = r.media.size();
    record.uiTimestamp = timeStamps ? stepUs * i : 0;
    record.uiVersion = timeStamps ? 1 : 0;
    r.records.push_back(record);
    std::string frame = name + ":" + std::to_string(i) + ";";
    frame.append(static_cast<size_t>(i % 7), '.');
    r.media += frame;
  }
  SIndexRecord end;
  end.iType = irtEnd;
  end.uiOffset = r.media.size();
  end.uiTimestamp = timeStamps ? stepUs * frames : 0;
  end.uiVersion = timeStamps ? 1 : 0;
  r.records.push_back(end);
  return r;
}

std::string FrameBytes(const SMemoryRecording& r, int i) {
  return r.media.substr(r.records[i].uiOffset, r.records[i + 1].uiOffset - r.records[i].uiOffset);
}

// The recording store for tests: opens the recording whose name the state's base path
// holds (the agent sets it from the open request: "NAME.h264"), reads its index and frames from memory, and continues with the recording named
// as its successor.
class CMemoryStore : public IPlaybackRecording {
 public:
  CMemoryStore(CRecordingState& state) : m_state(state) {}

  void Add(const SMemoryRecording& r, const std::string& next = "") {
    m_recordings.push_back(r);
    m_next.push_back(next);
  }
  // The path an open request names for recording `name`.
  static std::u16string PathOf(const std::string& name) { return std::u16string(name.begin(), name.end()) + u".h264"; }

  bool OpenRecording(IMediaStreamPlayer* player) override {
    ++m_opens;
    const std::string name(m_state.m_wsBasePath.begin(), m_state.m_wsBasePath.end());
    m_open = -1;
    for (size_t i = 0; i < m_recordings.size(); ++i) {
      if (m_recordings[i].name == name) m_open = static_cast<int>(i);
    }
    if (m_open < 0) return false;
    const SMemoryRecording& r = m_recordings[m_open];
    m_state.m_iSectionStartFrame = -1;
    m_state.m_iSectionEndFrame = -1;
    m_state.m_bEndOfDataReached = false;
    m_state.m_bEndHandled = false;
    m_state.m_sMediaType = "h264";
    m_state.m_iRotation = 90;
    m_state.m_iMediaFileSize = static_cast<int64_t>(r.media.size());
    m_state.m_bIndexHasTimestamps = r.timeStamps;
    m_state.m_iFrameCount = static_cast<int32_t>(r.records.size());
    if (player != nullptr) player->SetStreamHeader(r.media.data(), 6);
    m_position = 0;
    return ReadNextIndexRecord();
  }
  bool SetPositionByFrameIndex(int32_t frame) override {
    if (m_open < 0 || frame < 0 || frame > static_cast<int32_t>(Open().records.size())) return false;
    m_position = frame;
    return true;
  }
  bool ReadIndexRecord(SIndexRecord& record) override {
    if (m_open < 0 || m_position >= static_cast<int32_t>(Open().records.size())) return false;
    record = Open().records[m_position++];
    return true;
  }
  bool ReadNextIndexRecord() override {
    SIndexRecord record;
    if (!ReadIndexRecord(record)) return false;
    m_state.m_currentRecord = record;
    return true;
  }
  bool ReadFrame(uint64_t offset, uint32_t size, IMediaStreamTarget* target) override {
    const std::string& media = Open().media;
    if (offset + size > media.size()) return false;
    return target->Write(media.data() + offset, static_cast<int32_t>(size), 0);
  }
  void FindNextRecording() override {
    ++m_findNext;
    const std::string& next = m_next[m_open];
    if (next.empty() || m_pAgent == nullptr) return;
    m_pAgent->OpenRecording(PathOf(next));
  }

  const SMemoryRecording& Open() const { return m_recordings[m_open]; }

  CRecordingState& m_state;
  std::vector<SMemoryRecording> m_recordings;
  std::vector<std::string> m_next;
  int m_open = -1;
  int32_t m_position = 0;
  CPlaybackAgent* m_pAgent = nullptr;
  std::atomic<int> m_opens{0}, m_findNext{0};
};

// Polls `done` every millisecond for up to a minute.
template <class F> bool PollUntil(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The agent with its waits watched: pacing waits are recorded and not slept, so that the
// tests see the intervals the agent asks for without depending on the clock.
class CWatchedAgent : public CPlaybackAgent {
 public:
  using CPlaybackAgent::CPlaybackAgent;
  ~CWatchedAgent() override {
    if (HasThread()) {
      PostMessage(WM_QUIT, 0);
      Wait();
    }
  }
  std::vector<int32_t> PacingWaits() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waits;
  }

 protected:
  void WaitForMessage(int32_t milliseconds) override {
    if (milliseconds < kIdleWaitMs) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_waits.push_back(milliseconds);
      return;
    }
    CPlaybackAgent::WaitForMessage(milliseconds);
  }

 private:
  std::mutex m_mutex;
  std::vector<int32_t> m_waits;
};

class AgentTest : public testing::Test {
 protected:
  void SetUp() override {
    m_state.m_iFrameRate = 25;
    m_agent.SetPlayer(&m_player);
    ASSERT_TRUE(m_agent.Start());
    m_store.m_pAgent = &m_agent;
  }

  // Every message posted before has been handled once this returns.
  void Sync() {
    const uint64_t posted = m_agent.PostedMessages();
    ASSERT_TRUE(WaitUntil([&] { return m_agent.HandledMessages() >= posted; }));
  }
  template <class F> static bool WaitUntil(F done) { return PollUntil(done); }
  void Open(const std::string& name, intptr_t seconds = 0) {
    ASSERT_TRUE(m_agent.OpenRecording(CMemoryStore::PathOf(name), seconds));
    Sync();
  }
  PlaybackState State() const { return m_state.m_ePlaybackState.load(); }
  std::vector<std::string> Frames(const SMemoryRecording& r, int from, int to) {
    std::vector<std::string> frames;
    for (int i = from; i < to; ++i) frames.push_back(FrameBytes(r, i));
    return frames;
  }
  std::vector<std::string> Blocks() {
    auto lock = m_player.Lock();
    return m_player.m_blocks;
  }

  CRecordingState m_state;
  CMemoryStore m_store{m_state};
  CTestPlayer m_player;
  CTestWindow m_window;
  CWatchedAgent m_agent{m_state, m_store, m_window};
};

TEST_F(AgentTest, OpenPreparesThePlayerAndFeedsEveryFrameInOrder) {
  const SMemoryRecording r = MakeRecording("A", 30);
  m_store.Add(r);
  m_agent.SetOriginalAspectRatio(true);
  Open("A");
  ASSERT_TRUE(m_player.WaitFor([&] {
    return !m_player.m_calls.empty() && m_player.m_calls.back().name == "EndOfStream";
  }));
  EXPECT_EQ(Blocks(), Frames(r, 0, 30));
  EXPECT_EQ(m_player.Header(), "HEADER");

  const std::vector<std::string> expected = {"ResetBuffer", "SetStreamHeader", "Stop",
                                             "SetOptions", "SetInput", "SetFrameRate",
                                             "SetRotation", "Start"};
  std::vector<std::string> names = m_player.CallNames();
  names.resize(expected.size());
  EXPECT_EQ(names, expected);
  {
    auto lock = m_player.Lock();
    EXPECT_EQ(m_player.m_format, "h264");
    EXPECT_EQ(m_player.m_pReader, nullptr);
    for (const auto& c : m_player.m_calls) {
      if (c.name == "SetOptions") {
        EXPECT_EQ(c.value, 4);
      } else if (c.name == "SetFrameRate") {
        EXPECT_EQ(c.value, 25);
      } else if (c.name == "SetRotation") {
        EXPECT_EQ(c.value, 90);
      }
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_TRUE(m_state.m_bEndOfDataReached.load());
  // The end record closes the last frame; the counter stops on it (31 records).
  EXPECT_EQ(m_state.m_iFrameCount.load(), 31);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 29);
  EXPECT_GT(m_window.Count(FM_UPDATE_POSITION), 0);
  EXPECT_EQ(m_player.CountCalls("EndOfStream"), 1);
}

TEST_F(AgentTest, FailedOpenLeavesTheStateAlone) {
  m_store.Add(MakeRecording("A", 10));
  Open("missing");
  EXPECT_EQ(State(), PlaybackState::None);
  EXPECT_EQ(m_player.CountCalls("Start"), 0);
  EXPECT_EQ(m_player.CountCalls("ResetBuffer"), 1) << "the input is reset before opening";
}

TEST_F(AgentTest, FeedingStopsBelowThirtyPercentFreeAndPacesBelowNinetyFive) {
  const SMemoryRecording r = MakeRecording("A", 40);
  m_store.Add(r);
  m_player.m_dFreeRatio = 0.29;
  Open("A");
  // A feeding step ran (it posts the position before it waits) and fed nothing.
  ASSERT_TRUE(WaitUntil([&] { return m_window.Count(FM_UPDATE_POSITION) >= 1; }));
  Sync();
  EXPECT_EQ(m_player.BlockCount(), 0u);
  EXPECT_EQ(State(), PlaybackState::Playing);

  // Between the thresholds every frame is followed by a paced wait of one frame interval
  // (40 ms, less the time spent on the frame); the end record closes the last frame.
  m_player.m_dFreeRatio = 0.5;
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_EQ(Blocks(), Frames(r, 0, 40));
  const std::vector<int32_t> waits = m_agent.PacingWaits();
  ASSERT_EQ(waits.size(), 39u);
  for (int32_t w : waits) EXPECT_LE(w, 40);
  EXPECT_GE(*std::max_element(waits.begin(), waits.end()), 20);

  // From 95 % free on, frames go back to back.
  m_player.ClearRecord();
  m_player.m_dFreeRatio = 0.95;
  Open("A");
  ASSERT_TRUE(WaitUntil([&] { return m_player.CountCalls("EndOfStream") == 1; }));
  EXPECT_EQ(Blocks(), Frames(r, 0, 40));
  EXPECT_EQ(m_agent.PacingWaits().size(), 39u);
}

TEST_F(AgentTest, SpeedFactorShortensThePacedInterval) {
  const SMemoryRecording r = MakeRecording("A", 20);
  m_store.Add(r);
  m_player.m_dFreeRatio = 0.5;
  m_state.m_dSpeedFactor = SpeedFactor(4, 1);
  Open("A");
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  const std::vector<int32_t> waits = m_agent.PacingWaits();
  ASSERT_EQ(waits.size(), 19u) << "one wait between every two frames";
  for (int32_t w : waits) EXPECT_LE(w, 10) << "40 ms at x4";
  EXPECT_GE(*std::max_element(waits.begin(), waits.end()), 5);
}

// A legacy index whose records are single H.264 units: only a frame that starts a picture
// takes a frame interval; parameter sets, SEI and a picture's further slices wait nothing.
TEST_F(AgentTest, LegacyIndexPacesPicturesNotUnits) {
  const std::string sc("\x00\x00\x00\x01", 4);
  const std::vector<std::string> units = {
      sc + "\x67\x42\x00\x1E",  // SPS
      sc + "\x68\xCE\x3C",      // PPS
      sc + "\x06\x05\x01",      // SEI
      sc + "\x65\x88\x11",      // IDR, first_mb_in_slice 0
      sc + "\x65\x44\x11",      // its second slice
      sc + "\x41\x9A\x22",      // P
      sc + "\x41\x5A\x22",      // its second slice
      sc + "\x41\x9A\x33",      // P
  };
  SMemoryRecording r = MakeRecording("L", 0, 40000, false);
  r.records.clear();
  std::vector<bool> picture;
  auto add = [&](const std::string& unit, bool starts) {
    SIndexRecord record;
    record.iType = irtVideo;
    record.uiOffset = r.media.size();
    r.records.push_back(record);
    r.media += unit;
    picture.push_back(starts);
  };
  for (size_t i = 0; i < units.size(); ++i) add(units[i], i == 3 || i == 5 || i == 7);
  for (int i = 0; i < 10; ++i) add(units[5], true);  // more pictures: the waits show the interval
  SIndexRecord end;
  end.iType = irtEnd;
  end.uiOffset = r.media.size();
  r.records.push_back(end);
  m_store.Add(r);
  m_player.m_dFreeRatio = 0.5;
  Open("L");
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_EQ(Blocks(), Frames(r, 0, int(picture.size())));
  // One wait after each frame but the last (the end record closes it): a frame that starts
  // a picture waits up to 40 ms (less the time spent on it), the others nothing.
  const std::vector<int32_t> waits = m_agent.PacingWaits();
  ASSERT_EQ(waits.size(), picture.size() - 1);
  int32_t longest = 0;
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_LE(waits[i], picture[i] ? 40 : 0) << "frame " << i;
    if (picture[i]) longest = std::max(longest, waits[i]);
  }
  EXPECT_GE(longest, 20);
}

TEST_F(AgentTest, PausePlayAndStop) {
  const SMemoryRecording r = MakeRecording("A", 12);
  m_store.Add(r);
  m_player.m_dFreeRatio = 0.1;  // keep it from feeding while the commands run
  Open("A");
  ASSERT_EQ(State(), PlaybackState::Playing);

  m_agent.PostMessage(PM_PAUSE, 0);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Paused);
  EXPECT_EQ(m_player.CountCalls("Pause"), 1);

  m_agent.PostMessage(PM_STOP, 0);  // ignored while paused
  Sync();
  EXPECT_EQ(State(), PlaybackState::Paused);

  m_agent.PostMessage(PM_PLAY, 0);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Playing);
  EXPECT_EQ(m_player.CountCalls("Resume"), 1);

  // Stop goes back to frame 0 with the input reset and the position shown.
  m_agent.PostMessage(PM_SEEK_FRAME, 5);
  Sync();
  ASSERT_EQ(m_state.m_iCurrentFrame.load(), 5);
  const int resets = m_player.CountCalls("ResetBuffer");
  const int positions = m_window.Count(FM_UPDATE_POSITION);
  m_agent.PostMessage(PM_STOP, 0);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Stopped);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 0);
  EXPECT_EQ(m_player.CountCalls("ResetBuffer"), resets + 1);
  EXPECT_GT(m_window.Count(FM_UPDATE_POSITION), positions);

  m_agent.PostMessage(PM_STOP, 0);  // ignored while stopped
  m_agent.PostMessage(PM_PAUSE, 0);  // ignored while stopped
  Sync();
  EXPECT_EQ(State(), PlaybackState::Stopped);

  // Play from Stopped starts again at frame 0.
  m_player.ClearRecord();
  m_agent.PostMessage(PM_PLAY, 0);
  Sync();
  EXPECT_EQ(m_player.CountCalls("ResetBuffer"), 1);
  EXPECT_FALSE(m_state.m_bEndOfDataReached.load());
  m_player.m_dFreeRatio = 1.0;
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_EQ(Blocks(), Frames(r, 0, 12));
}

TEST_F(AgentTest, SeekToFrame) {
  const SMemoryRecording r = MakeRecording("A", 50);
  m_store.Add(r);
  m_player.m_dFreeRatio = 0.1;
  Open("A");
  m_agent.PostMessage(PM_SEEK_FRAME, 20);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Playing);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 20);
  m_player.ClearRecord();
  m_player.m_dFreeRatio = 1.0;
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_EQ(Blocks(), Frames(r, 20, 50));

  // A seek backwards after the end plays again from there.
  m_player.ClearRecord();
  m_agent.PostMessage(PM_SEEK_FRAME, 3);
  ASSERT_TRUE(WaitUntil([&] { return m_player.CountCalls("EndOfStream") == 1; }));
  EXPECT_EQ(Blocks(), Frames(r, 3, 50));

  // A frame that does not exist stops at frame 0.
  m_player.m_dFreeRatio = 0.1;
  m_agent.PostMessage(PM_SEEK_FRAME, 10);
  Sync();
  ASSERT_EQ(State(), PlaybackState::Playing);
  m_agent.PostMessage(PM_SEEK_FRAME, 5000);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Stopped);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 0);
}

TEST_F(AgentTest, GoToTimeLandsOnTheFrameOfThatSecond) {
  // 25 frames per second for 6 s.
  const SMemoryRecording r = MakeRecording("A", 150);
  m_store.Add(r);
  m_player.m_dFreeRatio = 0.1;
  Open("A", 2);  // open two seconds in
  EXPECT_EQ(State(), PlaybackState::Playing);
  EXPECT_EQ(r.records[m_state.m_iCurrentFrame.load()].uiTimestamp / 1000000, 2u);

  m_agent.PostMessage(PM_GO_TO_TIME, 4);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Playing);
  const int32_t frame = m_state.m_iCurrentFrame.load();
  EXPECT_EQ(r.records[frame].uiTimestamp / 1000000, 4u);
  m_player.ClearRecord();
  m_player.m_dFreeRatio = 1.0;
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_EQ(Blocks(), Frames(r, frame, 150));

  m_player.m_dFreeRatio = 0.1;
  m_agent.PostMessage(PM_GO_TO_TIME, 0);
  Sync();
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 0);
  EXPECT_EQ(State(), PlaybackState::Playing);

  m_agent.PostMessage(PM_GO_TO_TIME, 60);  // beyond the end
  Sync();
  EXPECT_EQ(State(), PlaybackState::Stopped);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 0);

  Open("A", 60);  // an open at a time beyond the end stops at frame 0
  EXPECT_EQ(State(), PlaybackState::Stopped);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 0);
}

TEST_F(AgentTest, GoToTimeNeedsTimeStamps) {
  m_store.Add(MakeRecording("L", 100, 0, false));
  m_player.m_dFreeRatio = 0.1;
  Open("L");
  m_agent.PostMessage(PM_GO_TO_TIME, 1);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Stopped);
}

TEST_F(AgentTest, EndMovesToTheNextRecordingOnceTheBufferDrained) {
  const SMemoryRecording a = MakeRecording("A", 10);
  const SMemoryRecording b = MakeRecording("B", 8);
  m_store.Add(a, "B");
  m_store.Add(b);
  m_player.m_iBufferedBytes = 5000;  // the player still holds data
  Open("A");
  ASSERT_TRUE(m_player.WaitFor([&] {
    return !m_player.m_calls.empty() && m_player.m_calls.back().name == "EndOfStream";
  }));
  // Idle steps look at the buffer once a second; two of them pass without moving on.
  ASSERT_TRUE(WaitUntil([&] { return m_window.Count(FM_UPDATE_POSITION) >= 1; }));
  Sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Sync();
  EXPECT_EQ(m_store.m_findNext.load(), 0);
  EXPECT_EQ(m_store.m_opens.load(), 1);

  m_player.m_iBufferedBytes = 0;
  ASSERT_TRUE(m_player.WaitFor([&] { return m_player.m_blocks.size() >= 18; }));
  ASSERT_TRUE(WaitUntil([&] { return m_store.m_findNext.load() == 2; }));
  std::vector<std::string> expected = Frames(a, 0, 10);
  for (const std::string& f : Frames(b, 0, 8)) expected.push_back(f);
  EXPECT_EQ(Blocks(), expected);
  EXPECT_EQ(m_store.m_opens.load(), 2);
}

// A record going backwards is skipped, a record beyond any media file is not read, and a
// frame the player refuses goes out with the next one: no byte of the media is lost or
// repeated, and nothing tries to read a frame the size of a damaged offset.
TEST_F(AgentTest, DamagedIndexRecordsAndRefusedFramesLoseNoBytes) {
  SMemoryRecording r = MakeRecording("D", 12);
  r.records[4].uiOffset = r.records[2].uiOffset;  // backwards
  r.records[7].uiOffset = 1ull << 40;             // far beyond the file
  m_store.Add(r);
  m_player.m_iRefuseWriteAttempt = 5;
  Open("D");
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  std::string fed;
  for (const std::string& block : Blocks()) fed += block;
  EXPECT_EQ(fed, r.media.substr(r.records[0].uiOffset));
  // 12 frames less the backwards record, the unread one and the refused one.
  EXPECT_EQ(Blocks().size(), 9u);
  // The counter follows the records fed, merged ones included: it ends on the last frame
  // (11 of 13 records), as without damage.
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 11);
}

// An agent with its own recording state, store, window and player of type P.
template <class P> struct SAgentRig {
  SAgentRig() {
    state.m_iFrameRate = 25;
    agent.SetPlayer(&player);
    started = agent.Start();
    store.m_pAgent = &agent;
  }
  bool Open(const std::string& name) { return agent.OpenRecording(CMemoryStore::PathOf(name)); }
  CRecordingState state;
  CMemoryStore store{state};
  P player;
  CTestWindow window;
  CWatchedAgent agent{state, store, window};
  bool started = false;
};

// Notes the position counter at every write it takes.
class CCounterPlayer : public CTestPlayer {
 public:
  CRecordingState* m_pState = nullptr;
  std::vector<int32_t> m_counters;
  bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) override {
    const int32_t counter = m_pState->m_iCurrentFrame.load();
    if (!CTestPlayer::Write(pData, iSize, llTimestamp)) return false;
    auto lock = Lock();
    m_counters.push_back(counter);
    return true;
  }
};

// When a frame is written the counter stands on its first record, also after a refused
// write made the frame before carry two records: it follows the records, not the writes.
TEST(AgentCounter, FollowsTheRecordsFedThroughARefusedWrite) {
  SAgentRig<CCounterPlayer> rig;
  ASSERT_TRUE(rig.started);
  rig.player.m_pState = &rig.state;
  rig.player.m_iRefuseWriteAttempt = 3;  // frame 3 goes out with frame 4
  const SMemoryRecording r = MakeRecording("C", 10);
  rig.store.Add(r);
  ASSERT_TRUE(rig.Open("C"));
  ASSERT_TRUE(rig.player.WaitFor([&] { return rig.player.CountCallsLocked("EndOfStream") == 1; }));
  auto lock = rig.player.Lock();
  ASSERT_EQ(rig.player.m_blocks.size(), 9u);
  EXPECT_EQ(rig.player.m_blocks[3], FrameBytes(r, 3) + FrameBytes(r, 4));
  EXPECT_EQ(rig.player.m_counters, (std::vector<int32_t>{0, 1, 2, 3, 5, 6, 7, 8, 9}));
}

// A player whose own play ends while the agent feeds (it takes nothing more and holds
// nothing) is started again at once, gets the rest of the recording without a byte lost,
// and playing moves on to the next recording.
class CEndingPlayer : public CTestPlayer {
 public:
  std::atomic<int> m_iEndAfterWrites{-1};
  std::atomic<int64_t> m_llEndedAtUs{0}, m_llRestartedAtUs{0};
  bool Write(const void* pData, int32_t iSize, int64_t llTimestamp) override {
    if (m_bEnded.load()) return false;
    if (m_iWrites.fetch_add(1) == m_iEndAfterWrites.load()) {
      m_llEndedAtUs = NowUs();
      m_bEnded = true;
      return false;
    }
    return CTestPlayer::Write(pData, iSize, llTimestamp);
  }
  bool Start() override {
    if (m_bEnded.exchange(false)) m_llRestartedAtUs = NowUs();
    return CTestPlayer::Start();
  }
  static int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::atomic<bool> m_bEnded{false};
  std::atomic<int> m_iWrites{0};
};

TEST(AgentPlayerEnds, ItIsStartedAgainAndPlayingMovesOn) {
  SAgentRig<CEndingPlayer> rig;
  ASSERT_TRUE(rig.started);
  CEndingPlayer& player = rig.player;
  player.m_dFreeRatio = 0.5;
  player.m_iEndAfterWrites = 5;
  const SMemoryRecording a = MakeRecording("A", 12);
  const SMemoryRecording b = MakeRecording("B", 6);
  rig.store.Add(a, "B");
  rig.store.Add(b);
  ASSERT_TRUE(rig.Open("A"));
  ASSERT_TRUE(PollUntil([&] { return rig.store.m_findNext.load() == 2; }));
  ASSERT_GT(player.m_llRestartedAtUs.load(), 0);
  EXPECT_LT(player.m_llRestartedAtUs.load() - player.m_llEndedAtUs.load(), 1000000);
  EXPECT_EQ(player.CountCalls("Start"), 3);  // open A, the restart, open B
  std::string fed;
  {
    auto lock = player.Lock();
    EXPECT_EQ(player.m_blocks.size(), 12u + 6u - 1u);  // the refused frame went out with the next
    for (const std::string& block : player.m_blocks) fed += block;
  }
  EXPECT_EQ(fed, a.media.substr(a.records[0].uiOffset) + b.media.substr(b.records[0].uiOffset));
  EXPECT_EQ(rig.store.m_opens.load(), 2);
}

// At the end the agent stays Playing while the player still holds pictures: Pause, Play and
// Stop act on them as at any other moment, and the next recording waits for the play-out.
TEST_F(AgentTest, PausePlayAndStopDuringThePlayOut) {
  const SMemoryRecording a = MakeRecording("A", 10);
  const SMemoryRecording b = MakeRecording("B", 4);
  m_store.Add(a, "B");
  m_store.Add(b);
  m_player.m_iBufferedBytes = 5000;  // pictures still to show
  Open("A");
  ASSERT_TRUE(WaitUntil([&] { return m_player.CountCalls("EndOfStream") == 1; }));
  Sync();
  EXPECT_EQ(State(), PlaybackState::Playing);
  EXPECT_TRUE(m_state.m_bEndOfDataReached.load());

  m_agent.PostMessage(PM_PAUSE, 0);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Paused);
  EXPECT_EQ(m_player.CountCalls("Pause"), 1);
  m_agent.PostMessage(PM_PLAY, 0);  // resumes the play-out, no rewind
  Sync();
  EXPECT_EQ(State(), PlaybackState::Playing);
  EXPECT_EQ(m_player.CountCalls("Resume"), 1);
  EXPECT_EQ(Blocks().size(), 10u);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 9);
  m_agent.PostMessage(PM_PLAY, 0);  // already playing
  Sync();
  EXPECT_EQ(Blocks().size(), 10u);
  EXPECT_EQ(m_store.m_findNext.load(), 0);

  // Stop ends the play-out: back to frame 0, input reset, and no move to the next recording.
  const int resets = m_player.CountCalls("ResetBuffer");
  m_agent.PostMessage(PM_STOP, 0);
  Sync();
  EXPECT_EQ(State(), PlaybackState::Stopped);
  EXPECT_EQ(m_state.m_iCurrentFrame.load(), 0);
  EXPECT_EQ(m_player.CountCalls("ResetBuffer"), resets + 1);
  EXPECT_FALSE(m_state.m_bEndOfDataReached.load());
  m_player.m_iBufferedBytes = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Sync();
  EXPECT_EQ(m_store.m_findNext.load(), 0);

  // Played to the end again, the drained player ends the play and the next one opens.
  m_agent.PostMessage(PM_PLAY, 0);
  ASSERT_TRUE(WaitUntil([&] { return m_store.m_opens.load() == 2; }));
  EXPECT_GE(m_store.m_findNext.load(), 1);  // B may have played to its end too
}

TEST_F(AgentTest, DraggingSuppressesPositionUpdates) {
  m_store.Add(MakeRecording("A", 10));
  m_state.m_bTrackbarDragged = true;
  Open("A");
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  Sync();
  EXPECT_EQ(m_window.Count(FM_UPDATE_POSITION), 0);
  EXPECT_EQ(m_player.BlockCount(), 10u);
}

TEST_F(AgentTest, QuitEndsTheThreadAndGivesThePlayerBack) {
  m_store.Add(MakeRecording("A", 10));
  m_player.m_dFreeRatio = 0.1;
  Open("A");
  ASSERT_TRUE(m_agent.PostMessage(WM_QUIT, 0));
  ASSERT_TRUE(m_agent.Wait(60000));
  EXPECT_EQ(m_agent.GetExitCode(), 0u);
  EXPECT_EQ(m_player.CountCalls("Close"), 1);
  auto lock = m_player.Lock();
  EXPECT_EQ(m_player.m_iRefCount, 0);
}

// A player handed over while the agent runs replaces the old one, which the agent closes
// and releases on its own thread (it may be in the middle of a call to it).
TEST_F(AgentTest, ReplacedPlayerIsReleasedByTheAgent) {
  m_store.Add(MakeRecording("A", 10));
  m_player.m_dFreeRatio = 0.1;
  Open("A");
  CTestPlayer second;
  second.m_dFreeRatio = 0.1;
  m_agent.SetPlayer(&second);
  // The agent lets the old player go between two of its steps.
  ASSERT_TRUE(WaitUntil([&] { return m_player.CountCalls("Close") == 1; }));
  {
    auto lock = m_player.Lock();
    EXPECT_EQ(m_player.m_iRefCount, 0);
  }
  Open("A");
  second.m_dFreeRatio = 1.0;
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  EXPECT_EQ(second.CountCalls("Start"), 1);
  EXPECT_EQ(second.BlockCount(), 10u);
  m_agent.PostMessage(WM_QUIT, 0);
  ASSERT_TRUE(m_agent.Wait(60000));
  EXPECT_EQ(second.CountCalls("Close"), 1);
}

TEST_F(AgentTest, StreamReaderModeUsesTheAgentsBuffer) {
  const SMemoryRecording r = MakeRecording("A", 10);
  m_store.Add(r);
  m_player.m_iInputMode = mimStreamReader;
  m_player.m_dFreeRatio = 0.0;  // not asked in this mode: the agent's buffer is empty
  Open("A");
  ASSERT_TRUE(WaitUntil([&] { return State() == PlaybackState::Stopped; }));
  {
    auto lock = m_player.Lock();
    EXPECT_NE(m_player.m_pReader, nullptr);
    EXPECT_EQ(m_player.m_format, "h264");
  }
  EXPECT_EQ(Blocks(), Frames(r, 0, 10));
  // The end goes to the stream buffer, not to the player.
  EXPECT_EQ(m_player.CountCalls("EndOfStream"), 0);
  EXPECT_EQ(m_agent.GetBufferedBytes(), 0);
}

TEST(AgentWithoutPlayer, OpenAndSeekStillMoveTheIndex) {
  CRecordingState state;
  CMemoryStore store(state);
  CTestWindow window;
  const SMemoryRecording recording = MakeRecording("A", 30);
  store.Add(recording);
  CPlaybackAgent agent(state, store, window);
  ASSERT_TRUE(agent.Start());
  agent.OpenRecording(CMemoryStore::PathOf("A"));
  agent.PostMessage(PM_SEEK_FRAME, 7);
  const uint64_t posted = agent.PostedMessages();
  ASSERT_TRUE(PollUntil([&] { return agent.HandledMessages() >= posted; }));
  EXPECT_EQ(state.m_ePlaybackState.load(), PlaybackState::Playing);
  EXPECT_EQ(state.m_iCurrentFrame.load(), 7);
  // The trackbar shows pictures: record 7's picture among the recording's pictures.
  const CPictureMap pictures = CPictureMap::Build(
      recording.records,
      IndexTimestampsCountPictures(state.m_sMediaType, 1, H264FramePeriod(state.m_iFrameRate.load())),
      H264FramePeriod(state.m_iFrameRate.load()));
  ASSERT_GT(pictures.PictureCount(), 1);
  EXPECT_EQ(agent.GetTrackbarPosition(), PictureTrackbarPosition(pictures.PictureOfRecord(7), pictures.PictureCount()));
}

}  // namespace
