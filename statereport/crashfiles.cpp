/*
 * Builds the dated folder tree for crash report files, writes a report into a file, and turns a
 * report into a percent-encoded mail link. BuildCrashReportPath creates each folder level through
 * CreateDirectoryPath or MakeOneFolder, stops at the first one that fails and logs it.
 * LocalTimeNow and MonthName supply the dated parts of the path.
 */
#include "statereport/crashfiles.h"

#include "foundation/logger.h"
#include "platform/errortext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane {

SLocalTime LocalTimeNow() {
  time_t now = time(nullptr);
  struct tm t;
  // The zeroed struct means a failed localtime_r gives year 1900, month 1, day 0 rather than stack
  // garbage.
  std::memset(&t, 0, sizeof t);
  localtime_r(&now, &t);
  return SLocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

const char* MonthName(int iMonth) {
  static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
  // Any out-of-range month, such as 0, still yields a usable folder name.
  return (iMonth >= 1 && iMonth <= 12) ? names[iMonth - 1] : "Undefined";
}

namespace {

// Makes one folder; true when it exists afterwards.
bool MakeOneFolder(const std::string& strPath, ITextLogger* pLog) {
  if (mkdir(strPath.c_str(), 0777) == 0) return true;
  int err = errno;
  struct stat st;
  // mkdir also fails with EEXIST when a plain file holds the name; stat tells that apart from a
  // folder.
  if (err == EEXIST) {
    if (stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    err = ENOTDIR;  // something else stands where the folder should be
  }
  if (LoggerWants(pLog, lsError))
    pLog->LogFormat(lsError, "Error creating directory %s: (%d) %s", strPath.c_str(), err, SystemErrorText(err).c_str());
  return false;
}

}  // namespace

bool CreateDirectoryPath(const std::string& strPath, ITextLogger* pLog) {
  if (strPath.empty()) return false;
  struct stat st;
  if (stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  // Every level from the top: existing ones are passed over.
  for (size_t pos = 1; pos <= strPath.size(); ++pos) {
    // The end of the string counts as a separator, so "/a/b" creates "/a" and then "/a/b".
    // Starting at 1 skips the empty prefix before a leading slash.
    if (pos == strPath.size() || strPath[pos] == '/') {
      // For "a//b" or a trailing "a/", the empty level between two slashes is not created again.
      if (strPath[pos - 1] == '/') continue;  // doubled separator
      if (!MakeOneFolder(strPath.substr(0, pos), pLog)) return false;
    }
  }
  return true;
}

std::string BuildCrashReportPath(const std::string& strRoot, const std::string& strUserDataFolder,
                                 const std::string& strAppName, const SLocalTime& time, ITextLogger* pLog) {
  std::string path;
  if (!strRoot.empty()) {
    path = strRoot;
    // One trailing separator is dropped, but a lone "/" is kept as it is.
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  } else {
    // The user data folder must exist before the three fixed levels are added one at a time below
    // it.
    if (strUserDataFolder.empty() || !CreateDirectoryPath(strUserDataFolder, pLog)) return std::string();
    path = strUserDataFolder;
    for (const std::string& level : {std::string("KOV"), std::string("Crash Reports"), strAppName}) {
      path += "/" + level;
      if (!MakeOneFolder(path, pLog)) return std::string();
    }
  }
  char dated[96];
  // Month 3, day 7 gives "/YYYY/03 March/07".
  std::snprintf(dated, sizeof dated, "/%04d/%02d %s/%02d", time.iYear, time.iMonth, MonthName(time.iMonth), time.iDay);
  path += dated;
  if (!CreateDirectoryPath(path, pLog)) return std::string();
  char name[64];
  // Hour 9, minute 5, second 0 gives "/Exception_09_05_00.txt". Two reports in the same second
  // share this name.
  std::snprintf(name, sizeof name, "/Exception_%02d_%02d_%02d.txt", time.iHour, time.iMinute, time.iSecond);
  return path + name;
}

bool WriteCrashReportFile(const std::string& strPath, const char* pText, size_t stLength) {
  int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < stLength) {
    ssize_t n = write(fd, pText + done, stLength - done);
    // A write cut short by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a failed write is not reported
    done += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

size_t BuildMailAddress(const char* pReport, size_t stLength, char* pBuffer, size_t stCapacity) {
  if (!pBuffer || stCapacity == 0) return 0;
  // "%%" prints a single '%', so the subject reads "crash%20report".
  int head = std::snprintf(pBuffer, stCapacity, "mailto:%s?subject=crash%%20report&body=", kSupportMailAddress);
  if (head < 0) head = 0;
  // snprintf returns the untruncated length. If the head did not fit, n stops at the NUL that
  // snprintf placed at capacity-1.
  size_t n = static_cast<size_t>(head) < stCapacity ? static_cast<size_t>(head) : stCapacity - 1;
  static const char hex[] = "0123456789ABCDEF";
  // Four bytes are needed: up to three for "%XX" plus the final NUL. A space (0x20) becomes "%20".
  for (size_t i = 0; i < stLength && stCapacity - n >= 4; ++i) {
    unsigned char c = static_cast<unsigned char>(pReport[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      pBuffer[n++] = static_cast<char>(c);
    } else {
      pBuffer[n++] = '%';
      pBuffer[n++] = hex[c >> 4];
      pBuffer[n++] = hex[c & 0xF];
    }
  }
  pBuffer[n] = '\0';
  return n;
}

}  // namespace corvane
