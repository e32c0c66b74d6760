// Nyberg-Rueppel signatures on the signature curve with SHA-1 digests.
//
// A signature file holds "r:s" in hexadecimal. The digest value d is formed from the SHA-1
// state words; the signer picks a fresh random k, R = k G, r = (d + x(R)) mod n and
// s = (k - a r) mod n for the private key a. The verifier recomputes Q = s G + r P for the
// public key P = a G and accepts when r - x(Q) mod n gives back d.
#pragma once

#include <string>
#include <string_view>

#include "app/crypto/ellipticcurve.h"
#include "app/crypto/longnumber.h"
#include "app/crypto/sha1context.h"

// The verification key built into this program: 64 hexadecimal digits.
const char* BuiltInSignatureKey();

// Hexadecimal number from text: "0"-"9", "a"-"z" and "A"-"Z" give 0-35 (values above 15
// are added as they are), characters with code 32 or less are skipped, anything else ends
// the number. Returns false when the number outgrows the working size of long numbers.
bool ParseHexNumber(std::string_view text, SLongNumber& number);

// The digest value d: count 9, words H0 low, H0 high, ..., H4 low. Runs Result first.
// The count is normalised, so that a digest whose H4 low half is zero stays comparable.
SLongNumber DigestNumber(CSha1Context& context);

// Verifies signatureText ("r:s") of the message digested in context against the public key
// text (64 hex digits).
bool VerifySignature(std::string_view keyText, std::string_view signatureText, CSha1Context& context);

// Random number in [1, n - 1] from the operating system's random source; false when the
// source fails.
bool RandomScalar(SLongNumber& k);

struct SKeyPair {
  std::string privateKey;  // hexadecimal a
  std::string publicKey;   // 64 hexadecimal digits of the packed point a G
};
bool GenerateKeyPair(SKeyPair& keys);
// The public key text of a private key; false when the text is not a number in [1, n - 1].
bool PublicKeyFor(std::string_view privateKeyText, std::string& publicKey);

// Signs the message digested in context; the text is "R:S\r\n" in upper-case hex digits.
// False when the private key is not a number in [1, n - 1] or the random source fails.
bool SignDigest(std::string_view privateKeyText, CSha1Context& context, std::string& signatureText);
