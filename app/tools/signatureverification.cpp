/*
 * Checks a media file against its detached signature. It reads at most kMaxSignatureFileSize bytes
 * of the base path plus ".sig", then hashes the whole media file into a SHA-1 context through
 * DigestMediaFile, unscrambling from key position 0. The signature text, the context and the given
 * key text then go to VerifySignature. Any failure before the check becomes an esvFailed result
 * with a message, and a cancel during hashing gives esvCancelled. VerifyRecordingSignature
 * supplies the open recording's paths, its effective key and the built-in key.
 */
#include "app/tools/signatureverification.h"

#include <vector>

#include "app/recording/decryption.h"
#include "app/recording/progress.h"
#include "app/recording/recordingstate.h"
#include "app/crypto/signature.h"
#include "foundation/fileaccess.h"
#include "foundation/stagevars.h"

namespace {

// Messages that name a path are formatted into a buffer of 100 characters, terminator
// included, so longer texts are cut.
std::u16string MessageWithPath(std::u16string_view before, const std::u16string& wsPath) {
  std::u16string text(before);
  text += u'"';
  text += wsPath;
  text += u'"';
  // 99 characters plus the terminator fill the 100-character buffer, so long paths lose their
  // closing quote and tail.
  if (text.size() > 99) text.resize(99);
  return text;
}

SSignatureVerification Failed(std::u16string wsMessage) { return {esvFailed, std::move(wsMessage)}; }

// Reads are made in blocks of this size; the digest does not depend on it.
constexpr uint32_t kDigestChunk = 256 * 1024;

}  // namespace

bool DigestMediaFile(CFileAccess& file, const std::string& sKey, CSha1Context& context, SProgress* pProgress) {
  std::vector<uint8_t> buffer(kDigestChunk);
  // Starts at key position 0, so the file must be read from its beginning for the digest to match
  // a scrambled recording.
  int32_t iKeyPosition = 0;
  for (;;) {
    if (ProgressCancelled(pProgress)) return false;
    const uint32_t got = file.Read(buffer.data(), kDigestChunk);
    if (got == 0) break;
    UnscrambleBuffer(sKey, iKeyPosition, buffer.data(), got);
    context.Input(buffer.data(), got);
    ProgressAdd(pProgress, got);
    // A block shorter than kDigestChunk is taken as the end of the file, so no further read is
    // made.
    if (got < kDigestChunk) break;
  }
  return true;
}

SSignatureVerification VerifyMediaSignature(const std::u16string& wsBasePath, const std::u16string& wsMediaPath,
                                            const std::string& sKey, std::string_view keyText, SProgress* pProgress) {
  CExVarsFrame frame("SV::VMS");
  if (wsBasePath.empty()) return Failed(u"No media file to verify");

  const std::u16string wsSignaturePath = wsBasePath + u".sig";
  if (!FileExists(wsSignaturePath)) return Failed(MessageWithPath(u"Missing signature file ", wsSignaturePath));

  // The size is checked by path before opening; the read below clamps again in case the file
  // changed in between.
  if (GetFileSizeByPath(wsSignaturePath) > kMaxSignatureFileSize) return Failed(u"Signature file size too big");

  std::string signatureText;
  {
    CFileAccess signatureFile;
    if (!signatureFile.Open(wsSignaturePath, efomRead, true))
      return Failed(MessageWithPath(u"Failed to open file ", wsSignaturePath));
    // Read what was checked above; a file that grew since then is cut at the limit.
    uint64_t size = signatureFile.GetSize();
    if (size > kMaxSignatureFileSize) size = kMaxSignatureFileSize;
    signatureText.resize(size_t(size));
    // An empty signature file skips the read, and the empty text still goes on to VerifySignature.
    if (size && signatureFile.Read(signatureText.data(), uint32_t(size)) != size)
      return Failed(MessageWithPath(u"Failed to read file ", wsSignaturePath));
  }

  CFileAccess media;
  if (!media.Open(wsMediaPath, efomRead, true)) return Failed(MessageWithPath(u"Failed to open file ", wsMediaPath));
  CSha1Context context;
  // The media's size becomes the progress total for the digest.
  ProgressExpect(pProgress, int64_t(media.GetSize()));
  if (!DigestMediaFile(media, sKey, context, pProgress)) return {esvCancelled, kSignatureCancelledMessage};
  media.Close();

  if (VerifySignature(keyText, signatureText, context)) return {esvAccepted, u"Signature Accepted (OK)"};
  return {esvRejected, u"Signature Rejected (BAD)"};
}

SSignatureVerification VerifyRecordingSignature(const CRecordingState& state, SProgress* pProgress) {
  const std::string sKey = state.ScramblingInEffect() ? state.m_key.GetBytes() : std::string();
  return VerifyMediaSignature(state.m_wsBasePath, state.m_wsFullPath, sKey, BuiltInSignatureKey(), pProgress);
}
