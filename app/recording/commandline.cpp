/*
 * Opens a recording for a command-line tool and reads the tool's arguments.
 * OpenRecordingWithoutPlayer stores the path and optional key in the state. It installs handlers
 * on the file set that record the key question and the problem text instead of showing them, runs
 * OpenRecording, and maps the outcome to an EToolOpenResult. OpenRecordingForTool turns that
 * result into one line of text. ParseToolArguments checks arguments against a spec, while
 * CheckHexKeyArgument and ParseToolCount validate single option values.
 */
#include "app/recording/commandline.h"

#include "app/recording/keycheck.h"
#include "foundation/fileaccess.h"
#include "foundation/textutil.h"

EToolOpenResult OpenRecordingWithoutPlayer(CRecordingState& state, CMediaFileSet& files,
                                           const std::u16string& wsMediaPath, const std::u16string* pwsKey,
                                           std::u16string& wsMessage) {
  // Cleared first so that an empty message after a failed open means no text was caught, which
  // picks Failed over Message.
  wsMessage.clear();
  if (!SetRecordingPath(state, wsMediaPath)) return EToolOpenResult::BadPath;
  if (pwsKey) state.m_key.SetDecryptionKey(*pwsKey);
  bool keyNeeded = false;
  // Both handlers capture the local flag and wsMessage by reference and only record what the
  // opening sequence reports.
  files.SetKeyNeededHandler([&] { keyNeeded = true; });
  files.SetOpenProblemHandler([&](EOpenProblem, const std::u16string& text) { wsMessage = text; });
  if (files.OpenRecording(nullptr)) return EToolOpenResult::Opened;
  // Checked in this order: a rejected key wins over a key question, and a caught message is used
  // only when neither applies.
  if (files.KeyRejected()) return EToolOpenResult::KeyRejected;
  if (keyNeeded) return EToolOpenResult::KeyNeeded;
  return wsMessage.empty() ? EToolOpenResult::Failed : EToolOpenResult::Message;
}

std::string OpenRecordingForTool(CRecordingState& state, CMediaFileSet& files, const std::string& sMediaPath,
                                 const std::string& sKey, bool bKeyGiven) {
  const std::u16string key = UTF8ToWide(sKey);
  std::u16string message;
  // bKeyGiven, not whether sKey is empty, decides whether a key pointer or null is passed.
  switch (OpenRecordingWithoutPlayer(state, files, UTF8ToWide(sMediaPath), bKeyGiven ? &key : nullptr, message)) {
    case EToolOpenResult::Opened: return {};
    case EToolOpenResult::BadPath: return "Bad File Name: " + sMediaPath;
    case EToolOpenResult::KeyRejected: return WideToUTF8(kKeyDoesNotUnscrambleMessage);
    case EToolOpenResult::KeyNeeded: return "the recording is scrambled: give its key with --key";
    case EToolOpenResult::Message: {
      const std::string text = WideToUTF8(message);
      // The path is appended only when the text does not already name it, e.g. "cannot read"
      // becomes "cannot read: rec.h264".
      return text.find(sMediaPath) != std::string::npos ? text : text + ": " + sMediaPath;
    }
    case EToolOpenResult::Failed: break;
  }
  // Failed, and any value no case returns for, ends in this generic line.
  return "cannot open recording " + sMediaPath;
}

#include <climits>
#include <cstdlib>

bool ParseToolArguments(const std::vector<std::string>& args, const SToolArgumentSpec& spec, SToolArguments& parsed,
                        std::string& sError) {
  // Reset so nothing from an earlier parse survives into this one.
  parsed = SToolArguments();
  // First pass: "--help" anywhere before "--" returns at once, even beside unknown options or a
  // wrong number of positional arguments; after "--" it is positional.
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
      // Has looks in both values and flags, so repeating either kind of option is an error.
      if (parsed.Has(a)) {
        sError = "option " + a + " is given twice";
        return false;
      }
      if (spec.valueOptions.count(a)) {
        if (i + 1 >= args.size()) {
          sError = "option " + a + " needs a value";
          return false;
        }
        // The ++i consumes the next argument as the value even when it begins with '-' or is "--".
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
  // With uiMaxPositional 2 and three positional arguments, the message names the third one, at
  // index 2; with a maximum of 1 it says "only one MEDIA may be given".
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
  // The spec's defaults require exactly one positional argument named MEDIA.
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
  // Characters are checked before length, so "12G4" reports 'G' at position 3 even when the length
  // is also wrong.
  const size_t bad = sText.find_first_not_of("0123456789abcdefABCDEF");
  if (bad != std::string::npos) {
    const unsigned char c = static_cast<unsigned char>(sText[bad]);
    // Printable ASCII is quoted; anything else is shown by number, e.g. a space appears as "byte
    // 32".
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
  // More than 10 digits is rejected before strtoll, so the conversion cannot overflow; a 10-digit
  // value such as "2147483648" still fails the INT32_MAX check below. Leading zeros count toward
  // the 10.
  if (sText.empty() || sText.find_first_not_of("0123456789") != std::string::npos || sText.size() > 10) return false;
  const long long value = std::strtoll(sText.c_str(), nullptr, 10);
  if (value > INT32_MAX) return false;
  iValue = static_cast<int32_t>(value);
  return true;
}
