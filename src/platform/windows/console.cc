// TovLoader.exe is a windowed program, so that starting it from the Start
// menu or at sign-in opens no console window. Started from a command
// prompt, it then has no console either: its few lines of output
// (--version, --help, a wrong option) are sent to the prompt's console,
// unless they were redirected to a file or pipe.
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace tov::platform {

namespace {
bool usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}
}  // namespace

void UseStartingTerminal() {
  const bool out = usable(STD_OUTPUT_HANDLE);
  const bool err = usable(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started without one
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace tov::platform
