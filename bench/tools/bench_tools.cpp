// bench_tools [MEGABYTES] [FOLDER]: builds an H.264 stream of about MEGABYTES (default 500)
// from an ffmpeg test pattern, then times, best of three runs each, from the page cache:
//   verifying its signature            against  sha1sum FILE
//   exporting it to FLV                against  ffmpeg -f h264 -i FILE -c copy OUT.flv
//   extracting it as one whole section against  cp FILE OUT
// and prints each ratio peer time / Quillon time (above 1: Quillon is faster).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/tools/flvexport.h"
#include "app/tools/mp4export.h"
#include "app/tools/sectionextraction.h"
#include "app/crypto/signature.h"
#include "app/tools/signatureverification.h"
#include "app/tools/toolrecording.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

namespace fs = std::filesystem;

namespace {

double BestOf3(const std::function<bool()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "bench_tools: a run failed\n");
      std::exit(1);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

void Report(const char* what, const char* peer, double ours, double theirs, double sizeMB, const char* goal) {
  std::printf("%-28s quillon %6.3f s (%6.0f MB/s)  %-34s %6.3f s  ratio %.2f  (goal: %s)\n", what, ours,
              sizeMB / ours, peer, theirs, theirs / ours, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 500;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "quillon-bench-tools";
  fs::create_directories(folder);
  const std::string unit = (folder / "unit.h264").string();
  const std::string media = (folder / "10_00_00_2001_1.h264").string();

  // A 20 s 720p test pattern, repeated until the stream has the size asked for.
  if (!fs::exists(unit) &&
      !Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 -c:v libx264 "
             "-preset ultrafast -g 25 -b:v 8M '" + unit + "'"))
    return 1;
  {
    std::ifstream in(unit, std::ios::binary);
    const std::string piece((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(media, std::ios::binary | std::ios::trunc);
    uint64_t written = 0;
    while (written < uint64_t(megabytes) << 20) {
      out.write(piece.data(), std::streamsize(piece.size()));
      written += piece.size();
    }
  }
  for (const char* stale : {".mif", ".header", ".sig"}) fs::remove(folder / (std::string("10_00_00_2001_1") + stale));
  const double sizeMB = double(fs::file_size(media)) / (1 << 20);
  std::printf("stream: %s, %.0f MB\n", media.c_str(), sizeMB);

  // Sign it with the demo key, then open it as the player does (builds its index).
  std::ifstream keyFile(std::string(QUILLON_SOURCE_DIR) + "/tests/tools/keys/demo-private-key.txt");
  std::string privateKey;
  keyFile >> privateKey;
  {
    CFileAccess file;
    file.Open(UTF8ToWide(media), efomRead, true);
    CSha1Context context;
    DigestMediaFile(file, "", context);
    std::string signature;
    std::string publicKey;
    if (!SignDigest(privateKey, context, signature) || !PublicKeyFor(privateKey, publicKey)) return 1;
    std::ofstream((folder / "10_00_00_2001_1.sig").string(), std::ios::binary) << signature;
  }
  std::string publicKey;
  PublicKeyFor(privateKey, publicKey);
  CToolRecording recording;
  std::u16string error;
  if (!recording.Open(UTF8ToWide(media), u"", true, error)) {
    std::fprintf(stderr, "bench_tools: %s\n", WideToUTF8(error).c_str());
    return 1;
  }
  const std::string quoted = "'" + media + "'";
  const std::string flvOut = (folder / "out.flv").string(), ffOut = (folder / "ff.flv").string();
  const std::string cutOut = (folder / "cut.h264").string(), cpOut = (folder / "cp.h264").string();

  const double verify = BestOf3([&] {
    return VerifyMediaSignature(recording.State().m_wsBasePath, recording.State().m_wsFullPath, "", publicKey)
               .eVerdict == esvAccepted;
  });
  const double sha1sum = BestOf3([&] { return Shell("sha1sum " + quoted + " >/dev/null"); });
  Report("signature verification", "sha1sum", verify, sha1sum, sizeMB, "at least 0.8");

  const double flv = BestOf3([&] { return ExportFlv(recording.State(), UTF8ToWide(flvOut)); });
  const double ffmpeg = BestOf3(
      [&] { return Shell("ffmpeg -nostdin -v error -y -f h264 -i " + quoted + " -c copy '" + ffOut + "'"); });
  Report("FLV export", "ffmpeg -c copy", flv, ffmpeg, sizeMB, "above 1");

  // The MP4 export digests the source for its metadata, walks it twice and remuxes; the
  // peer only remuxes. Goal: faster, or within 1.2 times when the MP4 writer is the bound.
  const std::string mp4Out = (folder / "out.mp4").string(), ffMp4Out = (folder / "ff.mp4").string();
  SMp4ExportRequest request;
  std::string requestError;
  if (!Mp4ExportRequestFor(recording.State(), request, requestError)) {
    std::fprintf(stderr, "bench_tools: %s\n", requestError.c_str());
    return 1;
  }
  const double mp4 =
      BestOf3([&] { return ExportMp4File(request, UTF8ToWide(mp4Out)).eOutcome == ewoDone; });
  const double ffmpegMp4 = BestOf3([&] {
    return Shell("ffmpeg -nostdin -v error -y -f h264 -r 25 -i " + quoted + " -c copy -movflags +faststart '" +
                 ffMp4Out + "'");
  });
  Report("MP4 export", "ffmpeg -c copy +faststart", mp4, ffmpegMp4, sizeMB, "above 1, or 0.83 when the muxer bounds");

  const SSectionSource source = SectionSourceOf(recording.State(), recording.StreamHeader());
  const double extract = BestOf3(
      [&] { return ExtractSection(source, 0, source.iFrameCount - 1, UTF8ToWide(cutOut)).bSucceeded; });
  const double cp = BestOf3([&] { return Shell("cp " + quoted + " '" + cpOut + "'"); });
  Report("section extraction", "cp", extract, cp, sizeMB, "at least 0.8");

  for (const std::string& f : {flvOut, ffOut, mp4Out, ffMp4Out, cutOut, cpOut}) fs::remove(f);
  return 0;
}
