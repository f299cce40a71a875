// Windows gives the foreground only to the program the user last worked
// with. A second start of the loader is that program, and passes the right
// on to the running loader before asking it to show its window.
#include <windows.h>

#include "platform/windows/windows_platform.h"

namespace tov::platform {

void WindowsPlatform::AllowForeground(int pid) {
  if (pid > 0) AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

}  // namespace tov::platform
