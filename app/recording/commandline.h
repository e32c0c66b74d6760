// Opening a recording from the command line (quillon-tool), exactly as the playback agent
// opens it but without a player: split the path, take the key, run the opening sequence.
#pragma once

#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"

#include <string>

// How an open without a player ended.
enum class EToolOpenResult {
  Opened,
  BadPath,       // the path names no media file of a recording
  KeyRejected,   // the key given does not unscramble the recording
  KeyNeeded,     // the recording is scrambled and no key was given
  Message,       // the opening sequence said why (the text it would have shown)
  Failed,        // it failed without saying why
};
// The one way the tools open a recording: path, key (none: null), then the opening sequence
// of the playback agent with the key question and the message box caught instead of shown.
// `wsMessage` receives the text of EToolOpenResult::Message.
EToolOpenResult OpenRecordingWithoutPlayer(CRecordingState& state, CMediaFileSet& files,
                                           const std::u16string& wsMediaPath, const std::u16string* pwsKey,
                                           std::u16string& wsMessage);

// Why an open from the command line failed, as one line of text; empty on success.
std::string OpenRecordingForTool(CRecordingState& state, CMediaFileSet& files, const std::string& sMediaPath,
                                 const std::string& sKey, bool bKeyGiven);

#include <cstddef>
#include <map>
#include <set>
#include <vector>

// The arguments of a quillon-tool command, read by one strict rule for every command:
// - an argument that begins with "-" (a lone "-" is a file name) is an option: a flag, or an
//   option that takes the next argument as its value (whatever that looks like);
// - "--" ends the options: everything after it is positional, so that a file named
//   "-rec.h264" can be given;
// - "--help" before "--" asks for the command's help, whatever else is given;
// - an unknown option, a missing value, an option given twice, or fewer or more positional
//   arguments than the command takes is bad usage.
struct SToolArgumentSpec {
  std::set<std::string> valueOptions;
  std::set<std::string> flagOptions;
  size_t uiMinPositional = 1;
  size_t uiMaxPositional = 1;
  std::string sPositionalName = "MEDIA";  // named in the messages
};
struct SToolArguments {
  std::string sMedia;  // the first positional argument (empty when none)
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool bHelp = false;
  bool Has(const std::string& sOption) const { return values.count(sOption) || flags.count(sOption); }
  std::string Value(const std::string& sOption, const std::string& sDefault = {}) const {
    auto it = values.find(sOption);
    return it == values.end() ? sDefault : it->second;
  }
};
// False with `sError` (one line, naming the offending argument) on bad usage.
bool ParseToolArguments(const std::vector<std::string>& args, const SToolArgumentSpec& spec, SToolArguments& parsed,
                        std::string& sError);
// The same for a command with exactly one MEDIA.
bool ParseToolArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                        const std::set<std::string>& flagOptions, SToolArguments& parsed, std::string& sError);
// A non-negative decimal number that fits 32 bits.
bool ParseToolCount(const std::string& sText, int32_t& iValue);

// A hexadecimal key given as the value of `sOption`: hexadecimal digits only (no sign, "0x",
// space, dash or other separator; either case), from uiMinDigits to uiMaxDigits of them.
// False with `sError` naming the option and the first offending character.
bool CheckHexKeyArgument(const std::string& sOption, const std::string& sText, size_t uiMinDigits,
                         size_t uiMaxDigits, std::string& sError);
