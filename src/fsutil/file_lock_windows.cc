// The lock is LockFileEx's on the file's first byte: it belongs to this
// handle, so a second open of the same file (in this process or another)
// cannot take it, and it goes when the handle closes, at the latest when
// the process ends.
#include <windows.h>

#include "base/strings.h"
#include "base/wide_windows.h"
#include "fsutil/file_lock.h"

namespace tov::fsutil {

namespace {

Error lockError(std::string_view op, const std::string& path, DWORD code) {
  std::string reason = Win32Message(code);
  if (!reason.empty()) reason[0] = AsciiLower(reason[0]);
  return Errorf("{} {}: {}", op, path, reason);
}

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::TryLock(const std::string& path) {
  // No security attributes: the handle is not inherited by a program the
  // loader starts (the new loader after an update).
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lockError("open", path, GetLastError()));
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION) return std::unique_ptr<FileLock>();
    return Fail(lockError("lock", path, err));
  }
  return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<intptr_t>(h)));
}

FileLock::~FileLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace tov::fsutil
