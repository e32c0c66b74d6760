// Unscrambling of media files. A capture device may scramble a media file with a key the
// user knows: the byte stored at file offset p is the plain byte XOR key[p mod L], L being
// the number of key bytes (the UTF-8 form of the key text). The same operation unscrambles,
// so any byte range can be unscrambled on its own once its file offset is known.
//
// Index, header, description and signature files are never scrambled, and every file the
// player writes holds plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// XORs `length` bytes with the key, starting at key byte `position` and wrapping to 0 at the
// key's end; `position` is left where the next byte would continue. An empty key (scrambling
// not in effect) leaves the bytes and the position alone.
void UnscrambleBuffer(const std::string& sKey, int32_t& iPosition, uint8_t* pBytes, size_t length);

// The key byte that applies to file offset `offset`: offset mod key length (0 for no key).
int32_t KeyPositionForOffset(uint64_t uiOffset, int32_t iKeyLength);
