// Connections: byte sources and sinks that the media scanners read through. CFileConnection
// is the one over a media file; it unscrambles what it reads when it has a key, so every
// scanner above it sees plain bytes. CMemoryConnection serves bytes held in memory (tests
// and fuzz targets).
#pragma once

#include "foundation/fileaccess.h"
#include "foundation/threads.h"

#include <cstdint>
#include <memory>
#include <string>

// Told when a write through a connection has completed.
class IWriteCompletionHandler {
 public:
  virtual void OnWriteCompleted(bool bFailed, const void* pData, int32_t iRequested) = 0;

 protected:
  ~IWriteCompletionHandler() = default;
};

class IDisconnectable : public virtual ISticky {
 public:
  virtual void Disconnect() = 0;  // slot 0

 protected:
  ~IDisconnectable() = default;
};

class ILink : public IDisconnectable {
 public:
  virtual int32_t GetLinkKind() = 0;  // slot 1: 0 for every connection of the system

 protected:
  ~ILink() = default;
};

// Connection states (GetConnectionState) and read states (GetReadState).
enum EConnectionState : int32_t { ecsDisconnected = 1, ecsConnected = 3 };
enum EReadState : int32_t { ersNoSource = 2, ersAtEnd = 3, ersDataAvailable = 4 };

class IConnection : public ILink {
 public:
  // 2: bytes written, or -1 without a sink; the handler (if any) is told the outcome.
  virtual int32_t Write(const void* pData, int32_t iLength, IWriteCompletionHandler* pHandler) = 0;
  // 3: bytes read; 0 or negative at the end or on failure; -1 without a source.
  virtual int32_t Read(void* pBuffer, int32_t iLength) = 0;
  virtual int32_t GetConnectionState() = 0;  // 4: EConnectionState
  virtual int32_t Reconnect() = 0;           // 5: 0 reopened, 1 failed, 2 cannot reopen
  virtual int32_t GetReadState() = 0;        // 6: EReadState
  virtual int32_t GetAvailable() = 0;        // 7: bytes that can still be read
  virtual int32_t GetSendBacklog() = 0;      // 8: -1 with a source, 0 without
  virtual int32_t GetReceiveBacklog() = 0;   // 9: -1 with a source, 0 without
  virtual int64_t GetTransferTotal() = 0;    // 10: 0

 protected:
  ~IConnection() = default;
};

// A connection over one open file. Create it as AutoDeleteThreadObjectImpl<CFileConnection>;
// the last Release deletes it.
class CFileConnection : public IConnection {
 public:
  CFileConnection() = default;
  virtual ~CFileConnection();
  CFileConnection(const CFileConnection&) = delete;
  CFileConnection& operator=(const CFileConnection&) = delete;

  // Takes the file without owning it (a previously owned file is closed); the position is
  // the file's current position.
  void AttachFile(CFileAccess* pFile);
  // Opens and owns the file (Reconnect reopens it with the same path, mode and sharing).
  bool OpenFile(const std::u16string& wsPath, EFileOpenMode eMode, bool bShare);
  // Every later Read unscrambles with these bytes by the connection's own byte position.
  // An empty key reads plain.
  void SetKey(const std::string& sKey) { m_sKey = sKey; }
  uint64_t GetPosition() const { return m_uiPosition; }

  void Disconnect() override;
  int32_t GetLinkKind() override { return 0; }
  int32_t Write(const void* pData, int32_t iLength, IWriteCompletionHandler* pHandler) override;
  int32_t Read(void* pBuffer, int32_t iLength) override;
  int32_t GetConnectionState() override;
  int32_t Reconnect() override;
  int32_t GetReadState() override;
  int32_t GetAvailable() override;
  int32_t GetSendBacklog() override { return HasOpenFile() ? -1 : 0; }
  int32_t GetReceiveBacklog() override { return HasOpenFile() ? -1 : 0; }
  int64_t GetTransferTotal() override { return 0; }

 private:
  bool HasOpenFile() const { return m_pFile != nullptr && m_pFile->IsOpen(); }

  CFileAccess* m_pFile = nullptr;
  CFileAccess m_ownedFile;  // the file the connection opened itself
  bool m_bOwned = false;
  std::string m_sKey;
  uint64_t m_uiPosition = 0;
  std::u16string m_wsPath;
  EFileOpenMode m_eMode = efomRead;
  bool m_bShare = false;
};

// Serves a block of bytes held in memory (copied at construction). Create it as
// AutoDeleteThreadObjectImpl<CMemoryConnection>.
class CMemoryConnection : public IConnection {
 public:
  CMemoryConnection(const void* pData, size_t size);
  virtual ~CMemoryConnection() = default;

  void Disconnect() override { m_bConnected = false; }
  int32_t GetLinkKind() override { return 0; }
  int32_t Write(const void*, int32_t, IWriteCompletionHandler*) override { return -1; }
  int32_t Read(void* pBuffer, int32_t iLength) override;
  int32_t GetConnectionState() override { return m_bConnected ? ecsConnected : ecsDisconnected; }
  int32_t Reconnect() override { return 2; }
  int32_t GetReadState() override;
  int32_t GetAvailable() override;
  int32_t GetSendBacklog() override { return m_bConnected ? -1 : 0; }
  int32_t GetReceiveBacklog() override { return m_bConnected ? -1 : 0; }
  int64_t GetTransferTotal() override { return 0; }

 private:
  std::string m_sData;
  size_t m_stPosition = 0;
  bool m_bConnected = true;
};
