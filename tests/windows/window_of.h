// Finding a process's own top-level windows (the loader's tray window, a
// message box it shows), for tests that drive them from outside.
#pragma once

#include <windows.h>

#include <string>

#include "base/wide_windows.h"

namespace tov::testing {

// The process's top-level window of that class (and title, when given);
// null when it has none.
inline HWND WindowOf(DWORD pid, const wchar_t* cls, const wchar_t* title = nullptr) {
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, cls, title)) != nullptr;) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

// A message box's text (the box keeps it in a static control of its own id).
inline std::string MessageBoxText(HWND box) {
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  return Narrow(text);
}

}  // namespace tov::testing
