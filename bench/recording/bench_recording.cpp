// bench_recording [MEGABYTES] [FOLDER]: makes an H.264 elementary stream of about MEGABYTES
// (default 1024) from an ffmpeg test pattern, reads it once to bring it into the page cache,
// then times, best of three runs each:
//   building its ".mif" (BuildH264FrameIndex, whose time stamps count pictures)
//                                                against  cat FILE > /dev/null
//                                                and      ffmpeg -f h264 -i FILE -c copy -f null -
// and prints each ratio peer time / Quillon time. Goals: at least 0.33 against cat (a third
// of the speed of a plain read), above 1 against ffmpeg (which also finds every frame).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/recording/indexbuilders.h"
#include "app/recording/summary.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

namespace fs = std::filesystem;

namespace {

double BestOf3(const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "bench_recording: a run failed\n");
      std::exit(1);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Copies an Annex B stream with every three-byte start code made a four-byte one.
bool WriteWithFourByteStartCodes(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  std::string data;
  char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof(block), in)) > 0;) data.append(block, n);
  std::fclose(in);
  std::string out;
  out.reserve(data.size() + data.size() / 100);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i + 2 < data.size() && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (i == 0 || data[i - 1] != 0))
      out += '\0';
    out += data[i];
  }
  std::FILE* f = std::fopen(to.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "quillon-bench-recording";
  fs::create_directories(folder);
  const std::string unit = (folder / "camera-unit.h264").string();
  const std::string media = (folder / "10_00_00_3002_1.h264").string();
  const std::string index = (folder / "10_00_00_3002_1.mif").string();

  // A 20 s 720p test pattern at a camera-like bit rate, as a camera writes it (two slices per
  // picture, parameter sets before every key picture, every unit behind 00 00 00 01),
  // repeated until the stream is as large as asked.
  if (!fs::exists(unit)) {
    const std::string x264 = unit + ".x264";
    if (!Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 -c:v libx264 "
               "-preset ultrafast -g 50 -bf 0 -b:v 4M -slices 2 -x264-params repeat-headers=1 -f h264 '" + x264 + "'")) {
      std::fprintf(stderr, "bench_recording: ffmpeg could not make the stream\n");
      return 1;
    }
    if (!WriteWithFourByteStartCodes(x264, unit)) return 1;
    fs::remove(x264);
  }
  const uintmax_t want = static_cast<uintmax_t>(megabytes) * 1024 * 1024;
  if (!fs::exists(media) || fs::file_size(media) < want) {
    fs::remove(media);
    const uintmax_t unitSize = fs::file_size(unit);
    for (uintmax_t size = 0; size < want; size += unitSize)
      if (!Shell("cat '" + unit + "' >> '" + media + "'")) return 1;
  }
  const double sizeMB = static_cast<double>(fs::file_size(media)) / (1024.0 * 1024.0);
  Shell("cat '" + media + "' > /dev/null");  // into the page cache

  int32_t frames = 0;
  uint64_t lengthUs = 0;
  const double ours = BestOf3([&] {
    CFileAccess file;
    if (!file.Open(UTF8ToWide(media), efomRead, true)) return false;
    if (!BuildH264FrameIndex(file, UTF8ToWide(index), 25, "")) return false;
    frames = static_cast<int32_t>((fs::file_size(index) - 4) / 21);
    return ReadIndexLength(UTF8ToWide(index), lengthUs);
  });
  const double cat = BestOf3([&] { return Shell("cat '" + media + "' > /dev/null"); });
  const double ffmpeg =
      BestOf3([&] { return Shell("ffmpeg -nostdin -v error -f h264 -i '" + media + "' -c copy -f null - > /dev/null"); });

  std::printf("H.264 stream: %.0f MB, %d index records, %llu pictures (time stamps counting pictures)\n", sizeMB,
              frames, static_cast<unsigned long long>(lengthUs / 40000));
  std::printf("%-30s %7.3f s (%6.0f MB/s)\n", "quillon BuildH264FrameIndex", ours, sizeMB / ours);
  std::printf("%-30s %7.3f s (%6.0f MB/s)  ratio cat/quillon    %.2f  (goal: at least 0.33)\n", "cat > /dev/null", cat,
              sizeMB / cat, cat / ours);
  std::printf("%-30s %7.3f s (%6.0f MB/s)  ratio ffmpeg/quillon %.2f  (goal: above 1)\n", "ffmpeg -c copy -f null", ffmpeg,
              sizeMB / ffmpeg, ffmpeg / ours);
  fs::remove(index);
  return 0;
}
