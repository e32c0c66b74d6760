/*
 * Implements connections over a file and over memory. CFileConnection reads either a borrowed
 * CFileAccess given by AttachFile or one it opens and owns through OpenFile. It keeps its own byte
 * position, which Read uses to choose the key byte, so scrambled bytes are unscrambled by their
 * file offset. Reconnect reopens only an owned file, using the saved path, mode and sharing.
 * CMemoryConnection reads a copied block from a cursor until the block runs out.
 */
#include "app/recording/connection.h"

#include "app/recording/decryption.h"

#include <algorithm>
#include <climits>
#include <cstring>

// Disconnect closes the file only when the connection owns it.
CFileConnection::~CFileConnection() { Disconnect(); }

void CFileConnection::AttachFile(CFileAccess* pFile) {
  m_ownedFile.Close();
  m_bOwned = false;
  m_pFile = pFile;
  // The position is taken from the borrowed file so that key offsets line up with where that file
  // already stands.
  m_uiPosition = (pFile && pFile->IsOpen()) ? static_cast<uint64_t>(pFile->GetPosition()) : 0;
}

bool CFileConnection::OpenFile(const std::u16string& wsPath, EFileOpenMode eMode, bool bShare) {
  // Path, mode and sharing are saved before the open attempt, so Reconnect can retry after a
  // failed open; on failure m_pFile stays null.
  m_pFile = nullptr;
  m_bOwned = false;
  m_wsPath = wsPath;
  m_eMode = eMode;
  m_bShare = bShare;
  m_uiPosition = 0;
  if (!m_ownedFile.Open(wsPath, eMode, bShare)) return false;
  m_bOwned = true;
  m_pFile = &m_ownedFile;
  return true;
}

void CFileConnection::Disconnect() {
  if (m_bOwned) m_ownedFile.Close();
  m_bOwned = false;
  m_pFile = nullptr;
}

int32_t CFileConnection::Write(const void* pData, int32_t iLength, IWriteCompletionHandler* pHandler) {
  if (m_pFile == nullptr) return -1;
  uint32_t written = iLength > 0 ? m_pFile->Write(pData, static_cast<uint32_t>(iLength)) : 0;
  // Writes advance the position too, so later reads keep the key aligned with file offsets.
  m_uiPosition += written;
  if (pHandler) pHandler->OnWriteCompleted(static_cast<int32_t>(written) != iLength, pData, iLength);
  return static_cast<int32_t>(written);
}

int32_t CFileConnection::Read(void* pBuffer, int32_t iLength) {
  if (m_pFile == nullptr) return -1;
  if (iLength <= 0) return 0;
  uint32_t got = m_pFile->Read(pBuffer, static_cast<uint32_t>(iLength));
  if (got > 0 && !m_sKey.empty()) {
    // The key position is recomputed from the byte position on every read, e.g. with a 16-byte key
    // at position 35 unscrambling starts at key byte 3.
    int32_t keyPosition = KeyPositionForOffset(m_uiPosition, static_cast<int32_t>(m_sKey.size()));
    UnscrambleBuffer(m_sKey, keyPosition, static_cast<uint8_t*>(pBuffer), got);
  }
  m_uiPosition += got;
  return static_cast<int32_t>(got);
}

int32_t CFileConnection::GetConnectionState() { return HasOpenFile() ? ecsConnected : ecsDisconnected; }

int32_t CFileConnection::Reconnect() {
  if (m_wsPath.empty()) return 2;                   // never opened a file of its own
  if (m_pFile != nullptr && !m_bOwned) return 2;   // a borrowed file is not ours to reopen
  return OpenFile(m_wsPath, m_eMode, m_bShare) ? 0 : 1;
}

int32_t CFileConnection::GetReadState() {
  if (!HasOpenFile()) return ersNoSource;
  // The position is resynced from the file, so a seek made directly on the file is picked up here.
  m_uiPosition = static_cast<uint64_t>(m_pFile->GetPosition());
  return m_uiPosition >= m_pFile->GetSize() ? ersAtEnd : ersDataAvailable;
}

int32_t CFileConnection::GetAvailable() {
  if (!HasOpenFile()) return 0;
  uint64_t size = m_pFile->GetSize();
  if (m_uiPosition >= size) return 0;
  // Files beyond 2 GiB report at most INT32_MAX here; a plain 32-bit difference would turn
  // negative and end every scan of a large recording early.
  return static_cast<int32_t>(std::min<uint64_t>(size - m_uiPosition, INT32_MAX));
}

CMemoryConnection::CMemoryConnection(const void* pData, size_t size)
    : m_sData(static_cast<const char*>(pData), size) {}

int32_t CMemoryConnection::Read(void* pBuffer, int32_t iLength) {
  if (!m_bConnected) return -1;
  if (iLength <= 0) return 0;
  // n is bounded by the remaining bytes; at the end it is 0 and nothing is copied.
  size_t n = std::min(static_cast<size_t>(iLength), m_sData.size() - m_stPosition);
  std::memcpy(pBuffer, m_sData.data() + m_stPosition, n);
  m_stPosition += n;
  return static_cast<int32_t>(n);
}

int32_t CMemoryConnection::GetReadState() {
  if (!m_bConnected) return ersNoSource;
  return m_stPosition >= m_sData.size() ? ersAtEnd : ersDataAvailable;
}

int32_t CMemoryConnection::GetAvailable() {
  if (!m_bConnected) return 0;
  return static_cast<int32_t>(std::min<size_t>(m_sData.size() - m_stPosition, INT32_MAX));
}
