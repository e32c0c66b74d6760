/*
 * Implements XOR unscrambling by key position and stores the key text together with its UTF-8
 * bytes under a mutex.
 */
#include "app/recording/decryption.h"

#include "app/recording/recordingstate.h"
#include "foundation/textutil.h"

void UnscrambleBuffer(const std::string& sKey, int32_t& iPosition, uint8_t* pBytes, size_t length) {
  const size_t keyLength = sKey.size();
  if (keyLength == 0 || pBytes == nullptr) return;
  // A key change while a position was kept must not index past the new key.
  size_t position = (iPosition < 0) ? 0 : static_cast<size_t>(iPosition) % keyLength;
  const uint8_t* key = reinterpret_cast<const uint8_t*>(sKey.data());
  for (size_t i = 0; i < length; ++i) {
    pBytes[i] ^= key[position];
    if (++position == keyLength) position = 0;
  }
  // The position is written back for continuation, e.g. with a 4-byte key, start 3 and 2 bytes, it
  // ends at 1.
  iPosition = static_cast<int32_t>(position);
}

int32_t KeyPositionForOffset(uint64_t uiOffset, int32_t iKeyLength) {
  if (iKeyLength <= 0) return 0;
  return static_cast<int32_t>(uiOffset % static_cast<uint64_t>(iKeyLength));
}

void CDecryptionKey::SetDecryptionKey(const std::u16string& wsText) {
  // The conversion runs before locking, so the lock covers only the two assignments that keep text
  // and bytes in step.
  std::string bytes = WideToUTF8(wsText);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wsText = wsText;
  m_sBytes = std::move(bytes);
}
