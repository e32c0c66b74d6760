// Checking a recording's media file against its detached signature B + ".sig": the work of
// the Verify Signature command without its message box. The command shows the returned
// message with the caption kSignatureVerificationCaption.
#pragma once

#include <string>
#include <string_view>

#include "app/tools/sha1context.h"

class CFileAccess;
class CRecordingState;

inline constexpr char16_t kSignatureVerificationCaption[] = u"Signature Verification";

enum ESignatureVerdict {
  esvAccepted = 0,  // "Signature Accepted (OK)"
  esvRejected = 1,  // "Signature Rejected (BAD)"
  esvFailed = 2,    // the check could not be made; the message says why
};

struct SSignatureVerification {
  ESignatureVerdict eVerdict = esvFailed;
  std::u16string wsMessage;
};

// The largest signature file that is read (bytes).
constexpr uint64_t kMaxSignatureFileSize = 1000;

// Feeds the whole file from its current position to the context, unscrambling from key
// position 0 with sKey (empty: the stored bytes). Stops at the first short or failed read.
void DigestMediaFile(CFileAccess& file, const std::string& sKey, CSha1Context& context);

// The check of the media file wsMediaPath against wsBasePath + ".sig" with the public key
// text (64 hexadecimal digits). sKey holds the key bytes when scrambling is in effect, else
// it is empty.
SSignatureVerification VerifyMediaSignature(const std::u16string& wsBasePath, const std::u16string& wsMediaPath,
                                            const std::string& sKey, std::string_view keyText);

// The same for the open recording and the key built into the program.
SSignatureVerification VerifyRecordingSignature(const CRecordingState& state);
