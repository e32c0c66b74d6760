// bench_integrity [RECORDINGS] [MEGABYTES_EACH] [FOLDER]: makes RECORDINGS (default 20)
// signed H.264 recordings of about MEGABYTES_EACH (default 16) from an ffmpeg test pattern,
// then times, best of five runs each taking turns, from the page cache, the integrity report
// of the whole folder (size, SHA-1, SHA-256, signature, description and index of every
// recording):
//   on 2 threads                       against  the same on 1 thread (one after another)
// and prints the ratio parallel time / serial time (goal: at most 0.6 on 2 cores). As a
// reference it also times sha1sum + sha256sum over the same files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "app/tools/integrity.h"
#include "app/crypto/signature.h"
#include "app/tools/signatureverification.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

namespace fs = std::filesystem;

namespace {

// One timed run: wall-clock seconds and the processor seconds this process used (user +
// system, all threads); their quotient says how many cores the run really had.
struct STimed {
  double wall = 1e30;
  double cpu = 0;
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

STimed TimeOnce(const std::function<bool()>& run) {
  const double cpuStart = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (!run()) {
    std::fprintf(stderr, "bench_integrity: a run failed\n");
    std::exit(1);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), ProcessCpuSeconds() - cpuStart};
}

double BestOf3(const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) best = std::min(best, TimeOnce(run).wall);
  return best;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20;
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 16;
  const fs::path folder = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "quillon-bench-integrity";
  if (count < 1 || megabytes < 1) return 2;
  fs::create_directories(folder);
  const std::string unit = (folder / "unit.bin").string();
  if (!fs::exists(unit) &&
      !Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -t 10 -c:v libx264 "
             "-preset ultrafast -g 25 -b:v 8M -f h264 '" + unit + "'"))
    return 1;
  std::string piece;
  {
    std::ifstream in(unit, std::ios::binary);
    piece.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ifstream keyFile(std::string(QUILLON_SOURCE_DIR) + "/tests/tools/keys/demo-private-key.txt");
  std::string privateKey, publicKey;
  keyFile >> privateKey;
  if (!PublicKeyFor(privateKey, publicKey)) return 1;

  // The recordings: media (the stream repeated, each file a little different), description,
  // signature.
  std::vector<std::u16string> paths;
  std::string quoted;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof(name), "10_%02d_00_3001_1", i % 60);
    const std::string base = (folder / name).string();
    const std::string media = base + ".h264";
    if (!fs::exists(media) || fs::file_size(media) < (uint64_t(megabytes) << 20)) {
      std::ofstream out(media, std::ios::binary | std::ios::trunc);
      uint64_t written = 0;
      while (written < uint64_t(megabytes) << 20) {
        out.write(piece.data(), std::streamsize(piece.size()));
        written += piece.size();
      }
      out << name;  // a different tail for each file
      out.close();
      std::ofstream(base + ".mfd", std::ios::binary)
          << "<?xml version=\"1.0\"?><kov:MediaFileDescription xmlns:kov=\"urn:quillon:kov\">"
             "<kov:DeviceID>3001</kov:DeviceID><kov:StartingTime>2026/03/15 10:00:00</kov:StartingTime>"
             "<kov:MediaFileType>Video File</kov:MediaFileType></kov:MediaFileDescription>";
      CFileAccess file;
      file.Open(UTF8ToWide(media), efomRead, true);
      CSha1Context context;
      DigestMediaFile(file, "", context);
      std::string signature;
      if (!SignDigest(privateKey, context, signature)) return 1;
      std::ofstream(base + ".sig", std::ios::binary) << signature;
    }
    paths.push_back(UTF8ToWide(media));
    quoted += " '" + media + "'";
  }
  const double totalMB = double(count) * double(fs::file_size(WideToUTF8(paths[0]))) / (1 << 20);
  std::printf("%d recordings, %.0f MB in all, %u processor cores\n", count, totalMB,
              std::thread::hardware_concurrency());

  auto verifyAll = [&](unsigned threads) {
    return [&, threads] {
      for (const SIntegrityRecord& r : CheckRecordingsIntegrity(paths, u"", publicKey, threads))
        if (!r.Accepted()) return false;
      return true;
    };
  };
  verifyAll(1)();  // into the page cache
  // The two runs take turns, best of five each, so that a burst of other work on the machine
  // hits both alike instead of one of them.
  STimed serial, parallel;
  for (int i = 0; i < 5; ++i) {
    const STimed one = TimeOnce(verifyAll(1));
    if (one.wall < serial.wall) serial = one;
    const STimed two = TimeOnce(verifyAll(2));
    if (two.wall < parallel.wall) parallel = two;
  }
  const double sums = BestOf3([&] { return Shell("sha1sum" + quoted + " >/dev/null && sha256sum" + quoted + " >/dev/null"); });
  std::printf("integrity report, one after another  %7.3f s (%6.0f MB/s, %.2f cores busy)\n", serial.wall,
              totalMB / serial.wall, serial.cpu / serial.wall);
  std::printf("integrity report, 2 threads          %7.3f s (%6.0f MB/s, %.2f cores busy)\n", parallel.wall,
              totalMB / parallel.wall, parallel.cpu / parallel.wall);
  std::printf("sha1sum + sha256sum (reference)      %7.3f s\n", sums);
  std::printf("ratio 2 threads / one after another: %.2f  (goal: at most 0.6)\n", parallel.wall / serial.wall);
  // The ratio tells only on an otherwise idle machine: other runnable processes (and the
  // kernel's per-session scheduling groups) take the second core away.
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  if (load > 1.0)
    std::printf("note: load average %.1f on %u cores: other processes compete for the cores; run it on an idle "
                "machine\n",
                load, std::thread::hardware_concurrency());
  return 0;
}
