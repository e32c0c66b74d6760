// Time to the first picture: from the open request to the first picture drawn in the video
// window, against the ffmpeg command decoding the first picture of the same recording.
//
//   bench_first_picture [FIXTURES] [RUNS]
//
// FIXTURES is a folder made by tests/fixtures/make_fixtures.py; without it the script is run
// into $TMPDIR/quillon-bench-playback/fixtures (it skips its work when that is up to date).
// Each run copies the recording's folder to a scratch folder first (opening writes beside
// the media), makes a fresh player from Lumetra.mpl of the program folder, hands it to a
// fresh playback agent over the recording store, and times PM_OPEN_RECORDING up to the
// first DrawPicture, as the program does it (sound through SDL's dummy driver). The peer is
// `ffmpeg -i FILE -frames:v 1 -f null -` on the same copy, process start included. Best of
// RUNS (default 7) each; prints both and the ratio ffmpeg / Quillon (goal: at least 1).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/playback/agent.h"
#include "bench/playback/bench_support.h"
#include "app/playback/loader.h"
#include "app/recording/mediafileset.h"
#include "foundation/textutil.h"
#include "platform/messagequeue.h"
#include "videowindow.h"

using namespace benchplayback;

namespace {

constexpr int32_t kWidth = 704;
constexpr int32_t kHeight = 576;

// One open through the agent; seconds to the first picture, or a negative value on failure.
double QuillonFirstPicture(const PlayerLibrary& library, const fs::path& media) {
  CRecordingState state;
  CFileSetRecording store(state);
  CQuietWindow window;
  CCountingWindow video(kWidth, kHeight);
  CPlaybackAgent agent(state, store, window);  // ends before the objects above go away

  // The player as the main window sets it up at its creation, before any open.
  IMediaStreamPlayer* player = library.CreatePlayer();
  if (player == nullptr) return -1;
  player->AddRef();
  player->SetLogger(nullptr);
  player->SetAudioDevice(0);
  player->SetFrameRate(25.0);
  player->SetSpeed(1.0);
  player->SetVisualLocation(&video, 0, 0, kWidth, kHeight);
  agent.SetPlayer(player);  // the agent takes over the program's reference
  player->Release();
  if (!agent.Start()) return -1;

  // The open request: PM_OPEN_RECORDING carrying the path.
  const Clock::time_point t0 = Clock::now();
  double seconds = -1;
  if (agent.OpenRecording(UTF8ToWide(media.string()))) {
    if (auto drawn = video.WaitForDraw(0, std::chrono::seconds(30))) {
      seconds = Seconds(t0, *drawn);
    }
  }
  agent.PostMessage(WM_QUIT, 0);
  if (!agent.Wait(60000)) {
    std::fprintf(stderr, "the playback agent did not end\n");
    std::exit(1);  // it still uses the objects of this frame
  }
  return seconds;
}

// `ffmpeg -i FILE -frames:v 1 -f null -`, process start included; negative on failure.
double FfmpegFirstPicture(const fs::path& media) {
  const Clock::time_point t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i",
           media.c_str(), "-frames:v", "1", "-f", "null", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return Seconds(t0, Clock::now());
}

struct SCase {
  const char* szFolder;
  const char* szWhat;
  bool bGoal;  // the figure the goal is about
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const fs::path work = fs::temp_directory_path() / "quillon-bench-playback";
  fs::path fixtures;
  if (argc > 1) {
    fixtures = argv[1];
  } else {
    fixtures = work / "fixtures";
    const std::string command = "python3 '" QUILLON_SOURCE_DIR "/tests/fixtures/make_fixtures.py' '" +
                                fixtures.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "could not make the fixtures: %s\n", command.c_str());
      return 1;
    }
  }

  PlayerLibraryList libraries;  // the program folder
  const PlayerLibrary* lumetra = FindLumetra(libraries);
  if (lumetra == nullptr) return 1;
  const PlayerLibrary& library = *lumetra;

  const SCase cases[] = {
      {"h264_mif1", "704x576 H.264, index present", true},
      {"h264_704", "704x576 H.264, index built at open", false},
  };
  std::printf("best of %d runs each, from the open request to the first picture drawn\n", runs);
  int failures = 0;
  for (const SCase& c : cases) {
    const fs::path fixture = fixtures / c.szFolder;
    if (FindMedia(fixture, ".h264").empty()) {
      std::fprintf(stderr, "no .h264 recording in %s\n", fixture.c_str());
      return 1;
    }
    double bestQuillon = -1, bestFfmpeg = -1;
    for (int run = 0; run < runs; ++run) {
      const fs::path media = FreshCopy(fixture, work / "scratch" / c.szFolder, ".h264");
      if (media.empty()) {
        std::fprintf(stderr, "could not copy %s\n", fixture.c_str());
        return 1;
      }
      const double q = QuillonFirstPicture(library, media);
      const double f = FfmpegFirstPicture(media);
      if (q < 0 || f < 0) {
        std::fprintf(stderr, "%s run %d: %s failed\n", c.szFolder, run + 1,
                     q < 0 ? "quillon (no picture)" : "ffmpeg");
        ++failures;
        continue;
      }
      if (bestQuillon < 0 || q < bestQuillon) bestQuillon = q;
      if (bestFfmpeg < 0 || f < bestFfmpeg) bestFfmpeg = f;
    }
    if (bestQuillon <= 0 || bestFfmpeg <= 0) continue;
    std::printf("%s (%s)\n", c.szWhat, c.szFolder);
    std::printf("  quillon open -> first picture  %8.1f ms\n", bestQuillon * 1000);
    std::printf("  ffmpeg -frames:v 1 -f null     %8.1f ms  ratio ffmpeg/quillon %.2f%s\n",
                bestFfmpeg * 1000, bestFfmpeg / bestQuillon,
                c.bGoal ? "  (goal: at least 1)" : "");
  }
  std::error_code ec;
  fs::remove_all(work / "scratch", ec);
  return failures == 0 ? 0 : 1;
}
