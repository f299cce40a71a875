// Steam roots on Windows: the install path of the machine-wide key, the
// user's SteamPath, then the default install folders. Keys or values that
// cannot be read are skipped.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "base/wide_windows.h"
#include "steam/steam.h"

namespace tov::steam {
namespace {

std::string readRegString(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  HKEY key;
  if (RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "";
  wchar_t buf[1024];
  DWORD size = sizeof(buf);
  DWORD type = 0;
  LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return "";
  size_t len = size / sizeof(wchar_t);
  while (len > 0 && buf[len - 1] == L'\0') --len;
  return Narrow(std::wstring_view(buf, len));
}

}  // namespace

// Windows paths compare ignoring letter case after lexical cleaning.
std::string PathKey(const std::string& path) {
  return AsciiLower(CleanPath(path));
}

std::vector<std::string> SteamRoots(const SteamEnv&) {
  std::string steamPath = readRegString(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath");
  std::replace(steamPath.begin(), steamPath.end(), '/', '\\');
  const std::vector<std::string> candidates = {
      readRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath"),
      steamPath,
      "C:\\Program Files (x86)\\Steam",
      "C:\\Program Files\\Steam",
  };
  return UniquePaths(candidates);
}

}  // namespace tov::steam
