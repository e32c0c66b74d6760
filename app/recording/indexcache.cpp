/*
 * Decides where the player's own index and header files go: a folder counts as writable by a
 * replaceable check, and otherwise the file gets a name in the user's cache folder.
 * IsFolderWritable uses a test's function when one is set, else the default check. IndexCachePath
 * joins IndexCacheFolder with a name made from the media file's absolute path.
 * CreateIndexCacheFolder must succeed before a file is written there. IsCacheFileCurrent compares
 * file times to decide whether a cached file may still be used.
 */
#include "app/recording/indexcache.h"

#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Atomic so that a test can install or clear the check while other threads call IsFolderWritable;
// null means the default check.
std::atomic<PFN_FolderWritableCheck> g_pfnFolderWritableCheck{nullptr};

// A relative path is joined to the working directory; if getcwd fails, the path comes back
// unchanged and stays relative.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

void SetFolderWritableCheck(PFN_FolderWritableCheck pfnCheck) { g_pfnFolderWritableCheck.store(pfnCheck); }

bool IsFolderWritable(const std::u16string& wsFolder) {
  PFN_FolderWritableCheck check = g_pfnFolderWritableCheck.load();
  return check ? check(wsFolder) : DefaultFolderWritableCheck(wsFolder);
}

bool DefaultFolderWritableCheck(const std::u16string& wsFolder) {
  std::string folder = WideToUTF8(wsFolder);
  // FolderOfPath gives an empty folder for a bare file name, which means the working directory.
  if (folder.empty()) folder = ".";
  struct statvfs fs;
  // A failing statvfs does not reject the folder; only a read-only mount does.
  if (statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return false;
  if (access(folder.c_str(), W_OK) != 0) return false;
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  // The superuser passes access(); a folder that nobody may write is write-protected for
  // the player all the same.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

std::u16string FolderOfPath(const std::u16string& wsPath) {
  size_t slash = wsPath.find_last_of(u"/\\");
  return slash == std::u16string::npos ? std::u16string() : wsPath.substr(0, slash + 1);
}

std::u16string IndexCacheFolder() {
  std::string base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // Only an absolute XDG_CACHE_HOME is used; an unset, empty or relative one falls back to
  // $HOME/.cache, or /tmp/.cache when HOME is unset or empty.
  if (cache && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] ? home : "/tmp") + "/.cache";
  }
  return UTF8ToWide(base + "/KOV/indexes");
}

std::u16string IndexCachePath(const std::u16string& wsMediaPath, const std::u16string& wsSuffix) {
  const std::string full = AbsolutePath(WideToUTF8(wsMediaPath));
  std::string name;
  // Escaping '%' first keeps the mapping reversible, e.g. "/a%b/c" becomes "%2Fa%25b%2Fc".
  for (char c : full) {
    if (c == '%') name += "%25";
    else if (c == '/') name += "%2F";
    else name += c;
  }
  constexpr size_t kMaxName = 200;
  if (name.size() > kMaxName) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of the whole path
    for (unsigned char c : full) hash = (hash ^ c) * 1099511628211ull;
    char digest[24];
    std::snprintf(digest, sizeof digest, "%016llx-", static_cast<unsigned long long>(hash));
    // 16 hex digits plus '-' take 17 characters, so the digest and a 183-byte tail make exactly
    // 200. Skipping UTF-8 continuation bytes can make the tail a few bytes shorter, never longer.
    size_t tail = kMaxName - 17;
    size_t from = name.size() - tail;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;  // whole characters
    name = digest + name.substr(from);
  }
  return IndexCacheFolder() + u"/" + UTF8ToWide(name) + wsSuffix;
}

bool CreateIndexCacheFolder() { return CreateDirectoryPath(IndexCacheFolder()); }

bool IsCacheFileCurrent(const std::u16string& wsCachePath, const std::u16string& wsMediaPath) {
  uint64_t cacheWrite = 0, mediaWrite = 0;
  if (!GetFileTimes(wsCachePath, nullptr, nullptr, &cacheWrite)) return false;
  if (!GetFileTimes(wsMediaPath, nullptr, nullptr, &mediaWrite)) return false;
  // Equal times count as current; a missing cache or media file makes the cache unusable.
  return cacheWrite >= mediaWrite;
}
