// quillon-tool check-export OUT [--key KEY] [--source MEDIA]: checks an exported file against
// the manifest written beside it, and the source range against it when the source is at hand.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/tools/manifest.h"
#include "cli/command.h"
#include "cli/picturefeed.h"
#include "foundation/textutil.h"

namespace {

// An FLV made from a whole H.264 recording must hold exactly the recording's pictures: both
// are decoded through the player module and their pictures' MD5s compared in order; pictures
// that cannot be decoded count as a difference.
void ComparePictures(SExportCheck& check, const std::string& out, const std::string& keyText, bool keyGiven) {
  CRecordingState state;
  CMediaFileSet files(state);
  const std::string source = WideToUTF8(check.wsSourcePath);
  std::string error = OpenRecordingForTool(state, files, source, keyText, keyGiven);
  CPictureMd5List sourcePictures, outputPictures;
  if (error.empty()) error = DecodeRecordingPictures(files, sourcePictures);
  if (error.empty()) error = DecodeFilePictures(UTF8ToWide(out), "flv", outputPictures);
  check.bPicturesChecked = true;
  if (!error.empty()) {
    check.sPictures = "not compared: " + error;
    return;
  }
  const std::vector<std::string>& a = sourcePictures.Md5s();
  const std::vector<std::string>& b = outputPictures.Md5s();
  size_t same = 0;
  while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
  check.bPicturesMatch = same == a.size() && same == b.size() && !a.empty();
  check.sPictures = std::to_string(a.size()) + " in the source, " + std::to_string(b.size()) + " in the output: " +
                    (check.bPicturesMatch ? std::string("the same, picture for picture")
                                          : "DIFFER from picture " + std::to_string(same + 1) + " on");
}

int RunCheckExport(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool check-export OUT [--key KEY] [--source MEDIA]\n"
        "Reads OUT.manifest.json and checks OUT against it (size, SHA-256, and which blocks\n"
        "differ); when the source media is at hand (the manifest's path, or --source) its range\n"
        "is compared with OUT and the first difference is named. For an FLV made from an H.264\n"
        "recording the pictures of both are decoded through the player module and compared\n"
        "picture for picture (their MD5s). --key unscrambles a scrambled source. Exits 0 when\n"
        "the export checks out, 1 when it does not.\n");
    return 0;
  }
  SToolArgumentSpec spec;
  spec.valueOptions = {"--key", "--source"};
  spec.sPositionalName = "OUT";
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, spec, parsed, error)) return cli::UsageError("check-export", error);
  const std::string out = parsed.sMedia, keyText = parsed.Value("--key"), source = parsed.Value("--source");
  SExportCheck check = CheckExport(UTF8ToWide(out), UTF8ToWide(keyText), UTF8ToWide(source));
  if (check.bSourceChecked && check.sLayout == kLayoutFlvFromH264)
    ComparePictures(check, out, keyText, parsed.Has("--key"));
  std::fputs(FormatExportCheck(check, out).c_str(), stdout);
  return check.Passed() ? 0 : 1;
}

}  // namespace

QUILLON_TOOL_COMMAND("check-export", "check an exported file against its provenance manifest", RunCheckExport);
