// Checking a recording's media file against its detached signature B + ".sig": the work of
// the Verify Signature command without its message box. The command shows the returned
// message with the caption kSignatureVerificationCaption.
#pragma once

#include <string>
#include <string_view>

#include "app/crypto/sha1context.h"

class CFileAccess;
class CRecordingState;
struct SProgress;

inline constexpr char16_t kSignatureVerificationCaption[] = u"Signature Verification";
inline constexpr char16_t kSignatureCancelledMessage[] = u"Signature verification cancelled.";

enum ESignatureVerdict {
  esvAccepted = 0,  // "Signature Accepted (OK)"
  esvRejected = 1,  // "Signature Rejected (BAD)"
  esvFailed = 2,    // the check could not be made; the message says why
  esvCancelled = 3,  // stopped through the progress: kSignatureCancelledMessage
};

struct SSignatureVerification {
  ESignatureVerdict eVerdict = esvFailed;
  std::u16string wsMessage;
};

// The largest signature file that is read (bytes).
constexpr uint64_t kMaxSignatureFileSize = 1000;

// Feeds the whole file from its current position to the context, unscrambling from key
// position 0 with sKey (empty: the stored bytes). Stops at the first short or failed read.
// False when cancelled through pProgress (looked at before every block; the bytes read are
// added to it).
bool DigestMediaFile(CFileAccess& file, const std::string& sKey, CSha1Context& context,
                     SProgress* pProgress = nullptr);

// The check of the media file wsMediaPath against wsBasePath + ".sig" with the public key
// text (64 hexadecimal digits). sKey holds the key bytes when scrambling is in effect, else
// it is empty. pProgress (may be null) follows the digest of the media file (total: its
// size unless already set) and can cancel it (verdict esvCancelled).
SSignatureVerification VerifyMediaSignature(const std::u16string& wsBasePath, const std::u16string& wsMediaPath,
                                            const std::string& sKey, std::string_view keyText,
                                            SProgress* pProgress = nullptr);

// The same for the open recording and the key built into the program.
SSignatureVerification VerifyRecordingSignature(const CRecordingState& state, SProgress* pProgress = nullptr);
