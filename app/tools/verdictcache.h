// Signature verdicts remembered per recording, so that a folder looked at again (the window's
// Recordings pane re-opened, another recording of the same folder opened) reads only the
// recordings that changed since. A verdict is drawn from the media bytes, the signature file
// beside them, the description (whether the bytes are scrambled) and the two keys; it is
// reused only while all of these are as they were when the check began.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/tools/integrity.h"

// Size and modification time of one file as found now (both 0 when it is missing).
struct SFileStamp {
  bool bExists = false;
  uint64_t uiSize = 0;
  int64_t iModifiedNs = 0;  // nanoseconds since the file-system clock's epoch

  static SFileStamp Of(const std::u16string& wsPath);
  bool operator==(const SFileStamp&) const = default;
};

// What a verdict depends on, taken before the recording is checked: a file that changes
// while it is read then no longer matches and is checked again next time.
struct SVerdictCacheKey {
  std::u16string wsMediaPath;
  SFileStamp media, signature, description;
  std::u16string wsKeyText;    // the key of scrambled recordings
  std::string sSignatureKey;   // the verification key

  static SVerdictCacheKey Of(const std::u16string& wsMediaPath, const std::u16string& wsKeyText,
                             std::string_view signatureKey);
  bool operator==(const SVerdictCacheKey&) const = default;
};

// Thread-safe: the checking threads store while the window's thread looks up.
class CVerdictCache {
 public:
  // The record stored under exactly this key, if any.
  std::optional<SIntegrityRecord> Find(const SVerdictCacheKey& key) const;
  // Keeps one record per media path (the newest replaces the one before).
  void Store(const SVerdictCacheKey& key, const SIntegrityRecord& record);
  size_t Size() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::u16string, std::pair<SVerdictCacheKey, SIntegrityRecord>> m_entries;  // by media path
};
