// quillon-tool keygen and quillon-tool sign MEDIA --private HEX [--key KEY]: the signing side
// of the signature scheme, for test laboratories and for the fixtures.
#include <cstdio>
#include <string>
#include <vector>

#include "app/recording/commandline.h"
#include "app/crypto/signature.h"
#include "app/tools/signatureverification.h"
#include "app/tools/toolrecording.h"
#include "cli/command.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

namespace {

// The private key: a number below the order n of the base point (61 hexadecimal digits);
// keygen prints it without leading zeros, a key padded to 64 digits is taken as well.
constexpr size_t kMaxPrivateKeyDigits = 64;

int RunKeygen(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool keygen\n"
        "Prints a new key pair: \"private: HEX\" (keep it secret; give it to sign --private)\n"
        "and \"public: HEX64\" (the verification key, e.g. for -DQUILLON_SIGNATURE_KEY=).\n");
    return 0;
  }
  SToolArgumentSpec spec;
  spec.uiMinPositional = spec.uiMaxPositional = 0;
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, spec, parsed, error)) return cli::UsageError("keygen", error);
  SKeyPair keys;
  if (!GenerateKeyPair(keys)) {
    std::fprintf(stderr, "keygen: the random source failed\n");
    return 1;
  }
  std::printf("private: %s\npublic: %s\n", keys.privateKey.c_str(), keys.publicKey.c_str());
  return 0;
}

int RunSign(const std::vector<std::string>& args) {
  if (cli::WantsHelp(args)) {
    std::printf(
        "usage: quillon-tool sign MEDIA --private HEX [--key KEY]\n"
        "Digests MEDIA (unscrambled with --key) and writes the signature \"r:s\" to the media\n"
        "path without its extension plus \".sig\", replacing an existing one.\n");
    return 0;
  }
  SToolArguments parsed;
  std::string error;
  if (!ParseToolArguments(args, {"--private", "--key"}, {}, parsed, error)) return cli::UsageError("sign", error);
  if (!parsed.Has("--private")) return cli::UsageError("sign", "--private HEX is needed");
  const std::string media = parsed.sMedia, privateKey = parsed.Value("--private"), keyText = parsed.Value("--key");
  // A mistyped private key is refused before anything is read or written: a signature made
  // with it would replace a good one.
  std::string publicKey;
  if (!CheckHexKeyArgument("--private", privateKey, 1, kMaxPrivateKeyDigits, error))
    return cli::UsageError("sign", error);
  if (!PublicKeyFor(privateKey, publicKey))
    return cli::UsageError("sign", "--private is not a usable private key (a number from 1 to n - 1 is needed)");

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
    std::fprintf(stderr, "sign: the random source failed\n");
    return 1;
  }
  // An existing signature is replaced only by a whole new one.
  const std::u16string wsSignaturePath = recording.State().m_wsBasePath + u".sig";
  if (!ReplaceFileContent(wsSignaturePath, signature.data(), uint32_t(signature.size()))) {
    std::fprintf(stderr, "sign: cannot write %s\n", WideToUTF8(wsSignaturePath).c_str());
    return 1;
  }
  std::printf("%s", signature.c_str());
  return 0;
}

}  // namespace

QUILLON_TOOL_COMMAND("keygen", "make a signing key pair", RunKeygen);
QUILLON_TOOL_COMMAND("sign", "write the signature file of a media file", RunSign);
