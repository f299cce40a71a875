// The swap on Windows. A running program's file cannot be replaced or
// removed, but it can be renamed: the previous program moves to its second
// name first, then the new one takes its place. Between the two renames the
// program's path names nothing for a moment; a failed second rename puts
// the previous program back.
#include <windows.h>

#include "base/wide_windows.h"
#include "fsutil/fsutil.h"
#include "selfupdate/internal.h"
#include "selfupdate/selfupdate.h"

namespace tov::selfupdate {

namespace {

Error moveError(const std::string& from, DWORD e) {
  std::string reason = Win32Message(e);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Errorf("rename {}: {}", from, reason);
}

bool move(const std::string& from, const std::string& to) {
  return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

Error sealProgram(const std::string& path, const std::string& like) {
  // Windows programs need no execute permission; only the bytes must be on
  // disk before the swap.
  (void)like;
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Errorf("open {}: {}", path, Win32Message(GetLastError()));
  Error err;
  if (!FlushFileBuffers(h)) err = Errorf("sync {}: {}", path, Win32Message(GetLastError()));
  CloseHandle(h);
  return err;
}

Error Swap(const std::string& exe, const std::function<void()>& afterKeep) {
  const std::string fresh = NewPath(exe), old = OldPath(exe);
  DeleteFileW(Widen(old).c_str());
  if (!move(exe, old)) {
    const DWORD e = GetLastError();
    DeleteFileW(Widen(fresh).c_str());
    return moveError(exe, e);
  }
  if (afterKeep) afterKeep();
  if (!move(fresh, exe)) {
    const DWORD e = GetLastError();
    move(old, exe);
    DeleteFileW(Widen(fresh).c_str());
    return moveError(fresh, e);
  }
  return {};
}

Error Undo(const std::string& exe) {
  const std::string old = OldPath(exe);
  // A program file in use cannot be overwritten, only moved aside.
  const std::string aside = NewPath(exe);
  DeleteFileW(Widen(aside).c_str());
  if (!move(exe, aside)) return moveError(exe, GetLastError());
  if (!move(old, exe)) {
    const DWORD e = GetLastError();
    move(aside, exe);
    return moveError(old, e);
  }
  // The new program did not start, so nothing holds its file; should
  // something still, the next start's clean-up of leftovers removes it.
  DeleteFileW(Widen(aside).c_str());
  return {};
}

}  // namespace tov::selfupdate
