// quillon-tool verify MEDIA [--key KEY] [--sig-key HEX64]: checks the media file against
// its signature file, as Misc / Verify Signature does.
#include <cstdio>
#include <string>
#include <vector>

#include "app/tools/signature.h"
#include "app/tools/signatureverification.h"
#include "app/tools/toolrecording.h"
#include "cli/command.h"
#include "cli/verify_json.h"
#include "foundation/textutil.h"

namespace {

int RunVerify(const std::vector<std::string>& args) {
  if (cli::HasFlag(args, "--help")) {
    std::printf(
        "usage: quillon-tool verify MEDIA [--key KEY] [--sig-key HEX64]\n"
        "Checks MEDIA against its signature file (the media path without its extension, plus\n"
        "\".sig\"). --key is the decryption key of a scrambled recording; --sig-key replaces the\n"
        "verification key built into the program for this run. Prints \"Signature Accepted (OK)\"\n"
        "and exits 0, or prints the verdict or the failure and exits 1.\n");
    return 0;
  }
  if (cli::WantsIntegrityReport(args)) return cli::RunIntegrityReport(args);
  const std::string media = cli::FirstPositional(args);
  if (media.empty()) {
    std::fprintf(stderr, "verify: no media file given (see --help)\n");
    return 2;
  }
  std::string keyText, sigKey = BuiltInSignatureKey();
  cli::FindOption(args, "--key", &keyText);
  cli::FindOption(args, "--sig-key", &sigKey);

  CToolRecording recording;
  std::u16string wsError;
  if (!recording.Open(UTF8ToWide(media), UTF8ToWide(keyText), false, wsError)) {
    std::fprintf(stderr, "%s\n", WideToUTF8(wsError).c_str());
    return 1;
  }
  const SSignatureVerification result = VerifyMediaSignature(
      recording.State().m_wsBasePath, recording.State().m_wsFullPath, recording.EffectiveKey(), sigKey);
  std::printf("%s\n", WideToUTF8(result.wsMessage).c_str());
  return result.eVerdict == esvAccepted ? 0 : 1;
}

}  // namespace

QUILLON_TOOL_COMMAND("verify", "check a media file against its signature file", RunVerify);
