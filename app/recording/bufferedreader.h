// A read buffer over one connection, used by every scanner of media files. The buffer is one
// heap block; at most size - 1 bytes are filled so that a NUL can always follow the data.
//
// Token search works inside the buffer and carries the last tokenLength - 1 unread bytes over
// each refill, so a token split across two fills is still found.
#pragma once

#include "app/recording/connection.h"

#include <cstdint>
#include <memory>
#include <string>

// Results of the buffered reader's search operations.
enum EBufferedReadResult : int32_t {
  ebrBadArgument = 1,
  ebrLimitReached = 2,
  ebrEndOfData = 3,
  ebrFound = 4,
};

class CBufferedConnectionReader {
 public:
  // The size every scanner of the system uses.
  static constexpr int32_t kDefaultBufferSize = 128 * 1024;

  // Holds one reference to the connection. With bDisconnectOnDestroy the destructor also
  // disconnects it (no scanner of the system asks for that).
  explicit CBufferedConnectionReader(IConnection* pConnection, int32_t iBufferSize = kDefaultBufferSize,
                                     bool bDisconnectOnDestroy = false);
  ~CBufferedConnectionReader();
  CBufferedConnectionReader(const CBufferedConnectionReader&) = delete;
  CBufferedConnectionReader& operator=(const CBufferedConnectionReader&) = delete;

  // Replaces the connection (the buffer is emptied).
  void SetConnection(IConnection* pConnection);
  IConnection* GetConnection() const { return m_pConnection; }

  // Reads up to size - keep - 1 new bytes behind the first `keep` bytes of the buffer, which
  // the caller has already moved there. Returns the bytes read; 0 when the connection has
  // nothing more.
  int32_t Refill(int32_t iKeep);
  // Delivers up to n bytes: buffered ones first, then through the buffer (small reads) or
  // straight from the connection. With bAll it keeps reading until n bytes or the end.
  int32_t Read(void* pDest, int32_t n, bool bAll);
  // Copies up to n unread bytes without consuming them (refilling once when empty).
  int32_t Peek(void* pDest, int32_t n);
  // The next n unread bytes, without consuming them, refilling behind the unread bytes as
  // needed; null when the data ends first or n is not smaller than the buffer. The pointer
  // is valid until the next call on the reader.
  const uint8_t* PeekWhole(int32_t n);
  // Consumes up to n bytes; with bAcrossRefills it goes on reading until n bytes are skipped
  // or the data ends. Returns the bytes skipped.
  int64_t Skip(int64_t n, bool bAcrossRefills);
  // Discards bytes until the token is at the read position (the token is not consumed).
  // ebrFound with *pSkipped = bytes discarded; ebrEndOfData when the data ends first;
  // ebrBadArgument for a negative token length or one not smaller than the buffer.
  int32_t ReadUntilToken(const void* pToken, int32_t iTokenLength, int64_t* pSkipped);
  // As ReadUntilToken, but copies the bytes before the token to pDest (at most iMax):
  // ebrFound when the token came within iMax bytes, ebrLimitReached when iMax bytes were
  // copied first.
  int32_t ReadBytesUntilToken(void* pDest, int32_t iMax, const void* pToken, int32_t iTokenLength,
                              int32_t* pCopied);
  // Appends bytes to sText up to the NUL-terminated terminator (and the terminator too with
  // bIncludeTerminator) and consumes them: ebrFound. ebrLimitReached (text cleared, buffer
  // emptied) when a maximum above 0 would be exceeded; ebrEndOfData at the end of the data.
  int32_t ReadStringEndingWith(std::string& sText, const char* pszTerminator, bool bIncludeTerminator,
                               int32_t iMaxLength);

  // Bytes taken from the connection so far, and bytes consumed by the reader's user.
  uint64_t GetTotalRead() const { return m_uiTotalRead; }
  uint64_t GetConsumed() const { return m_uiTotalRead - static_cast<uint64_t>(Unread()); }
  int32_t Unread() const { return m_iDataEnd - m_iReadPosition; }
  int32_t GetBufferSize() const { return m_iBufferSize; }

 private:
  // Makes at least `need` bytes unread, moving the unread bytes to the buffer's start and
  // refilling behind them. False at the end of the data.
  bool EnsureUnread(int32_t need);
  // The common search of the three token operations. Bytes passed over are handed to
  // `consume(data, count)`, which returns false to stop (limit reached).
  template <class Consume>
  int32_t SearchToken(const uint8_t* pToken, int32_t iTokenLength, Consume&& consume);

  IConnection* m_pConnection = nullptr;
  std::unique_ptr<uint8_t[]> m_pBuffer;
  int32_t m_iBufferSize;
  bool m_bBuffered = true;
  bool m_bDisconnectOnDestroy;
  int32_t m_iDataEnd = 0;
  int32_t m_iReadPosition = 0;
  uint64_t m_uiTotalRead = 0;
};
