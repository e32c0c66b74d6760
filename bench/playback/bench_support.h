// Pieces the playback benchmarks share: a window side that ignores the agent's messages, and
// fresh copies of recordings (opening writes the index beside the media, and the source
// folders must stay as they are). The recording store as the agent reaches it is
// app/playback/filesetrecording.h.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>
#include <filesystem>
#include <string>

#include "app/playback/agent.h"
#include "app/playback/filesetrecording.h"
#include "app/playback/loader.h"
#include "app/recording/mediafileset.h"
#include "videowindow.h"

namespace benchplayback {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A video window of a fixed client size; what it does with the pictures is the subclass's.
class CFixedSizeWindow : public IVideoWindow {
 public:
  CFixedSizeWindow(int32_t iWidth, int32_t iHeight) : m_iWidth(iWidth), m_iHeight(iHeight) {}
  bool GetClientSize(int32_t* piWidth, int32_t* piHeight) override {
    *piWidth = m_iWidth;
    *piHeight = m_iHeight;
    return true;
  }
  void Invalidate() override {}

 private:
  const int32_t m_iWidth, m_iHeight;
};

// A video window that counts the pictures drawn and notes when each came.
class CCountingWindow : public CFixedSizeWindow {
 public:
  using CFixedSizeWindow::CFixedSizeWindow;
  bool DrawPicture(const SBitmapInfoHeader* pHeader, const void* pBits) override {
    if (pHeader == nullptr || pBits == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_draws.push_back(Clock::now());
    m_changed.notify_all();
    return true;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_draws.size());
  }
  // The time of draw number `index` (from 0), once it has come within `limit`.
  std::optional<Clock::time_point> WaitForDraw(int index, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return static_cast<int>(m_draws.size()) > index; })) return {};
    return m_draws[static_cast<size_t>(index)];
  }
  Clock::time_point Time(int index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_draws[static_cast<size_t>(index)];
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Clock::time_point> m_draws;
};

// The main window's side of the agent's messages: nothing to show here.
class CQuietWindow : public IWindowMessageSink {
 public:
  void Post(uint32_t, uintptr_t, intptr_t) override {}
};

// Lumetra.mpl in the program folder (it is built beside the benchmarks), with sound going
// nowhere: what is measured must not depend on a sound card. Null, said on stderr, when
// the plug-in is not there.
inline const PlayerLibrary* FindLumetra(const PlayerLibraryList& libraries) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const int32_t index = libraries.FindByName(kLumetraLibraryName);
  if (index < 0) {
    std::fprintf(stderr, "Lumetra.mpl not found in the program folder\n");
    return nullptr;
  }
  return &libraries[index];
}

inline double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The first file in `folder` with extension `ext` (".h264"), or an empty path.
inline fs::path FindMedia(const fs::path& folder, const std::string& ext) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ext) return entry.path();
  }
  return {};
}

// Copies the folder to `scratch` (replacing what was there); returns the copy's media of
// extension `ext`, or an empty path.
inline fs::path FreshCopy(const fs::path& folder, const fs::path& scratch, const std::string& ext) {
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch.parent_path(), ec);
  fs::copy(folder, scratch, fs::copy_options::recursive, ec);
  if (ec) return {};
  return FindMedia(scratch, ext);
}

}  // namespace benchplayback
