/*
 * Reads a reference-counted connection through one heap buffer, tracked by a read position and a
 * data end, and keeps a NUL byte just after the data. Refill puts new bytes behind the bytes kept
 * at the start. EnsureUnread moves unread bytes to the front before refilling, which lets
 * PeekWhole and the token search see a contiguous run. Read, Peek and Skip consume from the buffer
 * or go straight to the connection. The three token operations share SearchToken and differ only
 * in what their consume callback does with the bytes passed over. m_uiTotalRead counts every byte
 * taken from the connection, including direct reads, so GetConsumed stays correct.
 */
#include "app/recording/bufferedreader.h"

#include "foundation/stagevars.h"

#include <algorithm>
#include <cstring>

CBufferedConnectionReader::CBufferedConnectionReader(IConnection* pConnection, int32_t iBufferSize,
                                                     bool bDisconnectOnDestroy)
    : m_pBuffer(new uint8_t[std::max(iBufferSize, 2)]),
      m_iBufferSize(std::max(iBufferSize, 2)),
      m_bDisconnectOnDestroy(bDisconnectOnDestroy) {
  m_pBuffer[0] = 0;
  SetConnection(pConnection);
}

CBufferedConnectionReader::~CBufferedConnectionReader() { SetConnection(nullptr); }

void CBufferedConnectionReader::SetConnection(IConnection* pConnection) {
  // Taking the new reference before releasing the old one keeps a connection that is passed again
  // from losing its last reference.
  if (pConnection) pConnection->AddRef();
  if (m_pConnection) {
    if (m_bDisconnectOnDestroy) m_pConnection->Disconnect();
    m_pConnection->Release();
  }
  m_pConnection = pConnection;
  m_iDataEnd = m_iReadPosition = 0;
}

int32_t CBufferedConnectionReader::Refill(int32_t iKeep) {
  CExVarsFrame frame("BCR::RB");
  int32_t iOffset = iKeep;
  EXV_ATTACH(frame, iOffset, evtInt);
  // Keeping iKeep below size - 1 leaves at least one byte to fill plus the NUL slot.
  if (iKeep < 0 || iKeep >= m_iBufferSize - 1 || m_pConnection == nullptr) return 0;
  int32_t available = m_pConnection->GetAvailable();
  if (available <= 0) return 0;
  // With a size of 8 and a keep of 3, at most 4 bytes are read, so the data ends at 7 and the NUL
  // goes at index 7, still inside the buffer.
  int32_t want = std::min(available, m_iBufferSize - iKeep - 1);
  int32_t got = m_pConnection->Read(m_pBuffer.get() + iKeep, want);
  if (got <= 0) {
    // The kept bytes stay readable; nothing new arrived.
    m_iDataEnd = iKeep;
    m_iReadPosition = 0;
    m_pBuffer[iKeep] = 0;
    return 0;
  }
  m_iDataEnd = iKeep + got;
  m_iReadPosition = 0;
  m_pBuffer[m_iDataEnd] = 0;
  m_uiTotalRead += static_cast<uint64_t>(got);
  return got;
}

int32_t CBufferedConnectionReader::Read(void* pDest, int32_t n, bool bAll) {
  CExVarsFrame frame("BCR::Rd");
  int32_t iBytesToRead = n, iBytesRead = 0;
  EXV_ATTACH(frame, iBytesToRead, evtInt);
  EXV_ATTACH(frame, iBytesRead, evtInt);
  if (n < 1 || pDest == nullptr) return 0;
  uint8_t* dest = static_cast<uint8_t*>(pDest);
  auto copyBuffered = [&]() {
    int32_t c = std::min(n - iBytesRead, Unread());
    if (c > 0) {
      std::memcpy(dest + iBytesRead, m_pBuffer.get() + m_iReadPosition, static_cast<size_t>(c));
      m_iReadPosition += c;
      iBytesRead += c;
    }
  };
  copyBuffered();
  if (iBytesRead == n || m_pConnection == nullptr) return iBytesRead;
  // A read smaller than the buffer refills and copies; without bAll the loop runs only once.
  // Larger reads with bAll go straight into pDest and bypass the buffer.
  if (n < m_iBufferSize && m_bBuffered) {
    do {
      if (Refill(0) <= 0) break;
      copyBuffered();
    } while (bAll && iBytesRead < n);
  } else if (bAll) {
    while (iBytesRead < n) {
      int32_t got = m_pConnection->Read(dest + iBytesRead, n - iBytesRead);
      if (got < 1) break;
      m_uiTotalRead += static_cast<uint64_t>(got);
      iBytesRead += got;
    }
  } else {
    int32_t available = m_pConnection->GetAvailable();
    if (available > 0) {
      // Without bAll a direct read asks for no more than GetAvailable reports.
      int32_t got = m_pConnection->Read(dest + iBytesRead, std::min(n - iBytesRead, available));
      if (got > 0) {
        m_uiTotalRead += static_cast<uint64_t>(got);
        iBytesRead += got;
      }
    }
  }
  return iBytesRead;
}

int32_t CBufferedConnectionReader::Peek(void* pDest, int32_t n) {
  CExVarsFrame frame("BCR::RWA");
  if (n < 1 || pDest == nullptr) return 0;
  // The refill happens only when nothing is unread, so fewer than n bytes may come back even
  // though more could arrive.
  if (Unread() <= 0) Refill(0);
  int32_t c = std::min(n, Unread());
  if (c > 0) std::memcpy(pDest, m_pBuffer.get() + m_iReadPosition, static_cast<size_t>(c));
  return std::max(c, 0);
}

const uint8_t* CBufferedConnectionReader::PeekWhole(int32_t n) {
  // The check against size - 1 matches what EnsureUnread's Refill(keep) accepts. The pointer
  // returned points into the buffer, so a later refill or move invalidates it.
  if (n < 1 || n >= m_iBufferSize - 1 || !EnsureUnread(n)) return nullptr;
  return reinterpret_cast<const uint8_t*>(m_pBuffer.get()) + m_iReadPosition;
}

int64_t CBufferedConnectionReader::Skip(int64_t n, bool bAcrossRefills) {
  CExVarsFrame frame("BCR::Sk");
  if (n <= 0) return 0;
  int64_t skipped = 0;
  for (;;) {
    int64_t c = std::min<int64_t>(n - skipped, Unread());
    m_iReadPosition += static_cast<int32_t>(c);
    skipped += c;
    // Without bAcrossRefills only the bytes already buffered are skipped.
    if (skipped == n || !bAcrossRefills) break;
    if (Refill(0) <= 0) break;
  }
  return skipped;
}

bool CBufferedConnectionReader::EnsureUnread(int32_t need) {
  while (Unread() < need) {
    int32_t keep = Unread();
    // For example, with a size of 16, a read position of 10, a data end of 14 and a need of 6, the
    // 4 unread bytes move to index 0 and Refill(4) appends behind them. The loop repeats until
    // enough bytes are unread or a refill brings nothing.
    if (keep > 0 && m_iReadPosition > 0)
      std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_iReadPosition, static_cast<size_t>(keep));
    m_iReadPosition = 0;
    m_iDataEnd = keep;
    if (Refill(keep) <= 0) return false;
  }
  return true;
}

template <class Consume>
int32_t CBufferedConnectionReader::SearchToken(const uint8_t* pToken, int32_t iTokenLength,
                                               Consume&& consume) {
  if (iTokenLength < 0 || iTokenLength >= m_iBufferSize - 1) return ebrBadArgument;
  if (iTokenLength == 0) return ebrFound;
  for (;;) {
    if (!EnsureUnread(iTokenLength)) return ebrEndOfData;
    const uint8_t* start = m_pBuffer.get() + m_iReadPosition;
    const void* hit = memmem(start, static_cast<size_t>(Unread()), pToken, static_cast<size_t>(iTokenLength));
    // Bytes that can be passed over in this pass: up to the token, or all but the last
    // tokenLength - 1 bytes, which may begin a token that the next fill completes.
    int32_t pass = hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - start)
                       : Unread() - (iTokenLength - 1);
    int32_t taken = consume(start, pass);
    m_iReadPosition += taken;
    // On a hit the read position stops at the token's first byte, so the token itself stays
    // unread.
    if (taken < pass) return ebrLimitReached;
    if (hit) return ebrFound;
  }
}

int32_t CBufferedConnectionReader::ReadUntilToken(const void* pToken, int32_t iTokenLength, int64_t* pSkipped) {
  CExVarsFrame frame("BCR::RUT");
  int64_t skipped = 0;
  int32_t result = SearchToken(static_cast<const uint8_t*>(pToken), iTokenLength,
                               [&](const uint8_t*, int32_t count) {
                                 skipped += count;
                                 return count;
                               });
  if (pSkipped) *pSkipped = skipped;
  return result;
}

int32_t CBufferedConnectionReader::ReadBytesUntilToken(void* pDest, int32_t iMax, const void* pToken,
                                                       int32_t iTokenLength, int32_t* pCopied) {
  CExVarsFrame frame("BCR::RBUT");
  int32_t copied = 0;
  uint8_t* dest = static_cast<uint8_t*>(pDest);
  int32_t result = SearchToken(static_cast<const uint8_t*>(pToken), iTokenLength,
                               [&](const uint8_t* data, int32_t count) {
                                 int32_t c = std::min(count, std::max(iMax - copied, 0));
                                 // A null pDest still counts bytes as copied, but nothing is
                                 // written.
                                 if (c > 0 && dest) std::memcpy(dest + copied, data, static_cast<size_t>(c));
                                 copied += c;
                                 return c;
                               });
  if (pCopied) *pCopied = copied;
  return result;
}

int32_t CBufferedConnectionReader::ReadStringEndingWith(std::string& sText, const char* pszTerminator,
                                                        bool bIncludeTerminator, int32_t iMaxLength) {
  CExVarsFrame frame("BCR::RSEW");
  if (pszTerminator == nullptr) return ebrBadArgument;
  const int32_t termLength = static_cast<int32_t>(std::strlen(pszTerminator));
  if (termLength == 0 || termLength >= m_iBufferSize - 1) return ebrBadArgument;
  const size_t startLength = sText.size();
  auto limit = [&](size_t extra) {
    // The limit counts only text appended by this call; text already in sText is not counted
    // against iMaxLength.
    return iMaxLength > 0 && sText.size() - startLength + extra > static_cast<size_t>(iMaxLength);
  };
  int32_t result = SearchToken(reinterpret_cast<const uint8_t*>(pszTerminator), termLength,
                               [&](const uint8_t* data, int32_t count) {
                                 if (limit(static_cast<size_t>(count))) return 0;
                                 sText.append(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
                                 return count;
                               });
  if (result == ebrFound) {
    if (bIncludeTerminator) {
      if (limit(static_cast<size_t>(termLength))) {
        result = ebrLimitReached;
      } else {
        sText.append(pszTerminator, static_cast<size_t>(termLength));
        // Without bIncludeTerminator the terminator stays unread at the read position.
        m_iReadPosition += termLength;
      }
    }
  }
  if (result == ebrLimitReached) {
    // On the limit the whole string is cleared, including any text it held before the call, and
    // the unread buffered bytes are dropped.
    sText.clear();
    m_iDataEnd = m_iReadPosition = 0;
  }
  return result;
}
