/*
 * Caches integrity verdicts by media path. The key holds stamps (existence, size, modification
 * time) of the media, its ".sig" and its ".mfd", plus the key text and the signature key. A stored
 * verdict is returned only when the whole key compares equal, so a change to any of these files or
 * keys is a miss. Every access takes the one mutex, so threads can share the cache.
 */
#include "app/tools/verdictcache.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/recording/mediafileset.h"
#include "app/recording/recordingstate.h"
#include "foundation/textutil.h"

SFileStamp SFileStamp::Of(const std::u16string& wsPath) {
  SFileStamp stamp;
  const std::filesystem::path path(WideToUTF8(wsPath));
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  // Any error returns the stamp as default-constructed; only reading both the size and the time
  // sets bExists.
  if (error) return stamp;
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) return stamp;
  stamp.bExists = true;
  stamp.uiSize = size;
  stamp.iModifiedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  return stamp;
}

SVerdictCacheKey SVerdictCacheKey::Of(const std::u16string& wsMediaPath, const std::u16string& wsKeyText,
                                      std::string_view signatureKey) {
  SVerdictCacheKey key;
  key.wsMediaPath = wsMediaPath;
  key.media = SFileStamp::Of(wsMediaPath);
  CRecordingState state;
  // When the path cannot be resolved, the signature and description stamps stay
  // default-constructed and compare equal between such keys.
  if (SetRecordingPath(state, wsMediaPath)) {
    key.signature = SFileStamp::Of(state.m_wsBasePath + u".sig");
    key.description = SFileStamp::Of(state.m_wsBasePath + u".mfd");
  }
  key.wsKeyText = wsKeyText;
  key.sSignatureKey = signatureKey;
  return key;
}

std::optional<SIntegrityRecord> CVerdictCache::Find(const SVerdictCacheKey& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_entries.find(key.wsMediaPath);
  // A path present with a different key is a miss; the caller then stores a fresh verdict.
  if (it == m_entries.end() || !(it->second.first == key)) return std::nullopt;
  return it->second.second;
}

void CVerdictCache::Store(const SVerdictCacheKey& key, const SIntegrityRecord& record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // One entry per media path: a later Store replaces the earlier key and verdict.
  m_entries[key.wsMediaPath] = {key, record};
}

size_t CVerdictCache::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}
