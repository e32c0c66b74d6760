// JSON as the tools write and read it: the integrity reports, the export manifests and
// quillon-tool's --json output write their strings through JsonString; manifests are read
// back with ParseJson.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// JSON string literal of a UTF-8 text (with the quotes); control characters are escaped.
std::string JsonString(std::string_view text);

// A small JSON reader:  objects, arrays, strings, numbers, true, false, null.
struct SJsonValue {
  enum EType { ejNull, ejBool, ejNumber, ejString, ejArray, ejObject } eType = ejNull;
  bool bValue = false;
  std::string sText;  // string value, or the number as written
  std::vector<SJsonValue> vItems;         // array items
  std::vector<std::string> vMemberNames;  // object members: names, and values at the same place
  std::vector<SJsonValue> vMemberValues;

  const SJsonValue* Find(const std::string& name) const;
  std::string String(const std::string& name) const;      // "" when absent or not a string
  bool Unsigned(const std::string& name, uint64_t& value) const;
  bool Signed(const std::string& name, int64_t& value) const;
};
// False (with the byte offset in sError) for text that is not one JSON value.
bool ParseJson(const std::string& text, SJsonValue& value, std::string& sError);
