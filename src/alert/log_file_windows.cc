// The console log through Windows handles: the file is opened with every
// sharing right, so the game keeps writing, renaming or replacing it while
// the loader reads; its identity is the volume and file index.
#include <windows.h>

#include "alert/log_file.h"
#include "base/wide_windows.h"

namespace tov::alert {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<LogFileState> stateOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h, &bi) || (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  const uint64_t ticks = (static_cast<uint64_t>(bi.ftLastWriteTime.dwHighDateTime) << 32) | bi.ftLastWriteTime.dwLowDateTime;
  return LogFileState{.size = static_cast<int64_t>((static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow),
                      .modNs = (static_cast<int64_t>(ticks) - 116444736000000000LL) * 100,
                      .device = bi.dwVolumeSerialNumber,
                      .inode = (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow};
}

HANDLE openLog(const std::string& path, DWORD access) {
  return CreateFileW(Widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<LogFileState> StatLog(const std::string& path) {
  HANDLE h = openLog(path, 0);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto st = stateOf(h);
  CloseHandle(h);
  return st;
}

Result<LogRead> ReadLogAt(const std::string& path, int64_t offset, int64_t n) {
  HANDLE h = openLog(path, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return Fail(Errorf("open {}: {}", path, Win32Message(GetLastError())));
  LogRead out;
  auto st = stateOf(h);
  if (!st) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    return Fail(Errorf("stat {}: {}", path, Win32Message(e)));
  }
  out.file = *st;
  out.bytes.resize(static_cast<size_t>(n));
  size_t got = 0;
  while (got < out.bytes.size()) {
    OVERLAPPED at{};
    const uint64_t pos = static_cast<uint64_t>(offset) + got;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD r = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.bytes.size() - got, 1 << 30));
    if (!ReadFile(h, out.bytes.data() + got, want, &r, &at)) {
      const DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      CloseHandle(h);
      return Fail(Errorf("read {}: {}", path, Win32Message(e)));
    }
    if (r == 0) break;  // the end: the file is shorter than it was a moment ago
    got += r;
  }
  CloseHandle(h);
  out.bytes.resize(got);
  return out;
}

}  // namespace tov::alert
