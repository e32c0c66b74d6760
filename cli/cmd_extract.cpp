// quillon-tool extract MEDIA --start N --end N -o OUT [--key KEY]: writes the frames from
// the start mark up to (not including) the end mark to OUT, as Section / Export does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/tools/manifest.h"
#include "app/tools/sectionextraction.h"
#include "app/tools/toolrecording.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace {

// Parses a whole decimal number with strtoll and refuses empty text, any trailing character ("12x"
// stops at 'x') and values outside int32_t. Leading blanks and a sign are taken, so " -3" gives
// -3; whether the number fits the recording is left to CheckSectionMarks.
bool ParseMark(const std::string& text, int32_t& value) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

// Checks the arguments, opens the recording, validates and aligns the marks, extracts the section
// and then writes its manifest. Each failure prints one line to stderr and returns 1; a successful
// run prints the result message and returns 0.
int RunExtract(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool extract MEDIA --start N --end N -o OUT [--key KEY]\n"
        "Writes frames N (start) up to the end mark, not including it, of MEDIA to OUT in\n"
        "plain form, preceded by the recording's stream header. The end mark may equal the\n"
        "frame count. A mark that lies inside a picture (a slice after the first, the\n"
        "parameter sets of a picture) moves to the picture's first record, and a line says so.\n"
        "The output is written under a temporary name and appears only when whole.\n"
        "Prints \"Section Extraction Complete\" and exits 0, or the failure and 1.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, {"--start", "--end", "-o", "--key"}, {}, parsed, error))
    return cli::UsageError("extract", error);
  int32_t start = 0, end = 0;
  // These three options are required; a missing one is a usage error before either mark is parsed.
  for (const char* option : {"--start", "--end", "-o"})
    if (!parsed.Has(option)) return cli::UsageError("extract", "MEDIA, --start N, --end N and -o OUT are needed");
  if (!ParseMark(parsed.Value("--start"), start)) return cli::UsageError("extract", "--start needs a frame number");
  if (!ParseMark(parsed.Value("--end"), end)) return cli::UsageError("extract", "--end needs a frame number");
  const std::string media = parsed.sMedia, out = parsed.Value("-o"), keyText = parsed.Value("--key");

  CToolRecording recording;
  std::u16string wsError;
  // An open failure is reported in the error text that Open fills in, converted to UTF-8.
  if (!recording.Open(UTF8ToWide(media), UTF8ToWide(keyText), true, wsError)) {
    std::fprintf(stderr, "%s\n", WideToUTF8(wsError).c_str());
    return 1;
  }
  const SSectionSource source = SectionSourceOf(recording.State(), recording.StreamHeader());
  // The marks are checked before alignment so that it only sees marks within the frame count. They
  // are checked again on the moved values, because moving a mark to its picture's first record can
  // change whether the pair is still acceptable.
  std::u16string problem = CheckSectionMarks(start, end, source.iFrameCount);
  if (problem.empty()) {
    // A mark inside a picture moves to the picture's start; the output says so.
    const std::u16string note = AlignSectionMarksToPictures(source, recording.State().m_iFrameRate.load(), start, end);
    // The alignment note goes to stdout, ahead of the result message.
    if (!note.empty()) std::printf("%s\n", WideToUTF8(note).c_str());
    problem = CheckSectionMarks(start, end, source.iFrameCount);
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", WideToUTF8(problem).c_str());
    return 1;
  }
  // The manifest is written only after a successful extraction. If it fails, the run returns 1
  // with the output file already written, and the success message is not printed.
  const SSectionResult result = ExtractSection(source, start, end, UTF8ToWide(out));
  std::string manifestError;
  if (result.bSucceeded &&
      !WriteSectionManifest(recording.State(), source, start, end, UTF8ToWide(out), "quillon-tool", manifestError)) {
    std::fprintf(stderr, "extract: no provenance manifest: %s\n", manifestError.c_str());
    return 1;
  }
  // The result message goes to stdout on success and to stderr on failure, so scripts can tell the
  // two apart by stream as well as by exit status.
  std::fprintf(result.bSucceeded ? stdout : stderr, "%s\n", WideToUTF8(result.wsMessage).c_str());
  return result.bSucceeded ? 0 : 1;
}

}  // namespace

QUILLON_TOOL_COMMAND("extract", "write a section of a recording to a new media file", RunExtract);
