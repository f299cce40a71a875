// The game's processes (a Toolhelp32 snapshot) and its window (the first
// visible, unowned top-level window of one of them).
#include <windows.h>
#include <tlhelp32.h>

#include <mutex>

#include "platform/windows/windows_platform.h"

namespace tov::platform {

namespace {

constexpr wchar_t kGameImage[] = L"deadlock.exe";

// The window search: EnumWindows calls back on this thread with no room for
// a capture, so the search runs one at a time over this record.
struct Search {
  std::set<uint32_t> pids;
  HWND found = nullptr;
};
std::mutex searchMu;
Search search;  // searchMu

BOOL CALLBACK enumGameWindows(HWND w, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (search.pids.contains(pid) && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == nullptr) {
    search.found = w;
    return FALSE;
  }
  return TRUE;
}

HWND gameWindow(const std::set<uint32_t>& pids) {
  if (pids.empty()) return nullptr;
  std::lock_guard lock(searchMu);
  search.pids = pids;
  search.found = nullptr;
  EnumWindows(enumGameWindows, 0);
  return search.found;
}

}  // namespace

std::set<uint32_t> WindowsPlatform::GamePIDs() {
  std::set<uint32_t> pids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return pids;  // counts as not running
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof(pe);
  for (BOOL more = Process32FirstW(snap, &pe); more; more = Process32NextW(snap, &pe)) {
    if (CompareStringOrdinal(pe.szExeFile, -1, kGameImage, -1, TRUE) == CSTR_EQUAL) pids.insert(pe.th32ProcessID);
  }
  CloseHandle(snap);
  return pids;
}

bool WindowsPlatform::IsGameRunning() { return !GamePIDs().empty(); }

bool WindowsPlatform::FlashGameWindow() {
  HWND w = gameWindow(GamePIDs());
  if (w == nullptr) return false;
  FLASHWINFO fi{};
  fi.cbSize = sizeof(fi);
  fi.hwnd = w;
  // Caption and taskbar button flash until the window comes to the front,
  // at the cursor's blink rate.
  fi.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  fi.uCount = 0;
  fi.dwTimeout = 0;
  FlashWindowEx(&fi);
  return true;
}

bool WindowsPlatform::GameIsForeground() {
  HWND w = GetForegroundWindow();
  if (w == nullptr) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid != 0 && GamePIDs().contains(pid);
}

}  // namespace tov::platform
