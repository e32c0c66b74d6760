// quillon-tool index MEDIA [--key KEY]: opens the recording's frame index as the player does
// (building the ".mif" when neither index exists) and prints its frame count and path.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "cli/command.h"
#include "foundation/textutil.h"

namespace {

int RunIndex(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool index MEDIA [--key KEY]\n"
        "Opens the frame index of the recording MEDIA as the player does: MEDIA's \".index\",\n"
        "else its \".mif\", else a \".mif\" built from the media (beside it, or in\n"
        "$XDG_CACHE_HOME/KOV/indexes/ when that folder is write-protected; fails when neither can\n"
        "be written). KEY is the key of a scrambled recording, as the key dialog takes it.\n"
        "Prints \"frames: N\" and \"index: PATH\",\n"
        "and \"damaged: WHAT\" for an index that is cut short or ends inside a record.\n"
        "Exit status: 0 done, 1 failed, 2 bad usage.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, {"--key"}, {}, parsed, error)) {
    std::fprintf(stderr, "index: %s (see --help)\n", error.c_str());
    return 2;
  }
  CRecordingState state;
  CMediaFileSet files(state);
  if (!cli::OpenCommandRecording("index", parsed, state, files)) return 1;
  // The player can play from an index kept in memory; this command exists to leave one on disk.
  if (files.IndexInMemory()) {
    std::fprintf(stderr, "index: the index can be written neither beside the recording nor in the cache folder\n");
    return 1;
  }
  std::printf("frames: %d\nindex: %s\n", state.m_iFrameCount.load(), WideToUTF8(state.m_wsIndexPath).c_str());
  if (!files.IndexDamage().empty())
    std::printf("damaged: %s (\"quillon-tool check\" lists the damage; delete the index to have it rebuilt)\n",
                WideToUTF8(files.IndexDamage()).c_str());
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("index", "open or build a recording's frame index", RunIndex);
