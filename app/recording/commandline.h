// Opening a recording from the command line (quillon-tool), exactly as the playback agent
// opens it but without a player: split the path, take the key, run the opening sequence.
#pragma once

#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"

#include <string>

// Why an open from the command line failed, as one line of text; empty on success.
std::string OpenRecordingForTool(CRecordingState& state, CMediaFileSet& files, const std::string& sMediaPath,
                                 const std::string& sKey, bool bKeyGiven);

#include <map>
#include <set>
#include <vector>

// The arguments of one quillon-tool command: exactly one MEDIA (the argument that does not
// begin with "-"), options that take a value and flags. False with `sError` on bad usage
// (unknown option, missing value, no or two media paths).
struct SToolArguments {
  std::string sMedia;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};
bool ParseToolArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                        const std::set<std::string>& flagOptions, SToolArguments& parsed, std::string& sError);
// A non-negative decimal number that fits 32 bits.
bool ParseToolCount(const std::string& sText, int32_t& iValue);
