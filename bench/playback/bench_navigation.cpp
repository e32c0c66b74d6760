// Navigation: back steps, exact seeks while paused and ×10 play, through the playback agent,
// the recording store and the real Lumetra.mpl into a video window that counts pictures,
// against mpv (its JSON IPC socket, --vo=null --ao=null) on the same pictures in the same run.
//
//   bench_navigation MEDIA [STEPS] [steps|play]
//
// MEDIA is the folder make_navigation_media.py writes (nav_h264/, nav_h264_bf/, nav_h264.mp4,
// nav_flv/).
// mpv gets the H.264 stream remuxed into MP4 (its pictures unchanged): a raw stream gives a
// player nothing to seek by. STEPS (default 50) is the number of back steps.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/playback/agent.h"
#include "app/playback/loader.h"
#include "bench/playback/bench_support.h"
#include "foundation/textutil.h"
#include "platform/messagequeue.h"
#include "videowindow.h"

using namespace benchplayback;

namespace {

constexpr int32_t kWidth = 960;
constexpr int32_t kHeight = 540;
constexpr double kFps = 25.0;

// Notes the input position of the picture decoded last.
class CLastPicture : public IDecodedPictureListener {
 public:
  void OnDecodedPicture(const SDecodedPicture& picture) override {
    if (m_llFirst.load() < 0) m_llFirst = picture.llInputPosition;
    m_llLast = picture.llInputPosition;
  }
  std::atomic<int64_t> m_llFirst{-1}, m_llLast{-1};
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Peak resident memory of a process in MB (VmHWM), and its reset (for this process).
double PeakMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The file position of each picture's coded data, in display order (with B-frames it is
// not the order of the packets).
std::vector<int64_t> PicturePositions(const fs::path& media) {
  std::vector<int64_t> positions;
  std::istringstream in(Run("ffprobe -v error -select_streams v -show_entries frame=pkt_pos -of csv=p=0 '" +
                            media.string() + "'"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) positions.push_back(std::atoll(line.c_str()));
  return positions;
}

// One player and agent over one recording, set up as the main window does.
struct SSession {
  CRecordingState state;
  CFileSetRecording store{state};
  CQuietWindow sink;
  CCountingWindow video{kWidth, kHeight};
  CLastPicture decoded;
  CPlaybackAgent agent{state, store, sink};

  // bListen: the bench hears every decoded picture (where the last one came from), at the
  // cost of a copy of each; only fast play needs it.
  bool Open(const PlayerLibrary& library, const fs::path& media, double speed, bool bListen) {
    IMediaStreamPlayer* player = library.CreatePlayer();
    if (player == nullptr) return false;
    player->AddRef();
    player->SetAudioDevice(0);
    player->SetFrameRate(kFps);
    player->SetSpeed(speed);
    if (bListen) player->SetDecodedPictureListener(&decoded);
    player->SetVisualLocation(&video, 0, 0, kWidth, kHeight);
    const int32_t revision = library.GetInterfaceRevision();
    agent.SetPlayer(player, revision >= kPlayerInterfacePictureHold, revision >= kPlayerInterfacePictureReport,
                    revision >= kPlayerInterfacePictureCache);
    player->Release();
    state.m_dSpeedFactor.store(speed);
    return agent.Start() && agent.OpenRecording(UTF8ToWide(media.string())) &&
           video.WaitForDraw(0, std::chrono::seconds(120)).has_value();
  }
  int32_t Shown() {
    const auto shown = agent.GetShownPicture();
    return shown ? shown->iPicture : -1;
  }
  // Posts a message and waits until picture `picture` is on screen; seconds from the post to
  // its drawing, negative when it does not come.
  double Navigate(uint32_t message, intptr_t lParam, int32_t picture) {
    const int before = video.Count();
    const Clock::time_point t0 = Clock::now();
    agent.PostMessage(message, lParam);
    if (!WaitUntil([&] { return video.Count() > before && Shown() == picture; }, std::chrono::seconds(60))) {
      std::fprintf(stderr, "quillon: picture %d not reached (on screen: %d, drawn %d)\n", picture, Shown(),
                   video.Count() - before);
      return -1;
    }
    return Seconds(t0, video.Time(before));
  }
  ~SSession() {
    agent.PostMessage(WM_QUIT, 0);
    if (!agent.Wait(60000)) {
      std::fprintf(stderr, "the playback agent did not end\n");
      std::_Exit(1);
    }
  }
};

// mpv driven through its JSON IPC socket.
class CMpv {
 public:
  bool Start(const fs::path& media, const fs::path& socketPath) {
    m_socketPath = socketPath;
    fs::remove(socketPath);
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
      const std::string ipc = "--input-ipc-server=" + socketPath.string();
      execlp("mpv", "mpv", "--no-config", "--really-quiet", "--pause", "--keep-open=yes", "--vo=null", "--ao=null",
             "--hr-seek=yes", ipc.c_str(), media.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!WaitUntil([&] { return Connect(); }, std::chrono::seconds(20))) return false;
    Send(R"({"command":["observe_property",1,"time-pos"]})");
    return WaitForTime(0.0, std::chrono::seconds(20)).has_value();
  }
  ~CMpv() {
    if (m_fd >= 0) {
      Send(R"({"command":["quit"]})");
      close(m_fd);
    }
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    std::error_code ec;
    fs::remove(m_socketPath, ec);
  }
  pid_t Pid() const { return m_pid; }
  // Sends a command and waits until the picture at `seconds` is the current one; seconds
  // from the send, negative when it does not come.
  double Navigate(const std::string& command, double seconds) {
    const Clock::time_point t0 = Clock::now();
    Send(command);
    const auto reached = WaitForTime(seconds, std::chrono::seconds(60));
    if (!reached) std::fprintf(stderr, "mpv: %s did not reach %.3f s\n", command.c_str(), seconds);
    return reached ? Seconds(t0, *reached) : -1;
  }

 private:
  bool Connect() {
    m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof address.sun_path - 1);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    close(m_fd);
    m_fd = -1;
    return false;
  }
  void Send(const std::string& json) {
    const std::string line = json + "\n";
    if (write(m_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::perror("mpv socket");
  }
  // Reads events until time-pos is `seconds` (within a millisecond) and mpv has settled
  // there (its "playback-restart": a command sent before it would be taken into the seek).
  std::optional<Clock::time_point> WaitForTime(double seconds, std::chrono::seconds limit) {
    static const std::string kKey = "\"name\":\"time-pos\",\"data\":";
    const Clock::time_point end = Clock::now() + limit;
    bool reached = false, settled = false;
    for (;;) {
      size_t newline;
      while ((newline = m_buffer.find('\n')) != std::string::npos) {
        const std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        if (line.find("\"event\":\"playback-restart\"") != std::string::npos) settled = true;
        const size_t at = line.find(kKey);
        if (line.find("property-change") != std::string::npos && at != std::string::npos)
          reached = std::fabs(std::atof(line.c_str() + at + kKey.size()) - seconds) < 0.001;
        if (reached && settled) return Clock::now();
      }
      if (Clock::now() > end) return {};
      pollfd readable{m_fd, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n <= 0) return {};
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  fs::path m_socketPath;
  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_buffer;
};

void PrintRatio(const char* what, double quillon, double mpv, const char* goal) {
  std::printf("  %-34s quillon %8.1f ms   mpv %8.1f ms   ratio %.3f  (goal: %s)\n", what, quillon * 1000, mpv * 1000,
              mpv > 0 ? quillon / mpv : 0.0, goal);
}

// 50 back steps from picture 100 (through the group 50..99), then exact seeks to 20 random
// pictures, while paused; the same on mpv.
bool StepsAndSeeks(const PlayerLibrary& library, const fs::path& media, const fs::path& mp4, int steps) {
  const int32_t from = 100;
  std::mt19937 random(20261213);
  std::vector<int32_t> targets;
  for (int i = 0; i < 20; ++i) targets.push_back(static_cast<int32_t>(random() % 1500));

  std::vector<double> quillonSteps, quillonSeeks;
  double quillonPeak = 0;
  {
    SSession session;
    if (!session.Open(library, media, 1.0, false)) return false;
    session.agent.PostMessage(PM_PAUSE, 0);
    if (!WaitUntil([&] { return session.state.m_ePlaybackState.load() == PlaybackState::Paused; },
                   std::chrono::seconds(10)))
      return false;
    if (session.Navigate(PM_SEEK_FRAME, session.agent.FirstRecordOfPicture(from), from) < 0) return false;
    ResetPeak();
    for (int i = 1; i <= steps; ++i) {
      const double s = session.Navigate(PM_STEP_FRAME, -1, from - i);
      if (s < 0) return false;
      quillonSteps.push_back(s);
    }
    quillonPeak = PeakMegabytes(getpid());
    for (int32_t target : targets) {
      const double s = session.Navigate(PM_SEEK_FRAME, session.agent.FirstRecordOfPicture(target), target);
      if (s < 0) return false;
      quillonSeeks.push_back(s);
    }
  }
  std::vector<double> mpvSteps, mpvSeeks;
  double mpvPeak = 0;
  {
    CMpv mpv;
    if (!mpv.Start(mp4, fs::temp_directory_path() / ("quillon-bench-mpv-" + std::to_string(getpid())))) {
      std::fprintf(stderr, "mpv did not start\n");
      return false;
    }
    char command[128];
    std::snprintf(command, sizeof command, R"({"command":["seek","%.3f","absolute+exact"]})", from / kFps);
    if (mpv.Navigate(command, from / kFps) < 0) return false;
    for (int i = 1; i <= steps; ++i) {
      const double s = mpv.Navigate(R"({"command":["frame-back-step"]})", (from - i) / kFps);
      if (s < 0) return false;
      mpvSteps.push_back(s);
    }
    mpvPeak = PeakMegabytes(mpv.Pid());
    for (int32_t target : targets) {
      std::snprintf(command, sizeof command, R"({"command":["seek","%.3f","absolute+exact"]})", target / kFps);
      const double s = mpv.Navigate(command, target / kFps);
      if (s < 0) return false;
      mpvSeeks.push_back(s);
    }
  }
  std::printf("1920x1080 H.264 at 25 fps, a key frame every 50 pictures, paused\n");
  char what[64];
  std::snprintf(what, sizeof what, "%d back steps, median", steps);
  PrintRatio(what, Median(quillonSteps), Median(mpvSteps), "at most 0.25");
  std::printf("  %-34s quillon %8.1f ms   mpv %8.1f ms\n", "  first step (one group decoded)", quillonSteps[0] * 1000,
              mpvSteps[0] * 1000);
  std::printf("  %-34s quillon %8.0f MB   mpv %8.0f MB\n", "  peak resident memory", quillonPeak, mpvPeak);
  PrintRatio("20 exact seeks, median", Median(quillonSeeks), Median(mpvSeeks), "at most 1");
  return true;
}

// ×10 from the start to the end of a 60 s recording.
bool FastPlay(const PlayerLibrary& library, const fs::path& media, const char* what) {
  const std::vector<int64_t> positions = PicturePositions(media);
  SSession session;
  if (!session.Open(library, media, 10.0, true)) return false;
  // The agent is Stopped once the player has played out what it holds.
  if (!WaitUntil([&] { return session.state.m_ePlaybackState.load() == PlaybackState::Stopped; },
                 std::chrono::seconds(120)))
    return false;
  const int shown = session.video.Count();
  const double wall = Seconds(session.video.Time(0), session.video.Time(shown - 1));
  const int32_t clock = session.Shown();
  // The last picture shown, by where its coded data starts: the input positions count from
  // the first picture's packet.
  const int64_t first = session.decoded.m_llFirst.load(), last = session.decoded.m_llLast.load();
  int32_t lastShown = -1;
  if (!positions.empty() && first >= 0 && last >= 0) {
    // The first picture decoded is the first key frame, which starts the file's pictures.
    const int64_t start = *std::min_element(positions.begin(), positions.end());
    const auto it = std::find(positions.begin(), positions.end(), start + (last - first));
    if (it != positions.end()) lastShown = static_cast<int32_t>(it - positions.begin());
  }
  const int total = static_cast<int>(positions.size());
  std::printf("x10 play of %s, %d pictures (%.1f s)\n", what, total, total / kFps);
  std::printf("  wall time first to last picture  %6.2f s   ratio to %.2f s: %.3f  (goal: at most 1.1)\n", wall,
              (total - 1) / kFps / 10, wall / ((total - 1) / kFps / 10));
  std::printf("  pictures shown %d, dropped %d\n", shown, total - shown);
  std::printf("  clock at the end: picture %d (%.2f s); last picture shown: %d; apart %d  (goal: at most 1)\n",
              clock + 1, clock / kFps, lastShown + 1, std::abs(clock - lastShown));
  return lastShown >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_navigation MEDIA [STEPS]\n");
    return 2;
  }
  const fs::path media = argv[1];
  const int steps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  PlayerLibraryList libraries;  // the program folder
  const PlayerLibrary* lumetra = FindLumetra(libraries);
  if (lumetra == nullptr) return 1;
  const PlayerLibrary& library = *lumetra;
  const fs::path scratch = fs::temp_directory_path() / ("quillon-bench-navigation-" + std::to_string(getpid()));
  const fs::path h264 = FreshCopy(media / "nav_h264", scratch / "nav_h264", ".h264");
  const fs::path bframes = FreshCopy(media / "nav_h264_bf", scratch / "nav_h264_bf", ".h264");
  const fs::path flv = FreshCopy(media / "nav_flv", scratch / "nav_flv", ".flv");
  if (h264.empty() || bframes.empty() || flv.empty() || !fs::exists(media / "nav_h264.mp4")) {
    std::fprintf(stderr, "the recordings of make_navigation_media.py are not in %s\n", media.c_str());
    return 1;
  }
  const std::string parts = argc > 3 ? argv[3] : "";
  bool ok = true;
  if (parts != "play") {
    ok = StepsAndSeeks(library, h264, media / "nav_h264.mp4", steps);
    if (!ok) std::fprintf(stderr, "steps and seeks failed\n");
  }
  if (parts != "steps") {
    ok = FastPlay(library, h264, "H.264 1920x1080") && ok;
    ok = FastPlay(library, bframes, "H.264 1920x1080 with two B-frames between references") && ok;
    ok = FastPlay(library, flv, "FLV 1920x1080 with AAC sound") && ok;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return ok ? 0 : 1;
}
