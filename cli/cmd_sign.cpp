// quillon-tool keygen and quillon-tool sign MEDIA --private HEX [--key KEY]: the signing side
// of the signature scheme, for test laboratories and for the fixtures.
#include <cstdio>
#include <string>
#include <vector>

#include "app/tools/signature.h"
#include "app/tools/signatureverification.h"
#include "app/tools/toolrecording.h"
#include "cli/command.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

namespace {

int RunKeygen(const std::vector<std::string>& args) {
  if (cli::HasFlag(args, "--help")) {
    std::printf(
        "usage: quillon-tool keygen\n"
        "Prints a new key pair: \"private: HEX\" (keep it secret; give it to sign --private)\n"
        "and \"public: HEX64\" (the verification key, e.g. for -DQUILLON_SIGNATURE_KEY=).\n");
    return 0;
  }
  SKeyPair keys;
  if (!GenerateKeyPair(keys)) {
    std::fprintf(stderr, "keygen: the random source failed\n");
    return 1;
  }
  std::printf("private: %s\npublic: %s\n", keys.privateKey.c_str(), keys.publicKey.c_str());
  return 0;
}

int RunSign(const std::vector<std::string>& args) {
  if (cli::HasFlag(args, "--help")) {
    std::printf(
        "usage: quillon-tool sign MEDIA --private HEX [--key KEY]\n"
        "Digests MEDIA (unscrambled with --key) and writes the signature \"r:s\" to the media\n"
        "path without its extension plus \".sig\", replacing an existing one.\n");
    return 0;
  }
  const std::string media = cli::FirstPositional(args);
  std::string privateKey, keyText;
  if (media.empty() || !cli::FindOption(args, "--private", &privateKey)) {
    std::fprintf(stderr, "sign: a media file and --private HEX are needed (see --help)\n");
    return 2;
  }
  cli::FindOption(args, "--key", &keyText);

  CToolRecording recording;
  std::u16string wsError;
  if (!recording.Open(UTF8ToWide(media), UTF8ToWide(keyText), false, wsError)) {
    std::fprintf(stderr, "sign: %s\n", WideToUTF8(wsError).c_str());
    return 1;
  }
  CFileAccess file;
  if (!file.Open(recording.State().m_wsFullPath, efomRead, true)) {
    std::fprintf(stderr, "sign: cannot open %s\n", media.c_str());
    return 1;
  }
  CSha1Context context;
  DigestMediaFile(file, recording.EffectiveKey(), context);
  file.Close();
  std::string signature;
  if (!SignDigest(privateKey, context, signature)) {
    std::fprintf(stderr, "sign: the private key is not usable (a number from 1 to n - 1 is needed)\n");
    return 1;
  }
  const std::u16string wsSignaturePath = recording.State().m_wsBasePath + u".sig";
  CFileAccess out;
  if (!out.Open(wsSignaturePath, efomCreateAlways, false) ||
      out.Write(signature.data(), uint32_t(signature.size())) != signature.size()) {
    std::fprintf(stderr, "sign: cannot write %s\n", WideToUTF8(wsSignaturePath).c_str());
    return 1;
  }
  std::printf("%s", signature.c_str());
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("keygen", "make a signing key pair", RunKeygen);
QUILLON_TOOL_COMMAND("sign", "write the signature file of a media file", RunSign);
