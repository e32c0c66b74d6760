#include "app/recording/commandline.h"

#include "app/recording/keycheck.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

std::string OpenRecordingForTool(CRecordingState& state, CMediaFileSet& files, const std::string& sMediaPath,
                                 const std::string& sKey, bool bKeyGiven) {
  const std::u16string path = UTF8ToWide(sMediaPath);
  if (!SetRecordingPath(state, path)) return "Bad File Name: " + sMediaPath;
  if (bKeyGiven) state.m_key.SetDecryptionKey(UTF8ToWide(sKey));
  bool keyNeeded = false;
  std::u16string missing;
  files.SetKeyNeededHandler([&] { keyNeeded = true; });
  files.SetMessageBox([&](const std::u16string& text, const std::u16string&) { missing = text; });
  if (files.OpenRecording(nullptr)) return {};
  if (files.KeyRejected()) return WideToUTF8(kKeyDoesNotUnscrambleMessage);
  if (keyNeeded) return "the recording is scrambled: give its key with --key";
  if (!missing.empty()) {
    const std::string text = WideToUTF8(missing);
    return text.find(sMediaPath) != std::string::npos ? text : text + ": " + sMediaPath;
  }
  return "cannot open recording " + sMediaPath;
}

#include <climits>
#include <cstdlib>

bool ParseToolArguments(const std::vector<std::string>& args, const SToolArgumentSpec& spec, SToolArguments& parsed,
                        std::string& sError) {
  parsed = SToolArguments();
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help") {
      parsed.bHelp = true;
      return true;
    }
  }
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      if (parsed.Has(a)) {
        sError = "option " + a + " is given twice";
        return false;
      }
      if (spec.valueOptions.count(a)) {
        if (i + 1 >= args.size()) {
          sError = "option " + a + " needs a value";
          return false;
        }
        parsed.values[a] = args[++i];
      } else if (spec.flagOptions.count(a)) {
        parsed.flags.insert(a);
      } else {
        sError = "unknown option " + a;
        return false;
      }
    } else {
      parsed.positional.push_back(a);
    }
  }
  if (parsed.positional.size() < spec.uiMinPositional) {
    sError = spec.sPositionalName + " is missing";
    return false;
  }
  if (parsed.positional.size() > spec.uiMaxPositional) {
    sError = spec.uiMaxPositional == 1 ? "only one " + spec.sPositionalName + " may be given"
                                       : "too many arguments (" + parsed.positional[spec.uiMaxPositional] + ")";
    return false;
  }
  if (!parsed.positional.empty()) parsed.sMedia = parsed.positional.front();
  return true;
}

bool ParseToolArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                        const std::set<std::string>& flagOptions, SToolArguments& parsed, std::string& sError) {
  SToolArgumentSpec spec;
  spec.valueOptions = valueOptions;
  spec.flagOptions = flagOptions;
  return ParseToolArguments(args, spec, parsed, sError);
}

bool CheckHexKeyArgument(const std::string& sOption, const std::string& sText, size_t uiMinDigits,
                         size_t uiMaxDigits, std::string& sError) {
  const std::string want = uiMinDigits == uiMaxDigits
                               ? "exactly " + std::to_string(uiMinDigits)
                               : std::to_string(uiMinDigits) + " to " + std::to_string(uiMaxDigits);
  const size_t bad = sText.find_first_not_of("0123456789abcdefABCDEF");
  if (bad != std::string::npos) {
    const unsigned char c = static_cast<unsigned char>(sText[bad]);
    const std::string shown = c > 32 && c < 127 ? "'" + std::string(1, char(c)) + "'" : "byte " + std::to_string(c);
    sError = sOption + " takes " + want + " hexadecimal digits (0-9, A-F): " + shown + " at position " +
             std::to_string(bad + 1) + " is not one";
    return false;
  }
  if (sText.size() < uiMinDigits || sText.size() > uiMaxDigits) {
    sError = sOption + " takes " + want + " hexadecimal digits (0-9, A-F), not " + std::to_string(sText.size());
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
