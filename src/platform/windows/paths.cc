// Where the user's files live on Windows.
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>

#include "base/wide_windows.h"
#include "platform/windows/windows_platform.h"

namespace tov::platform {

namespace {

std::string env(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v == nullptr ? std::string() : Narrow(v);
}

Result<std::string> knownFolder(REFKNOWNFOLDERID id, const char* what) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path != nullptr ? Narrow(path) : std::string();
  CoTaskMemFree(path);
  if (out.empty()) return Fail(Errorf("the {} folder is not known", what));
  return out;
}

}  // namespace

Result<std::string> WindowsPlatform::HomeDir() {
  if (std::string h = env(L"USERPROFILE"); !h.empty()) return h;
  return knownFolder(FOLDERID_Profile, "profile");
}

Result<std::string> WindowsPlatform::UserDataBase() {
  if (std::string v = env(L"LOCALAPPDATA"); !v.empty()) return v;
  // Without LOCALAPPDATA the roaming application-data folder serves.
  return knownFolder(FOLDERID_RoamingAppData, "application data");
}

Result<std::string> WindowsPlatform::ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(Errorf("GetModuleFileName: {}", Win32Message(GetLastError())));
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

int WindowsPlatform::ProcessID() { return static_cast<int>(GetCurrentProcessId()); }

Platform& Native() {
  // Never destroyed: background threads may still ask about the game while
  // the process exits, after static destructors have run.
  static auto* p = new WindowsPlatform;
  return *p;
}

}  // namespace tov::platform
