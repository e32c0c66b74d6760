// Puts the state report library (libcorvane.so) behind the foundation's seam
// (foundation/statehooks.h). Linking the binding installs the hooks before main (the
// build links it whole, see statereport/CMakeLists.txt); programs then call
// InitStateReporting on their main thread.
#pragma once

// Start-up on the main thread: records it as the main thread, sets the application name,
// turns fault translation on or off and the "Program Error" question on or off.
void InitStateReporting(const char* pszApplicationName, bool bTranslate, bool bShowUI);
