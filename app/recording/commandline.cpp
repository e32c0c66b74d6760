#include "app/recording/commandline.h"

#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

std::string OpenRecordingForTool(CRecordingState& state, CMediaFileSet& files, const std::string& sMediaPath,
                                 const std::string& sKey, bool bKeyGiven) {
  const std::u16string path = UTF8ToWide(sMediaPath);
  if (!SetRecordingPath(state, path)) return "Bad File Name: " + sMediaPath;
  if (!FileExists(path)) return "cannot open media file " + sMediaPath;
  if (bKeyGiven) state.m_key.SetDecryptionKey(UTF8ToWide(sKey));
  bool keyNeeded = false;
  std::u16string missing;
  files.SetKeyNeededHandler([&] { keyNeeded = true; });
  files.SetMessageBox([&](const std::u16string& text, const std::u16string&) { missing = text; });
  if (files.OpenRecording(nullptr)) return {};
  if (keyNeeded) return "the recording is scrambled: give its key with --key";
  if (!missing.empty()) return WideToUTF8(missing) + ": " + sMediaPath;
  return "cannot open recording " + sMediaPath;
}

#include <climits>
#include <cstdlib>

bool ParseToolArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                        const std::set<std::string>& flagOptions, SToolArguments& parsed, std::string& sError) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      if (valueOptions.count(a)) {
        if (i + 1 >= args.size()) {
          sError = "option " + a + " needs a value";
          return false;
        }
        parsed.values[a] = args[++i];
      } else if (flagOptions.count(a)) {
        parsed.flags.insert(a);
      } else {
        sError = "unknown option " + a;
        return false;
      }
    } else if (parsed.sMedia.empty()) {
      parsed.sMedia = a;
    } else {
      sError = "only one MEDIA may be given";
      return false;
    }
  }
  if (parsed.sMedia.empty()) {
    sError = "MEDIA is missing";
    return false;
  }
  return true;
}

bool ParseToolCount(const std::string& sText, int32_t& iValue) {
  if (sText.empty() || sText.find_first_not_of("0123456789") != std::string::npos || sText.size() > 10) return false;
  const long long value = std::strtoll(sText.c_str(), nullptr, 10);
  if (value > INT32_MAX) return false;
  iValue = static_cast<int32_t>(value);
  return true;
}
