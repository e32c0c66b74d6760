// Finding the crash report file a child process wrote below a folder.
#pragma once

#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// This pairs a found crash file with its full contents.
struct SCrashFile {
  std::string strRelativePath;  // below the folder searched
  std::string strText;
};

// Every "Exception_*.txt" below strFolder.
inline std::vector<SCrashFile> FindCrashFiles(const std::string& strFolder) {
  std::vector<SCrashFile> files;
  namespace fs = std::filesystem;
  // Without this check, a missing folder would make the directory iterator throw. With it, a
  // missing folder gives an empty list.
  if (!fs::exists(strFolder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(strFolder)) {
    // rfind with position 0 matches only at the start of the name, so it tests for a prefix.
    if (!entry.is_regular_file() || entry.path().filename().string().rfind("Exception_", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The path is made relative to the searched folder so that it can be compared with the strings
    // from DatedPathsBetween.
    files.push_back({fs::relative(entry.path(), strFolder).string(), ss.str()});
  }
  return files;
}

// "YYYY/MM Monthname/DD/Exception_HH_MM_SS.txt" for each second from tFirst to tLast.
inline std::vector<std::string> DatedPathsBetween(time_t tFirst, time_t tLast) {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  std::vector<std::string> paths;
  // Both ends are included. Every second in the span yields one path in local time, because the
  // report's timestamp can fall anywhere between the two readings.
  for (time_t t = tFirst; t <= tLast; ++t) {
    struct tm lt;
    localtime_r(&t, &lt);
    char text[128];
    // tm_year counts from 1900, and tm_mon runs 0 to 11, which also indexes the month names.
    std::snprintf(text, sizeof text, "%04d/%02d %s/%02d/Exception_%02d_%02d_%02d.txt", lt.tm_year + 1900,
                  lt.tm_mon + 1, months[lt.tm_mon], lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    paths.push_back(text);
  }
  return paths;
}
