// Where things are: the program folder and the per-user and shared data folders.
// Paths are UTF-8 and never end in '/' (except the root folder itself).
#pragma once

#include <string>

// The running executable, symbolic links resolved ("/opt/quillon/quillon").
std::string ProgramPath();
// The folder of the running executable; libcorvane.so and Lumetra.mpl live beside it.
std::string ProgramFolder();
// The user's application-data folder: $XDG_DATA_HOME, or ~/.local/share. Crash reports,
// diagnostic reports and downloaded upgrades go below it. Empty when neither is known.
std::string UserDataFolder();
// The user's settings folder: $XDG_CONFIG_HOME, or ~/.config.
std::string UserConfigFolder();
// The user's cache folder: $XDG_CACHE_HOME, or ~/.cache.
std::string UserCacheFolder();
// A folder every user may write to, shared by all users: /var/tmp.
std::string AllUsersDataFolder();
// The temporary folder: $TMPDIR, or /tmp.
std::string TempFolder();
// The user's home folder: $HOME, or the password database entry.
std::string HomeFolder();
