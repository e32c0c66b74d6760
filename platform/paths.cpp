/*
 * Finds the executable and the per-user and shared folders. An environment variable counts only
 * when it holds an absolute path; otherwise the per-user folders join HomeFolder's result (from
 * HOME, then the password database) with a relative fallback. Every returned path goes through
 * WithoutTrailingSlash. ProgramPath reads the /proc/self/exe link, and ProgramFolder cuts that at
 * the last slash.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {
// Strips every trailing slash but keeps a lone "/": "/home/a//" becomes "/home/a", and "/" stays
// "/".
std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// An XDG base folder: the variable when it holds an absolute path, else ~/<fallback>.
std::string XdgFolder(const char* pszVariable, const char* pszFallback) {
  const char* v = std::getenv(pszVariable);
  if (v && v[0] == '/') return WithoutTrailingSlash(v);
  std::string home = HomeFolder();
  // With no home folder known, the result is empty rather than a relative path such as ".config".
  if (home.empty()) return std::string();
  return WithoutTrailingSlash(home) + "/" + pszFallback;
}
}  // namespace

std::string HomeFolder() {
  const char* h = std::getenv("HOME");
  if (h && h[0] == '/') return WithoutTrailingSlash(h);
  std::vector<char> buffer(16384);
  passwd pw;
  passwd* result = nullptr;
  // If the 16384-byte buffer is too small for the entry's strings, getpwuid_r fails and the result
  // is empty.
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/')
    return WithoutTrailingSlash(result->pw_dir);
  return std::string();
}

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink neither adds a NUL nor reports truncation, so only a result shorter than the buffer
    // is taken as whole; otherwise the buffer doubles (4096, 8192, ...) and the read repeats.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // For an executable in the root, such as "/prog", the slash is at 0, so the folder is "/" rather
  // than empty.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }
std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
std::string UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }
std::string AllUsersDataFolder() { return "/var/tmp"; }

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  if (t && t[0] == '/') return WithoutTrailingSlash(t);
  return "/tmp";
}
