// CFileAccess over a file descriptor, and the file-system routines. See fileaccess.h.
#include "foundation/fileaccess.h"

#include "foundation/logger.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's text for an errno value, first line only.
std::string ErrorTextUTF8(int32_t iError) { return SystemErrorText(iError); }

bool WantErrors() { return LoggerWants(g_pFoundationLogger, lsError); }

std::string PathUTF8(std::u16string_view wsPath) { return WideToUTF8(wsPath); }

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Retries a system call interrupted by a signal.
template <typename F>
auto Retry(F f) {
  // Repeats the call only while it fails with EINTR. Any other result, including -1 with another
  // errno, is returned at once, so callers still read errno right after it.
  for (;;) {
    auto r = f();
    if (r != -1 || errno != EINTR) return r;
  }
}

// The whole seconds come from FileTimeToUnixSeconds. The leftover 100 ns ticks within that second
// are multiplied by 100 to give nanoseconds: a remainder of 5 ticks becomes 500 ns.
timespec FileTimeToTimespec(uint64_t fileTime) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(FileTimeToUnixSeconds(fileTime));
  ts.tv_nsec = static_cast<long>((fileTime % kFileTimeTicksPerSecond) * 100);
  return ts;
}

// Nanoseconds are cut to whole 100 ns ticks by integer division, so 999 ns adds 9 ticks and the
// last 99 ns are lost.
uint64_t StatxTimeToFileTime(const statx_timestamp& t) {
  return UnixSecondsToFileTime(t.tv_sec) + t.tv_nsec / 100;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CFileAccess

CFileAccess::~CFileAccess() { Close(); }

bool CFileAccess::Open(std::u16string_view wsPath, EFileOpenMode eMode, bool bShare) {
  (void)bShare;  // files are not locked on this platform
  // O_CLOEXEC keeps the descriptor from passing to programs started through exec. The 0666 given
  // to open below applies only when a file is created and is then reduced by the process umask.
  int flags = O_CLOEXEC;
  switch (eMode) {
    case efomRead: flags |= O_RDONLY; break;
    case efomCreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case efomOpenAlways: flags |= O_RDWR | O_CREAT; break;
    case efomOpenExisting: flags |= O_RDWR; break;
    default: return false;
  }
  // The previous descriptor is closed before the new open is tried, so a failed Open also leaves
  // the object closed.
  Close();
  const std::string path = PathUTF8(wsPath);
  int fd = Retry([&] { return ::open(path.c_str(), flags, 0666); });
  if (fd != -1) {
    // A folder opens for reading here, but it is not a file.
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      // EISDIR is set so that m_iLastError and the log below report a folder rather than the
      // successful open.
      errno = EISDIR;
    }
  }
  if (fd == -1) {
    m_iLastError = errno;
    if (WantErrors())
      FoundationLog(lsError, "Error opening file %s: (%d) %s", path.c_str(), m_iLastError,
                    ErrorTextUTF8(m_iLastError).c_str());
    return false;
  }
  m_hFile = fd;
  return true;
}

void CFileAccess::Close() {
  // Makes a second Close, or the destructor after Close, do nothing.
  if (m_hFile == kInvalidHandle) return;
  ::close(m_hFile);
  m_hFile = kInvalidHandle;
}

uint64_t CFileAccess::GetSize() {
  struct stat st{};
  // Without an open descriptor fstat fails and 0 is returned. m_iLastError is not touched.
  if (fstat(m_hFile, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool CFileAccess::WriteUTF8BOM() {
  static const uint8_t kMark[3] = {0xEF, 0xBB, 0xBF};
  return Write(kMark, 3) == 3;
}

bool CFileAccess::WriteAt(int64_t position, const void* pData, uint32_t count) {
  // A failed seek writes nothing, so the data never lands at the current position by mistake.
  if (!SetPosition(position)) return false;
  return Write(pData, count) == count;
}

uint32_t CFileAccess::Read(void* pBuffer, uint32_t count) {
  // The system may return less than asked (signals, very large requests); keep reading until
  // the count is reached or the end of the file.
  uint32_t done = 0;
  auto* p = static_cast<uint8_t*>(pBuffer);
  // For example, a count of 10 answered by reads of 4 and then 6 returns 10. A read error returns
  // the bytes already read, so callers compare the result with the count.
  do {
    const ssize_t n = Retry([&] { return ::read(m_hFile, p + done, count - done); });
    if (n < 0) {
      m_iLastError = errno;
      if (WantErrors())
        FoundationLog(lsError, "Error reading from file: (%d) %s", m_iLastError,
                      ErrorTextUTF8(m_iLastError).c_str());
      return done;
    }
    // Zero from read means end of file, and a short total is returned.
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  } while (done < count);
  return done;
}

uint32_t CFileAccess::Write(const void* pData, uint32_t count) {
  uint32_t done = 0;
  const auto* p = static_cast<const uint8_t*>(pData);
  do {
    const ssize_t n = Retry([&] { return ::write(m_hFile, p + done, count - done); });
    if (n < 0) {
      m_iLastError = errno;
      if (WantErrors())
        FoundationLog(lsError, "Error writing to file: (%d) %s", m_iLastError,
                      ErrorTextUTF8(m_iLastError).c_str());
      return done;
    }
    // A write of zero bytes ends the loop rather than retrying forever. The short count shows the
    // caller that the write was incomplete.
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  } while (done < count);
  return done;
}

bool CFileAccess::SetPosition(int64_t position) {
  // SEEK_SET makes the position absolute, from the start. A position past the end is accepted
  // here, and a later write fills the gap.
  if (::lseek(m_hFile, static_cast<off_t>(position), SEEK_SET) == -1) {
    m_iLastError = errno;
    if (WantErrors())
      FoundationLog(lsError, "Error setting file position to %lld: (%d) %s",
                    static_cast<long long>(position), m_iLastError,
                    ErrorTextUTF8(m_iLastError).c_str());
    return false;
  }
  return true;
}

int64_t CFileAccess::GetPosition() {
  // Seeking by 0 from SEEK_CUR only reports the offset and does not move it.
  const off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
  if (pos == -1) {
    m_iLastError = errno;
    if (WantErrors())
      FoundationLog(lsError, "Error getting file position: (%d) %s", m_iLastError,
                    ErrorTextUTF8(m_iLastError).c_str());
    return 0;
  }
  return static_cast<int64_t>(pos);
}

bool CFileAccess::Flush() {
  // fsync waits until the data has reached the storage device, not just the system cache. Unlike
  // the other calls, a failure here is only recorded and never logged.
  if (::fsync(m_hFile) != 0) {
    m_iLastError = errno;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// File-system routines

bool DeleteFileWithLog(std::u16string_view wsPath) {
  const std::string path = PathUTF8(wsPath);
  if (::unlink(path.c_str()) == 0) return true;
  // errno is saved before the logger runs, because logging may change it.
  const int err = errno;
  if (WantErrors())
    FoundationLog(lsError, "Error deleting file %s: (%d) %s", path.c_str(), err,
                  ErrorTextUTF8(err).c_str());
  return false;
}

bool CreateDir(std::u16string_view wsPath) {
  const std::string path = PathUTF8(wsPath);
  // Permissions 0777 are reduced by the umask. EEXIST alone is not enough, so stat tells an
  // existing folder (success) from a file of that name.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  int err = errno;
  if (err == EEXIST) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // A file of that name is in the way: that is a failure.
  }
  if (WantErrors())
    FoundationLog(lsError, "Error creating directory %s: (%d) %s", path.c_str(), err,
                  ErrorTextUTF8(err).c_str());
  return false;
}

bool CreateDirectoryPath(std::u16string_view wsPath) {
  CExVarsFrame frame("MU::CDP");
  // '\' separates levels as '/' does; the system is given '/' between all levels, so that
  // no level is made as one folder whose name holds a backslash.
  std::u16string copy(wsPath);
  // The tail of this function finds separators with IsPathSeparator only. After this replacement
  // every level boundary is '/'.
  std::replace(copy.begin(), copy.end(), u'\\', u'/');
  if (CreateDir(copy)) return true;
  // An empty path, or one of more than 299 characters, is not walked level by level.
  if (copy.empty() || copy.size() > 299) return false;

  // With a trailing separator such as "a/b/", the bare "a/b" is tried once more before the walk.
  if (IsPathSeparator(copy.back())) {
    while (!copy.empty() && IsPathSeparator(copy.back())) copy.pop_back();
    if (!copy.empty() && CreateDir(copy)) return true;
  }
  YieldThread();

  // Walk back to the longest prefix that exists or can be created.
  std::vector<size_t> cuts;
  // Walk-back example for "a/b/c/d" where only "a" exists. The cut at 5 fails to create "a/b/c".
  // The cut at 3 creates "a/b", which gives cuts = {5, 3}. With no separator left the function
  // fails.
  size_t end = copy.size();
  bool created = false;
  while (!created) {
    size_t cut = std::u16string::npos;
    for (size_t i = end; i > 0; --i)
      if (IsPathSeparator(copy[i - 1])) {
        cut = i - 1;
        break;
      }
    if (cut == std::u16string::npos) return false;
    cuts.push_back(cut);
    end = cut;
    // The empty prefix of an absolute path is no folder to create.
    if (cut > 0 && CreateDir(std::u16string_view(copy).substr(0, cut)))
      created = true;
    else
      YieldThread();
  }

  // Forward again: every level below it, with '/' between the levels.
  bool result = true;
  // Continuing the example: k = 1 creates up to cuts[0], which is "a/b/c", and k = 0 creates the
  // full "a/b/c/d". The first failure stops the loop and is returned.
  for (size_t k = cuts.size(); k-- > 0 && result;) {
    copy[cuts[k]] = u'/';
    const size_t upTo = k > 0 ? cuts[k - 1] : copy.size();
    result = CreateDir(std::u16string_view(copy).substr(0, upTo));
    YieldThread();
  }
  return result;
}

bool GetFileTimes(std::u16string_view wsPath, uint64_t* pCreation, uint64_t* pLastAccess,
                  uint64_t* pLastWrite) {
  const std::string path = PathUTF8(wsPath);
  // O_PATH opens folders as well as files, with no access to the contents.
  const int fd = Retry([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); });
  if (fd == -1) {
    const int err = errno;
    if (WantErrors())
      FoundationLog(lsError, "Error opening file for time of %s: (%d) %s", path.c_str(), err,
                    ErrorTextUTF8(err).c_str());
    return false;
  }
  struct statx sx{};
  // AT_EMPTY_PATH with an empty name makes statx describe the descriptor itself. The birth time is
  // asked for, but stx_mask tells whether the file system supplied it.
  const int rc = ::statx(fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx);
  // errno is read before close, which could overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    if (WantErrors())
      FoundationLog(lsError, "Error getting file time of %s: (%d) %s", path.c_str(), err,
                    ErrorTextUTF8(err).c_str());
    return false;
  }
  const uint64_t lastWrite = StatxTimeToFileTime(sx.stx_mtime);
  // Where the file system supplies no birth time, the creation time is reported as the last-write
  // time.
  if (pCreation)
    *pCreation = (sx.stx_mask & STATX_BTIME) ? StatxTimeToFileTime(sx.stx_btime) : lastWrite;
  if (pLastAccess) *pLastAccess = StatxTimeToFileTime(sx.stx_atime);
  if (pLastWrite) *pLastWrite = lastWrite;
  return true;
}

bool SetFileTimes(std::u16string_view wsPath, const uint64_t* pCreation,
                  const uint64_t* pLastAccess, const uint64_t* pLastWrite) {
  (void)pCreation;  // no way to set a birth time here
  const std::string path = PathUTF8(wsPath);
  const int fd = Retry([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); });
  if (fd == -1) return false;
  timespec times[2];
  // UTIME_OMIT leaves that time unchanged, which is how a null pointer keeps the existing time.
  times[0] = pLastAccess ? FileTimeToTimespec(*pLastAccess) : timespec{0, UTIME_OMIT};
  times[1] = pLastWrite ? FileTimeToTimespec(*pLastWrite) : timespec{0, UTIME_OMIT};
  // utimensat does not take a bare O_PATH descriptor; its /proc link names the same file.
  const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
  int rc = ::utimensat(AT_FDCWD, fdPath.c_str(), times, 0);
  // When the /proc link cannot be found, the original path is tried instead.
  if (rc != 0 && errno == ENOENT) rc = ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    if (WantErrors())
      FoundationLog(lsError, "Error setting file time of %s: (%d) %s", path.c_str(), err,
                    ErrorTextUTF8(err).c_str());
    return false;
  }
  return true;
}

namespace {

// Copies the contents of one open file into another; errno is set on failure.
bool CopyContents(int from, int to) {
  // Copies in 1 MiB chunks through one reusable buffer.
  static constexpr size_t kChunk = 1 << 20;
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = Retry([&] { return ::read(from, buffer.data(), kChunk); });
    if (n < 0) return false;
    if (n == 0) return true;
    ssize_t off = 0;
    // write may take only part of a chunk. For example, 1,048,576 bytes read may be written as
    // 600,000 and then 448,576.
    while (off < n) {
      const ssize_t w = Retry([&] { return ::write(to, buffer.data() + off, size_t(n - off)); });
      if (w < 0) return false;
      off += w;
    }
  }
}

bool CopyFileOnly(const std::string& source, const std::string& target) {
  const int from = Retry([&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC); });
  if (from == -1) return false;
  struct stat st{};
  if (fstat(from, &st) != 0 || S_ISDIR(st.st_mode)) {
    // If fstat failed, st is still all zeros, so S_ISDIR is false and fstat's errno is kept.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(from);
    errno = err;
    return false;
  }
  // Copying a file onto itself would truncate it to nothing before reading it.
  struct stat tst{};
  if (::stat(target.c_str(), &tst) == 0 && tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
    ::close(from);
    errno = EINVAL;
    return false;
  }
  const int to = Retry([&] {
    // The source's permission bits apply only when the target is newly created; an existing target
    // keeps its own.
    return ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  });
  if (to == -1) {
    const int err = errno;
    ::close(from);
    errno = err;
    return false;
  }
  bool ok = CopyContents(from, to);
  int err = errno;
  // Errors from earlier writes can be reported only at close. Such an error fails the copy only if
  // the copy had succeeded so far, and the first error's errno is kept.
  if (::close(to) != 0 && ok) {
    ok = false;
    err = errno;
  }
  ::close(from);
  errno = err;
  return ok;
}

}  // namespace

bool CopyFileWithTimes(std::u16string_view wsSource, std::u16string_view wsTarget) {
  const std::string source = PathUTF8(wsSource);
  const std::string target = PathUTF8(wsTarget);
  if (!CopyFileOnly(source, target)) {
    const int err = errno;
    if (WantErrors())
      FoundationLog(lsError, "Error copying file %s to %s: (%d) %s", source.c_str(),
                    target.c_str(), err, ErrorTextUTF8(err).c_str());
    return false;
  }
  uint64_t creation = 0, access = 0, write = 0;
  // Copying the times is best effort: failing to read or set them does not fail the copy, which
  // has already replaced the target.
  if (GetFileTimes(wsSource, &creation, &access, &write))
    SetFileTimes(wsTarget, &creation, &access, &write);
  return true;
}

bool FileExists(std::u16string_view wsPath) {
  const std::string path = PathUTF8(wsPath);
  // Only a file this process may read counts. A folder, or a file without read permission, yields
  // false.
  const int fd = Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd == -1) return false;
  struct stat st{};
  const bool isFile = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return isFile;
}

uint64_t GetFileSizeByPath(std::u16string_view wsPath) {
  CFileAccess file;
  // The shared flag is ignored on this platform, and a failed Open logs the error.
  if (!file.Open(wsPath, efomRead, true)) return 0;
  return file.GetSize();
}

std::u16string GetModuleFolder() {
  std::u16string folder = UTF8ToWide(ProgramFolder());
  // The trailing separator lets a file name be appended directly.
  AppendPathSeparator(folder);
  return folder;
}

std::u16string GetTempFolder() {
  std::u16string folder = UTF8ToWide(TempFolder());
  AppendPathSeparator(folder);
  // The folder text is capped at 260 characters.
  if (folder.size() > 260) folder.resize(260);
  return folder;
}

namespace {

// An empty extension matches every name.
bool EndsWithNoCase(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  const std::string_view tail = name.substr(name.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    char a = tail[i], b = ext[i];
    // Only ASCII letters are folded to lower case; other bytes, including UTF-8 sequences, must
    // match exactly.
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

int32_t ListFilesByExtension(std::u16string_view wsFolder, std::u16string_view wsExtension,
                             std::vector<std::u16string>& vOutput) {
  // An empty folder means the current directory.
  const std::string path = wsFolder.empty() ? std::string(".") : PathUTF8(wsFolder);
  const std::string ext = WideToUTF8(wsExtension);
  DIR* dir = ::opendir(path.c_str());
  // vOutput is appended to, never cleared, so entries from earlier calls stay in it.
  if (!dir) return -1;
  const int dfd = ::dirfd(dir);
  int32_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!EndsWithNoCase(name, ext)) continue;
    bool regular = entry->d_type == DT_REG;
    // When the entry type is unknown or is a link, fstatat follows the link. A link to a regular
    // file is therefore listed, and "." and ".." drop out as folders.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st{};
      regular = ::fstatat(dfd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    vOutput.push_back(UTF8ToWide(name));
    ++count;
  }
  ::closedir(dir);
  return count;
}

// ---------------------------------------------------------------------------------------
// Text files

bool DetectTextFileEncoding(CFileAccess& file, ETextFileEncoding& eEncoding,
                            uint32_t& uiMarkLength) {
  CExVarsFrame frame("FA::DTFE1");
  const uint64_t size = file.GetSize();
  // At most three bytes are read: the longest mark checked. Smaller files read only what they
  // have.
  const uint32_t want = size < 3 ? uint32_t(size) : 3u;
  uint8_t b[3] = {0, 0, 0};
  if (!file.SetPosition(0) || file.Read(b, want) != want) return false;
  if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    eEncoding = etfeUTF8;
    uiMarkLength = 3;
    return true;
  }
  // This check runs after the read, so a 1-byte file fails here and a 0-byte file also fails.
  if (size < 2) return false;
  if (b[0] == 0xFF && b[1] == 0xFE) {
    eEncoding = etfeUTF16LE;
    uiMarkLength = 2;
    return true;
  }
  if (b[0] == 0xFE && b[1] == 0xFF) {
    eEncoding = etfeUTF16BE;
    uiMarkLength = 2;
    return true;
  }
  if (b[0] == 0 && b[1] == 0) return false;
  uiMarkLength = 0;
  // Without a mark, "Hi" gives UTF-8, 'H' then 0 gives UTF-16LE, and 0 then 'H' gives UTF-16BE,
  // all with no mark to skip.
  eEncoding = b[0] != 0 && b[1] != 0 ? etfeUTF8 : b[1] == 0 ? etfeUTF16LE : etfeUTF16BE;
  return true;
}

bool ReadTextFile(std::u16string_view wsPath, std::u16string& wsOutput) {
  const std::u16string path(wsPath);
  const char16_t* wszPath = path.c_str();
  CExVarsFrame frame("FA::TOS");
  EXV_ATTACH(frame, wszPath, evtWString);

  CFileAccess file;
  if (!file.Open(path, efomRead, true)) return false;
  ETextFileEncoding encoding = etfeUTF8;
  uint32_t markLength = 0;
  if (!DetectTextFileEncoding(file, encoding, markLength)) {
    if (LoggerWants(g_pFoundationLogger, lsWarning))
      FoundationLog(lsWarning, "No detection of text encoding for file: %s",
                    PathUTF8(path).c_str());
    return false;
  }
  const uint64_t size = file.GetSize();
  // Read takes a 32-bit count, so content after the mark above 4 GiB minus one byte is refused
  // rather than cut short.
  if (size - markLength > UINT32_MAX) return false;
  const uint32_t count = uint32_t(size - markLength);
  std::string bytes(count, '\0');
  if (!file.SetPosition(markLength) || file.Read(bytes.data(), count) != count) return false;

  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (encoding == etfeUTF8) {
    wsOutput = UTF8ToWide(bytes);
    return true;
  }
  // Each pair of bytes forms one code unit; LE bytes 41 00 give 0x0041. An odd trailing byte is
  // dropped.
  std::u16string text(count / 2, u'\0');
  for (uint32_t i = 0; i < count / 2; ++i)
    text[i] = encoding == etfeUTF16LE ? char16_t(p[2 * i] | (p[2 * i + 1] << 8))
                                      : char16_t((p[2 * i] << 8) | p[2 * i + 1]);
  // wsOutput is changed only on success; every failure above leaves it as it was.
  wsOutput.swap(text);
  return true;
}

// ---------------------------------------------------------------------------------------
// Files written under a temporary name

CPendingFile::CPendingFile(std::u16string wsTargetPath) : m_wsTarget(std::move(wsTargetPath)) {
  // A process-wide atomic counter plus the process id make each temporary name distinct, such as
  // "log.txt.partial-1234-0" and then "log.txt.partial-1234-1". This holds even when several
  // threads or processes write the same target.
  static std::atomic<uint32_t> s_uiSerial{0};
  const std::string suffix =
      ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(s_uiSerial.fetch_add(1));
  m_wsTemporary = m_wsTarget + UTF8ToWide(suffix);
}

CPendingFile::~CPendingFile() {
  // An object dropped without a successful Commit removes its temporary file.
  if (!m_bCommitted) Discard();
}

bool CPendingFile::Commit() {
  // A second Commit succeeds without touching the disk again.
  if (m_bCommitted) return true;
  const std::string from = PathUTF8(m_wsTemporary);
  const std::string to = PathUTF8(m_wsTarget);
  struct stat st;
  // A missing or non-regular temporary file means nothing was written. It fails without logging
  // and leaves the target alone.
  if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // rename replaces an existing target in one step, so readers see either the old file or the
  // whole new one.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    if (WantErrors())
      FoundationLog(lsError, "Error renaming file %s to %s: (%d) %s", from.c_str(), to.c_str(), err,
                    ErrorTextUTF8(err).c_str());
    Discard();
    return false;
  }
  m_bCommitted = true;
  return true;
}

void CPendingFile::Discard() {
  // After Commit the temporary name is the target's content, so nothing is removed. unlink errors
  // are ignored.
  if (m_bCommitted) return;
  ::unlink(PathUTF8(m_wsTemporary).c_str());
}

bool ReplaceFileContent(const std::u16string& wsPath, const void* pData, uint32_t count) {
  CPendingFile pending(wsPath);
  CFileAccess file;
  // If Open or Write fails, Commit is never called, and the CPendingFile destructor removes the
  // partial temporary file.
  const bool written = file.Open(pending.TemporaryPath(), efomCreateAlways, false) && file.Write(pData, count) == count;
  // The descriptor is closed before the rename, so every write is handed to the system before the
  // file takes the target's name.
  file.Close();
  return written && pending.Commit();
}

CMemoryFile::CMemoryFile(const char* szName) {
  // The memory file lasts as long as this descriptor. The /proc path is built only when
  // memfd_create succeeded, so an invalid object has an empty path.
  m_iFd = memfd_create(szName, MFD_CLOEXEC);
  if (m_iFd >= 0) m_wsPath = UTF8ToWide("/proc/self/fd/" + std::to_string(m_iFd));
}

CMemoryFile::~CMemoryFile() {
  // Closing the last descriptor frees the memory file, and the /proc path stops opening.
  if (m_iFd >= 0) close(m_iFd);
}
