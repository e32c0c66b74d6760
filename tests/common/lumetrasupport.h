// What the agent tests with the real Lumetra.mpl share: a video window that counts the
// pictures drawn into it, and the recording store as the agent reaches it without the window
// (the end of a recording is counted, not followed; no FLV export).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/playback/agent.h"
#include "app/playback/filesetrecording.h"
#include "app/playback/loader.h"
#include "app/recording/mediafileset.h"
#include "videowindow.h"
#include "common/testplayer.h"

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

// Creates a Lumetra player from the list, set up as the window would (no logger, the default
// audio device, 25 frames a second, drawing into `video`), and hands it to the agent. False
// when the list has no Lumetra or it makes no player. bNavigation: the agent is told what
// the module's revision offers (holding, reporting and caching pictures), and `pListener`
// hears every decoded picture.
inline bool GiveLumetraPlayer(const PlayerLibraryList& libraries, IVideoWindow& video, CPlaybackAgent& agent,
                              bool bNavigation = false, IDecodedPictureListener* pListener = nullptr) {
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
  player->SetDecodedPictureListener(pListener);
  const int32_t revision = bNavigation ? libraries[index].GetInterfaceRevision() : kPlayerInterfaceBase;
  agent.SetPlayer(player, revision >= kPlayerInterfacePictureHold, revision >= kPlayerInterfacePictureReport,
                  revision >= kPlayerInterfacePictureCache);
  player->Release();
  return true;
}

// The agent with the recording store and the real plug-in, in a temporary folder of the test
// (`prefix` and the process id): the player is given and the agent started in SetUp, the
// agent ended and the folder removed in TearDown. TestBase is testing::Test or a
// testing::TestWithParam.
template <class TestBase> class CLumetraAgentFixture : public TestBase {
 protected:
  explicit CLumetraAgentFixture(const char* prefix)
      : m_dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {}
  void SetUp() override {
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    ASSERT_TRUE(GiveLumetraPlayer(m_libraries, m_video, m_agent, m_bNavigation, m_pListener))
        << "Lumetra.mpl in " << QUILLON_BINARY_DIR "/bin/";
    ASSERT_TRUE(m_agent.Start());
  }
  void TearDown() override {
    m_agent.PostMessage(WM_QUIT, 0);
    EXPECT_TRUE(m_agent.Wait(60000)) << "the agent ends";
    EXPECT_EQ(m_agent.GetExitCode(), 0u);
    std::filesystem::remove_all(m_dir);
  }
  // Copies the fixture folder `folder` into the test's folder; the copy's media file with
  // the extension `ext` (empty path: none).
  std::filesystem::path CopyFixtureMedia(const std::string& folder, const std::string& ext) {
    std::filesystem::copy(std::filesystem::path(QUILLON_FIXTURE_DIR) / folder, m_dir / folder,
                          std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / folder))
      if (entry.path().extension() == "." + ext) return entry.path();
    return {};
  }
  template <class F> static bool WaitUntil(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::filesystem::path m_dir;
  bool m_bNavigation = false;  // set by a subclass's constructor
  IDecodedPictureListener* m_pListener = nullptr;
  PlayerLibraryList m_libraries{u"" QUILLON_BINARY_DIR "/bin/"};
  CCountingWindow m_video;
  CRecordingState m_state;
  CFileSetRecording m_store{m_state};
  CTestWindow m_window;
  CPlaybackAgent m_agent{m_state, m_store, m_window};
};
