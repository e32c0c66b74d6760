// Whether a key unscrambles a recording. The scrambling itself has no check value, so a
// mistyped key yields wrong bytes; an index or stream header built from them would be
// saved beside the evidence and reused with the right key later. Before anything is built
// from a scrambled recording, the first bytes after unscrambling must look like the media
// type the recording claims.
#pragma once

#include "foundation/fileaccess.h"

#include <cstddef>
#include <cstdint>
#include <string>

// How many bytes from the start of the media file the check looks at.
inline constexpr size_t kKeyCheckBytes = 1024 * 1024;

// What the tools and the window say when the check fails.
inline constexpr char16_t kKeyDoesNotUnscrambleMessage[] = u"the key does not unscramble this recording";

// The plain bytes pData[0..n) from the start of a media file look like sMediaType:
// - "h264": a unit behind a four-byte start code that is a parameter set or a slice; a
//   sequence parameter set that parses (or, without any parameter set, many valid units);
//   (nearly) every unit behind a start code has a valid unit header and every parameter set
//   parses to its trailing bits with its values in range;
// - "flv": the 13-byte file header (signature, version 1, no reserved flag bits, data
//   offset 9, first previous-tag size 0) and the first tags chained by their sizes;
// - "aac": the first ADTS frames chained from offset 0 (sync word, layer 0, a known sampling
//   rate, a frame length of at least the header) with the same fixed header.
// A wrong key byte recurs every key length, so it soon spoils one of these structures.
// Other media types are not judged (true).
bool LooksLikeMediaType(const std::string& sMediaType, const uint8_t* pData, size_t n);

// Reads the first kKeyCheckBytes of `media` (its position is moved), unscrambles them with
// sKey from key position 0 and judges them with LooksLikeMediaType. An unreadable file
// fails the check.
bool KeyUnscramblesMedia(CFileAccess& media, const std::string& sMediaType, const std::string& sKey);
