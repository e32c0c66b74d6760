// quillon-tool verify MEDIA [--key KEY] [--sig-key HEX64]: checks the media file against
// its signature file, as Misc / Verify Signature does; with several files, --dir or --json
// it prints the integrity report of cli/verify_json.h.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/crypto/signature.h"
#include "app/tools/signatureverification.h"
#include "app/tools/toolrecording.h"
#include "cli/command.h"
#include "cli/verify_json.h"
#include "foundation/textutil.h"

namespace {

// Either hands over to the integrity report or verifies one media file. The single-file path
// returns 0 only when the signature is accepted.
int RunVerify(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool verify MEDIA [--key KEY] [--sig-key HEX64]\n"
        "       quillon-tool verify [MEDIA...] [--dir FOLDER] [--jobs N] [--json] [--key KEY]\n"
        "                           [--sig-key HEX64]\n"
        "Checks MEDIA against its signature file (the media path without its extension, plus\n"
        "\".sig\"). --key is the decryption key of a scrambled recording; --sig-key replaces the\n"
        "verification key built into the program for this run. Prints \"Signature Accepted (OK)\"\n"
        "and exits 0, or prints the verdict or the failure and exits 1.\n"
        "\n"
        "Several recordings at once give an integrity report, one entry per media file with its\n"
        "verdict and both digests:\n"
        "  --dir FOLDER  every recording (.h264, .flv, .aac) in FOLDER, besides any MEDIA named\n"
        "  --jobs N      check N recordings at a time (1 to 1024; default: one per processor)\n"
        "  --json        the report as one JSON object instead of text lines\n"
        "The report exits 0 when every recording was accepted, 1 otherwise.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  // Several files, --dir or --json switch to the report, which returns its own exit status.
  if (!cli::ParseVerifyArguments(args, parsed, error)) return cli::UsageError("verify", error);
  if (cli::WantsIntegrityReport(parsed)) return cli::RunIntegrityReport(parsed);
  const std::string media = parsed.sMedia;
  // Without --sig-key, the built-in verification key is used.
  const std::string keyText = parsed.Value("--key"), sigKey = parsed.Value("--sig-key", BuiltInSignatureKey());

  CToolRecording recording;
  std::u16string wsError;
  if (!recording.Open(UTF8ToWide(media), UTF8ToWide(keyText), false, wsError)) {
    std::fprintf(stderr, "%s\n", WideToUTF8(wsError).c_str());
    return 1;
  }
  // The signature file is found from the base path, while the digest is taken over the full media
  // path, unscrambled with the recording's effective key.
  const SSignatureVerification result = VerifyMediaSignature(
      recording.State().m_wsBasePath, recording.State().m_wsFullPath, recording.EffectiveKey(), sigKey);
  // The verdict message goes to stdout even for a rejection, so only the exit status tells the
  // outcome.
  std::printf("%s\n", WideToUTF8(result.wsMessage).c_str());
  return result.eVerdict == esvAccepted ? 0 : 1;
}

}  // namespace

QUILLON_TOOL_COMMAND("verify", "check a media file against its signature file", RunVerify);
