// The few desktop services code below the window toolkit needs: asking the user a yes/no
// question without a toolkit of its own, and opening a file or address with the user's
// default handler.
#pragma once

#include <string>

// True when a display is available ($DISPLAY or $WAYLAND_DISPLAY set and not empty).
bool HasDisplay();

enum class EQuestionAnswer { Yes, No, NotAsked };

// Asks a yes/no question through a helper dialog program (zenity, kdialog or xmessage,
// the first one found) and waits for the answer. NotAsked when there is no display or no
// helper program (callers take that as No).
EQuestionAnswer AskYesNoQuestion(const std::string& strCaption, const std::string& strText);

// Starts xdg-open for the path or address, in `strWorkingFolder` when one is given, and
// does not wait for it; false when it could not be started. The program's one way of
// handing something to the desktop's opener.
bool OpenWithDefaultHandler(const std::string& strTarget, const std::string& strWorkingFolder = {});
