// Saving a registry key's tree for a test and putting it back afterwards,
// so that tests can write the registry of the Wine prefix freely. The copy
// is kept under HKCU\Software\TovLoaderTestBackup while the test runs.
// Tests run in parallel processes: a backup holds a lock shared by all of
// them for its life, so one test's Steam keys never show in another's.
#pragma once

#include <windows.h>

#include <string>

namespace tov::testing {

class KeyBackup {
 public:
  KeyBackup(HKEY root, std::wstring key) : root_(root), key_(std::move(key)) {
    // A thread may take the lock again: a test holds several backups.
    lock_ = CreateMutexW(nullptr, FALSE, L"Local\\TovLoaderTestRegistry");
    if (lock_ != nullptr) WaitForSingleObject(lock_, INFINITE);
    static int made = 0;
    copy_ = L"Software\\TovLoaderTestBackup\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(made++);
    RegDeleteTreeW(HKEY_CURRENT_USER, copy_.c_str());
    existed_ = copyTree(root_, key_, HKEY_CURRENT_USER, copy_);
  }
  ~KeyBackup() {
    RegDeleteTreeW(root_, key_.c_str());
    if (existed_) copyTree(HKEY_CURRENT_USER, copy_, root_, key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, copy_.c_str());
    if (lock_ != nullptr) {
      ReleaseMutex(lock_);
      CloseHandle(lock_);
    }
  }
  KeyBackup(const KeyBackup&) = delete;
  KeyBackup& operator=(const KeyBackup&) = delete;

 private:
  static bool copyTree(HKEY fromRoot, const std::wstring& from, HKEY toRoot, const std::wstring& to) {
    HKEY src = nullptr, dst = nullptr;
    if (RegOpenKeyExW(fromRoot, from.c_str(), 0, KEY_READ, &src) != ERROR_SUCCESS) return false;
    bool ok = RegCreateKeyExW(toRoot, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dst, nullptr) == ERROR_SUCCESS &&
              RegCopyTreeW(src, nullptr, dst) == ERROR_SUCCESS;
    if (dst != nullptr) RegCloseKey(dst);
    RegCloseKey(src);
    return ok;
  }

  HKEY root_;
  std::wstring key_;
  std::wstring copy_;
  bool existed_ = false;
  HANDLE lock_ = nullptr;
};

}  // namespace tov::testing
