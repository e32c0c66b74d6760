// Where the player may write the files it makes for a recording (".mif" and ".header").
//
// Evidence is often handed over on write-protected media, and a recording there must still
// play. The player never writes into a folder that refuses it and never changes the media
// file: when the folder beside the media is not writable, the file goes to the user's cache
// folder instead, $XDG_CACHE_HOME (default ~/.cache) + "/KOV/indexes/", named after the media
// file's full path, and is used from there.
//
// "Not writable" means: the file system is mounted read-only, or the process may not write
// the folder, or nobody may (no write bit at all). The last test makes a write-protected
// folder count as such for the superuser too, who passes every permission check of the
// system. A test can replace the whole check with SetFolderWritableCheck.
#pragma once

#include <cstdint>
#include <string>

using PFN_FolderWritableCheck = bool (*)(const std::u16string& wsFolder);

// The check the recording store uses; null restores the default.
void SetFolderWritableCheck(PFN_FolderWritableCheck pfnCheck);
bool IsFolderWritable(const std::u16string& wsFolder);
// The default check described above.
bool DefaultFolderWritableCheck(const std::u16string& wsFolder);

// The folder part of a path, with its last '/' (empty when the path has none).
std::u16string FolderOfPath(const std::u16string& wsPath);

// The cache folder of the player's own index and header files (without a trailing '/').
std::u16string IndexCacheFolder();
// The cache file for the media file `wsMediaPath` with `wsSuffix` (".mif", ".header"). The
// name is the media file's absolute path with '%' and '/' escaped; very long paths keep
// their tail and gain a digest of the whole path so that names stay unique and short.
std::u16string IndexCachePath(const std::u16string& wsMediaPath, const std::u16string& wsSuffix);
// Creates the cache folder when missing.
bool CreateIndexCacheFolder();
// A cached file is used only while it is not older than the media file (a new media file at
// the same path makes it stale).
bool IsCacheFileCurrent(const std::u16string& wsCachePath, const std::u16string& wsMediaPath);
