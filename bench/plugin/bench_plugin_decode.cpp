// Decoding and drawing speed of Lumetra.mpl against the ffmpeg command on the same stream.
//
//   bench_plugin_decode [FILE.h264] [LOOPS]
//
// The plug-in plays the stream unpaced (frame rate 0, no time stamps) into a 960x540 video
// window that takes the pictures and drops them; ffmpeg decodes the same stream (looped the
// same number of times) and scales it bicubic to 960x540 BGR24 into the null muxer. Both
// use FFmpeg's default number of decoding threads. Prints frames per second of both, their
// ratio, and the peak resident memory of both processes.
#include "mediaplayer.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class CCountingWindow : public IVideoWindow {
 public:
  bool GetClientSize(int32_t* w, int32_t* h) override {
    *w = 960;
    *h = 540;
    return true;
  }
  bool DrawPicture(const SBitmapInfoHeader*, const void*) override {
    ++m_iCount;
    return true;
  }
  void Invalidate() override {}
  std::atomic<int> m_iCount{0};
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs ffmpeg on the file; returns its wall time, and its peak memory in KiB.
double RunFfmpeg(const std::string& path, long* plPeakKiB) {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("ffmpeg", "ffmpeg", "-v", "error", "-f", "h264", "-i", path.c_str(), "-vf", "scale=960:540:flags=bicubic",
           "-pix_fmt", "bgr24", "-f", "null", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  *plPeakKiB = usage.ru_maxrss;
  return Seconds(t0);
}

int CountFrames(const std::string& path) {
  std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                        "-of csv=p=0 -f h264 '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  int frames = 0;
  if (pipe) {
    if (std::fscanf(pipe, "%d", &frames) != 1) frames = 0;
    pclose(pipe);
  }
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(QUILLON_BINARY_DIR) + "/fixtures/h264_720/10_00_00_1002_1.h264";
  const int loops = argc > 2 ? std::atoi(argv[2]) : 10;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int framesPerLoop = CountFrames(path);
  if (data.empty() || framesPerLoop <= 0 || loops <= 0) {
    std::fprintf(stderr, "cannot read %s (make the fixtures first: ctest -R fixtures_make)\n", path.c_str());
    return 2;
  }
  const int frames = framesPerLoop * loops;
  // Both sides get the same bytes: the stream repeated LOOPS times in one file.
  const std::string looped = "/tmp/bench_plugin_decode_" + std::to_string(getpid()) + ".h264";
  {
    std::ofstream out(looped, std::ios::binary);
    for (int loop = 0; loop < loops; ++loop) out.write(reinterpret_cast<const char*>(data.data()), data.size());
  }

  const std::string module = std::string(QUILLON_BINARY_DIR) + "/bin/Lumetra.mpl";
  void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto create = h ? reinterpret_cast<PFN_CreateMediaStreamPlayer>(dlsym(h, "CreateMediaStreamPlayer")) : nullptr;
  if (!create) {
    std::fprintf(stderr, "cannot load %s\n", module.c_str());
    return 2;
  }
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  CCountingWindow window;
  IMediaStreamPlayer* player = create();
  player->AddRef();
  player->SetInput(nullptr, "h264");
  player->SetFrameRate(0.0);
  player->SetVisualLocation(&window, 0, 0, 960, 540);
  const auto t0 = std::chrono::steady_clock::now();
  player->Start();
  for (int loop = 0; loop < loops; ++loop)
    for (size_t offset = 0; offset < data.size();) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(32768, data.size() - offset));
      if (player->Write(data.data() + offset, n, 0))
        offset += static_cast<size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  player->EndOfStream();
  while (window.m_iCount < frames && Seconds(t0) < 600) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double pluginSeconds = Seconds(t0);
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  player->Stop();
  player->Release();

  long ffmpegPeak = 0;
  const double ffmpegSeconds = RunFfmpeg(looped, &ffmpegPeak);
  std::remove(looped.c_str());

  const double pluginFps = window.m_iCount / pluginSeconds, ffmpegFps = frames / ffmpegSeconds;
  std::printf("stream: %s, %d frames (%d x %d loops), into 960x540\n", path.c_str(), frames, framesPerLoop, loops);
  std::printf("Lumetra.mpl: %d pictures in %.2f s = %.1f fps, peak RSS %ld KiB (before playing %ld KiB)\n",
              window.m_iCount.load(), pluginSeconds, pluginFps, after.ru_maxrss, before.ru_maxrss);
  std::printf("ffmpeg:      %d frames in %.2f s = %.1f fps, peak RSS %ld KiB\n", frames, ffmpegSeconds, ffmpegFps,
              ffmpegPeak);
  std::printf("speed ratio (Lumetra / ffmpeg): %.2f\n", pluginFps / ffmpegFps);
  std::printf("display buffers: %d KiB\n", (((960 * 24 + 31) / 32) * 4 * (540 + 16)) / 1024);
  return window.m_iCount == frames ? 0 : 1;
}
