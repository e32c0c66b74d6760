// Crash report files in a dated folder tree, and the mail hand-off of a report. The
// library carries its own copy of the folder, file and time routines it needs (and of the
// foundation's UTF-8 conversion), so that it depends on nothing of the program that links
// it.
#pragma once

#include <cstddef>
#include <string>

class ITextLogger;

namespace corvane {

struct SLocalTime {
  int iYear, iMonth, iDay, iHour, iMinute, iSecond;
};

// The current system time converted to local time.
SLocalTime LocalTimeNow();

// "January" ... "December" for 1..12, "Undefined" otherwise.
const char* MonthName(int iMonth);

// Creates the folder and every missing folder above it. Failures other than "exists" are
// logged to pLog (when it wants errors) as "Error creating directory <path>: (<n>) <text>".
bool CreateDirectoryPath(const std::string& strPath, ITextLogger* pLog);

// Builds the path of a new crash report file and creates its folders:
//   with a root folder:    <root>/YYYY/MM Monthname/DD/Exception_HH_MM_SS.txt
//   without one:           <data>/KOV/Crash Reports/<app>/YYYY/MM Monthname/DD/...
// Empty when a folder cannot be made or no folder is known.
std::string BuildCrashReportPath(const std::string& strRoot, const std::string& strUserDataFolder,
                                 const std::string& strAppName, const SLocalTime& time, ITextLogger* pLog);

// Writes the text unchanged in one piece to a new file (replacing one of the same name).
bool WriteCrashReportFile(const std::string& strPath, const char* pText, size_t stLength);

// The support address of mail hand-offs.
inline constexpr const char* kSupportMailAddress = "support@kov-av.example";

// "mailto:<support>?subject=crash%20report&body=" and the report percent-encoded (ASCII
// letters and digits as they are, every other byte as %XX), cut when fewer than 4 bytes
// of the buffer remain; NUL-terminated. Returns the length without the NUL.
size_t BuildMailAddress(const char* pReport, size_t stLength, char* pBuffer, size_t stCapacity);

}  // namespace corvane
