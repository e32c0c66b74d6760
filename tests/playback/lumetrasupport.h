// What the agent tests with the real Lumetra.mpl share: a video window that counts the
// pictures drawn into it, and the recording store as the agent reaches it without the window
// (the end of a recording is counted, not followed; no FLV export).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/playback/agent.h"
#include "app/playback/loader.h"
#include "app/recording/mediafileset.h"
#include "platform/videowindow.h"

class CCountingWindow : public IVideoWindow {
 public:
  bool GetClientSize(int32_t* piWidth, int32_t* piHeight) override {
    *piWidth = 704;
    *piHeight = 576;
    return true;
  }
  bool DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) override {
    if (pHeader != nullptr && pBits != nullptr) ++m_iPictures;
    return true;
  }
  void Invalidate() override {}
  std::atomic<int> m_iPictures{0};
};

class CStoreRecording : public IPlaybackRecording {
 public:
  explicit CStoreRecording(CRecordingState& state) : m_files(state) {}
  bool OpenRecording(IMediaStreamPlayer* player) override { return m_files.OpenRecording(player); }
  bool SetPositionByFrameIndex(int32_t frame) override { return m_files.SetPositionByFrameIndex(frame); }
  bool ReadIndexRecord(SIndexRecord& record) override { return m_files.ReadIndexRecord(record); }
  bool ReadNextIndexRecord() override { return m_files.ReadNextIndexRecord(); }
  bool ReadFrame(uint64_t offset, uint32_t size, IMediaStreamTarget* target) override {
    return m_files.ReadFrame(offset, size, target);
  }
  void FindNextRecording() override { ++m_findNext; }  // the end was reached and drained
  std::string StreamHeader() const override { return m_files.GetStreamHeader(); }
  bool ExportFlv(const std::u16string&) override {
    ++m_exports;
    return false;
  }

  CMediaFileSet m_files;
  std::atomic<int> m_findNext{0}, m_exports{0};
};

// Creates a Lumetra player from the list, set up as the window would (no logger, the default
// audio device, 25 frames a second, drawing into `video`), and hands it to the agent. False
// when the list has no Lumetra or it makes no player.
inline bool GiveLumetraPlayer(const PlayerLibraryList& libraries, IVideoWindow& video, CPlaybackAgent& agent) {
  const int32_t index = libraries.FindByName(kLumetraLibraryName);
  if (index < 0) return false;
  IMediaStreamPlayer* player = libraries[index].CreatePlayer();
  if (player == nullptr) return false;
  player->AddRef();
  player->SetLogger(nullptr);
  player->SetAudioDevice(0);
  player->SetFrameRate(25.0);
  player->SetSpeed(1.0);
  player->SetVisualLocation(&video, 0, 0, 704, 576);
  agent.SetPlayer(player);
  player->Release();
  return true;
}
