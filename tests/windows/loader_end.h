// Ending a running loader in order from a test: the system asks a windowed
// program to end at sign-out through its tray window, and so does this.
#pragma once

#include <windows.h>

namespace tov::testing {

// Sends the loader the end-of-session messages. A loader still starting
// gets them once its tray window is there (waiting at most `seconds`, or
// until process ends); false when no window came.
bool AskLoaderToEnd(DWORD pid, HANDLE process, double seconds = 60);

}  // namespace tov::testing
