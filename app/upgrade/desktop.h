// Handing work to the desktop: opening an address, a mail link or a file with the user's
// handler (xdg-open, found on the PATH), and starting a downloaded program.
//
// Both return as soon as the process has been started; it runs on its own, and a
// background waiter collects its exit status so no zombie is left behind.
#pragma once

#include <string>
#include <string_view>

// Runs `xdg-open target` (the platform's OpenWithDefaultHandler), in `wsWorkingFolder`
// when one is given. False when the process could not be started.
bool OpenWithDesktop(std::u16string_view wsTarget, std::u16string_view wsWorkingFolder = {});

// Makes the file executable by its owner (and readable/executable by others, as an
// installer usually is) and starts it in a session of its own, so that it outlives the
// player. False when either step fails.
bool StartDownloadedProgram(std::u16string_view wsPath);
