// File input and output and the file-system routines. Every failing call returns a plain
// failure value (false, 0 bytes, empty) and, when the process-wide foundation logger is
// installed and accepts severity Error, writes one line naming the operation, the path where
// there is one, the errno value and its strerror text. Nothing throws.
//
// Paths are UTF-16 and converted to UTF-8 for the system.
#pragma once

#include "platform/errortext.h"  // SystemErrorText (UTF-8), SystemErrorTextW (UTF-16)

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Interfaces hold slots only; objects are never deleted through them.
class IRandomPositionWriter {
 public:
  // SetPosition, then Write; true only if both succeed and every byte was written.
  virtual bool WriteAt(int64_t position, const void* pData, uint32_t count) = 0;

 protected:
  ~IRandomPositionWriter() = default;
};

class IFileReader {
 public:
  virtual uint32_t Read(void* pBuffer, uint32_t count) = 0;  // bytes read
  virtual bool SetPosition(int64_t position) = 0;            // absolute, from the start
  virtual int64_t GetPosition() = 0;                         // 0 after a failure

 protected:
  ~IFileReader() = default;
};

class IFileWriter {
 public:
  virtual uint32_t Write(const void* pData, uint32_t count) = 0;  // bytes written
  virtual bool Flush() = 0;

 protected:
  ~IFileWriter() = default;
};

class IFileRW : public IFileReader, public IFileWriter {
 protected:
  ~IFileRW() = default;
};

enum EFileOpenMode : int32_t {
  efomRead = 1,             // read; the file must exist
  efomCreateAlways = 2,     // read and write; always create, truncating an existing file
  efomOpenAlways = 3,       // read and write; open, creating it if missing
  efomOpenExisting = 4,     // read and write; the file must exist
};

// Owns one file descriptor; destruction and every Open close a descriptor still open.
class CFileAccess : public IRandomPositionWriter, public IFileRW {
 public:
  CFileAccess() = default;
  ~CFileAccess();
  CFileAccess(const CFileAccess&) = delete;
  CFileAccess& operator=(const CFileAccess&) = delete;

  // Sharing is accepted for the record; the platform does not lock files. Another mode value
  // than the four above fails at once without touching the system and logs nothing.
  bool Open(std::u16string_view wsPath, EFileOpenMode eMode, bool bShare = false);
  void Close();
  bool IsOpen() const { return m_hFile != kInvalidHandle; }
  uint64_t GetSize();  // size of the open file, 0 when unknown; no error is logged
  bool WriteUTF8BOM(); // EF BB BF through Write

  // The errno of the last failed call; later successful calls do not reset it.
  int32_t GetLastError() const { return m_iLastError; }
  int GetHandle() const { return m_hFile; }

  bool WriteAt(int64_t position, const void* pData, uint32_t count) override;
  uint32_t Read(void* pBuffer, uint32_t count) override;
  bool SetPosition(int64_t position) override;
  int64_t GetPosition() override;
  uint32_t Write(const void* pData, uint32_t count) override;
  bool Flush() override;

  static constexpr int kInvalidHandle = -1;

 private:
  int m_hFile = kInvalidHandle;
  int32_t m_iLastError = 0;
};

// ---------------------------------------------------------------------------------------
// File-system routines

// System error texts (errno, strerror's first line) come from platform/errortext.h.

bool DeleteFileWithLog(std::u16string_view wsPath);
// Creates one folder; an existing folder counts as success.
bool CreateDir(std::u16string_view wsPath);
// Creates a folder and every missing folder above it. A backslash separates levels like '/', and
// '/' is what the system is given between levels.
bool CreateDirectoryPath(std::u16string_view wsPath);

// File times as system file times (100 ns units since 1601 UTC). Any out pointer may be
// null. The creation time is the birth time where the file system keeps one, otherwise the
// last-write time. Folders work too.
bool GetFileTimes(std::u16string_view wsPath, uint64_t* pCreation, uint64_t* pLastAccess,
                  uint64_t* pLastWrite);
// Sets the access and write times (a null pointer leaves that time as it is); a creation
// time cannot be set on this platform and is ignored. An open failure returns false quietly.
bool SetFileTimes(std::u16string_view wsPath, const uint64_t* pCreation,
                  const uint64_t* pLastAccess, const uint64_t* pLastWrite);
// Copies, overwriting the target, then gives the target the source's times.
bool CopyFileWithTimes(std::u16string_view wsSource, std::u16string_view wsTarget);

// A file written under a temporary name in its target's folder ("TARGET.partial-PID-N") and
// renamed over the target only when it is whole. A failed or cancelled write leaves neither
// a partial file nor a damaged target: a file being replaced stays as it was until the new
// one is complete. Destroyed without Commit, the temporary file is removed.
class CPendingFile {
 public:
  explicit CPendingFile(std::u16string wsTargetPath);
  ~CPendingFile();
  CPendingFile(const CPendingFile&) = delete;
  CPendingFile& operator=(const CPendingFile&) = delete;

  const std::u16string& TargetPath() const { return m_wsTarget; }
  // Where the content is written until Commit.
  const std::u16string& TemporaryPath() const { return m_wsTemporary; }
  // Renames the temporary file over the target. False (the temporary file removed, the
  // target untouched) when the rename fails or nothing was written.
  bool Commit();
  // Removes the temporary file when it is there; the target is not touched.
  void Discard();
  bool Committed() const { return m_bCommitted; }

 private:
  std::u16string m_wsTarget;
  std::u16string m_wsTemporary;
  bool m_bCommitted = false;
};

// A file that lives in memory only (an anonymous memory file of the kernel), for data that
// has no writable place on disk. Path() opens it like any file for as long as the object
// lives; it is gone, with nothing left behind, when the object is destroyed.
class CMemoryFile {
 public:
  explicit CMemoryFile(const char* szName);
  ~CMemoryFile();
  CMemoryFile(const CMemoryFile&) = delete;
  CMemoryFile& operator=(const CMemoryFile&) = delete;

  bool IsValid() const { return m_iFd >= 0; }
  // "/proc/self/fd/N": a path this process (only) can open; empty when not valid.
  const std::u16string& Path() const { return m_wsPath; }
  static bool IsMemoryPath(std::u16string_view wsPath) { return wsPath.rfind(u"/proc/self/fd/", 0) == 0; }

 private:
  int m_iFd = -1;
  std::u16string m_wsPath;
};

// Writes `count` bytes as the whole content of wsPath through a CPendingFile: the file is
// replaced only once all of them are written. False (nothing changed) otherwise.
bool ReplaceFileContent(const std::u16string& wsPath, const void* pData, uint32_t count);

// The file can be opened for reading; nothing is logged.
bool FileExists(std::u16string_view wsPath);
// Size of the file, 0 when it cannot be opened (logged by CFileAccess::Open).
uint64_t GetFileSizeByPath(std::u16string_view wsPath);

// Folder of the running program (/proc/self/exe, links resolved) with a trailing '/';
// empty when the system cannot tell.
std::u16string GetModuleFolder();
// $TMPDIR, else /tmp, with a trailing '/' so that a file name can follow directly.
std::u16string GetTempFolder();

// Appends the bare name of every regular file in the folder whose name ends in the extension
// (".mfd", ".txt"; ASCII letters match in either case, as the system's "*.mfd" search did) in
// the order the system lists them; folders are never listed. Returns the number
// appended, or -1 when the folder cannot be read.
int32_t ListFilesByExtension(std::u16string_view wsFolder, std::u16string_view wsExtension,
                             std::vector<std::u16string>& vOutput);

// ---------------------------------------------------------------------------------------
// Text files

enum ETextFileEncoding : int32_t {
  etfeUTF8 = 0,     // also plain ASCII and 8-bit text
  etfeUTF16LE = 1,
  etfeUTF16BE = 2,
};

// Looks at the first bytes of the open file: byte-order mark or, without one, the zero
// pattern of the first two bytes. Files of 0 or 1 bytes, or starting with two zero bytes,
// fail. The file position is left undefined.
bool DetectTextFileEncoding(CFileAccess& file, ETextFileEncoding& eEncoding,
                            uint32_t& uiMarkLength);

// Reads a whole text file into UTF-16 with encoding detection. A file whose encoding cannot
// be told logs "No detection of text encoding for file: <path>" at severity Warning.
bool ReadTextFile(std::u16string_view wsPath, std::u16string& wsOutput);
