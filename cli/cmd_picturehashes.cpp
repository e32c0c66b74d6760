// quillon-tool picture-hashes MEDIA [--key K] [--json]: decodes a recording through the
// player module, fed with the recording store's records as the player is (without pacing),
// and prints a fingerprint of every decoded picture in display order.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"

#include "app/playback/loader.h"
#include "app/recording/commandline.h"
#include "app/tools/json.h"
#include "cli/picturefeed.h"
#include "app/crypto/sha256.h"
#include "foundation/textutil.h"

namespace {

// One decoded picture's size, pixel format and digests. sSha256 stays empty unless SHA-256 was
// requested.
struct SPictureLine {
  int32_t iWidth = 0, iHeight = 0;
  std::string sPixelFormat;
  std::string sMd5, sSha256;
};

// Hashes every picture as the player decodes it (on the player thread).
class CHashingListener : public IDecodedPictureListener {
 public:
  explicit CHashingListener(bool bSha256) : m_bSha256(bSha256) {}
  // Called once per decoded picture, and appends lines in the order the pictures arrive, which is
  // the display order. Lines() should be read only after DecodeRecordingPictures has returned. The
  // MD5 is always computed; the SHA-256 of the picture buffer is computed only when asked for.
  void OnDecodedPicture(const SDecodedPicture& picture) override {
    SPictureLine line;
    line.iWidth = picture.iWidth;
    line.iHeight = picture.iHeight;
    // A picture without a pixel format name gets an empty string instead of a null pointer.
    line.sPixelFormat = picture.szPixelFormat ? picture.szPixelFormat : "";
    line.sMd5 = PictureMd5Hex(picture);
    if (m_bSha256) {
      CSha256Context sha;
      sha.Input(picture.pData, static_cast<size_t>(picture.iDataSize));
      line.sSha256 = HexText(sha.Result());
    }
    m_vLines.push_back(std::move(line));
  }
  const std::vector<SPictureLine>& Lines() const { return m_vLines; }

 private:
  bool m_bSha256;
  std::vector<SPictureLine> m_vLines;
};

int RunPictureHashes(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool picture-hashes MEDIA [--key KEY] [--json]\n"
        "Decodes the recording MEDIA through the player module (Lumetra.mpl beside the program),\n"
        "fed with the recording's frames as the player is but without waiting, and prints one\n"
        "line per decoded picture in display order: \"PICTURE CLOCK MD5\" with the picture\n"
        "number (the first is 1), its clock time (\"YYYY/MM/DD hh:mm:ss.mmm\", or \"-\" when the\n"
        "recording's starting time is not known) and the MD5 of the decoded picture before any\n"
        "scaling or colour conversion: its planes in order, rows without padding (what\n"
        "\"ffmpeg -f framemd5\" hashes). --json prints one object with the pictures, each with\n"
        "its size, pixel format, MD5 and SHA-256. --key unscrambles a scrambled recording.\n"
        "Exit status: 0 done, 1 failed, 2 bad usage.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, {"--key"}, {"--json"}, parsed, error)) {
    std::fprintf(stderr, "picture-hashes: %s (see --help)\n", error.c_str());
    return 2;
  }
  const bool json = parsed.flags.count("--json") != 0;

  CRecordingState state;
  CMediaFileSet files(state);
  if (!cli::OpenCommandRecording("picture-hashes", parsed, state, files)) return 1;
  // The clock is read from the index before decoding; an unreadable index fails the command before
  // any decoding work is done.
  const SPictureClock clock = ReadPictureClock(files);
  if (!clock.bRead) {
    std::fprintf(stderr, "picture-hashes: cannot read the frame index of %s\n", parsed.sMedia.c_str());
    return 1;
  }

  // SHA-256 is requested only for JSON, because only the JSON output prints it.
  CHashingListener listener(json);
  // An empty string means decoding succeeded; any other text is the failure to report.
  error = DecodeRecordingPictures(files, listener);
  if (!error.empty()) {
    std::fprintf(stderr, "picture-hashes: %s\n", error.c_str());
    return 1;
  }

  const std::vector<SPictureLine>& lines = listener.Lines();
  if (json) {
    std::printf("{\"media\": %s, \"pictures\": [", JsonString(parsed.sMedia).c_str());
    for (size_t i = 0; i < lines.size(); ++i) {
      const SPictureLine& line = lines[i];
      // ClockText takes the zero-based position, while the printed picture number starts at 1. An
      // empty clock text becomes null in JSON and "-" in the text lines.
      const std::string time = clock.ClockText(static_cast<int32_t>(i));
      // Each entry is preceded by a comma, except the first, and by a newline, so the array lists
      // one picture per line.
      std::printf("%s\n  {\"picture\": %zu, \"clock\": %s, \"width\": %d, \"height\": %d, \"pixel_format\": %s, "
                  "\"md5\": \"%s\", \"sha256\": \"%s\"}",
                  i ? "," : "", i + 1, time.empty() ? "null" : JsonString(time).c_str(), line.iWidth, line.iHeight,
                  JsonString(line.sPixelFormat).c_str(), line.sMd5.c_str(), line.sSha256.c_str());
    }
    std::printf("\n]}\n");
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string time = clock.ClockText(static_cast<int32_t>(i));
      std::printf("%zu %s %s\n", i + 1, time.empty() ? "-" : time.c_str(), lines[i].sMd5.c_str());
    }
  }
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("picture-hashes", "fingerprint every decoded picture of a recording", RunPictureHashes);
