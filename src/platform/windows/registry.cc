// The per-user registry entries: the sign-in entry in the Run key and the
// tovmod link protocol class. Values are written only when they differ, so
// that a start with everything in place writes nothing.
#include <windows.h>

#include <optional>

#include "base/wide_windows.h"
#include "platform/windows/windows_platform.h"

namespace tov::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"TovLoader";
constexpr wchar_t kProtocolKey[] = L"Software\\Classes\\tovmod";

Error regError(std::string_view what, const std::wstring& key, LSTATUS st) {
  return Errorf("{} HKCU\\{}: {}", what, Narrow(key), Win32Message(static_cast<unsigned long>(st)));
}

class Key {
 public:
  ~Key() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  // Opens or creates HKCU\subkey with query and set rights.
  LSTATUS Create(const std::wstring& subkey) {
    return RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &h_, nullptr);
  }
  LSTATUS Open(const std::wstring& subkey) {
    return RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, &h_);
  }
  // The string value, or nothing when it cannot be read as one.
  std::optional<std::wstring> Read(const wchar_t* name) const {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(h_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
      return std::nullopt;
    }
    std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(v.size() * sizeof(wchar_t));
    if (RegQueryValueExW(h_, name, nullptr, &type, reinterpret_cast<BYTE*>(v.data()), &got) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    v.resize(got / sizeof(wchar_t));
    while (!v.empty() && v.back() == L'\0') v.pop_back();
    return v;
  }
  LSTATUS Write(const wchar_t* name, const std::wstring& data) {
    return RegSetValueExW(h_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// Opens or creates the key and writes the value when it reads back
// different; an error names the key.
Error ensure(const std::wstring& subkey, const wchar_t* name, const std::wstring& data) {
  Key k;
  if (LSTATUS st = k.Create(subkey); st != ERROR_SUCCESS) return regError("open", subkey, st);
  if (k.Read(name) == data) return {};
  if (LSTATUS st = k.Write(name, data); st != ERROR_SUCCESS) return regError("write", subkey, st);
  return {};
}

}  // namespace

Error WindowsPlatform::SetRunAtStartup(bool on, const std::string& command) {
  if (on) return ensure(kRunKey, kRunValue, Widen(command));
  Key k;
  if (LSTATUS st = k.Create(kRunKey); st != ERROR_SUCCESS) return regError("open", kRunKey, st);
  const LSTATUS st = RegDeleteValueW(k.get(), kRunValue);
  if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return regError("delete TovLoader in", kRunKey, st);
  return {};
}

bool WindowsPlatform::GetRunAtStartup() {
  Key k;
  return k.Open(kRunKey) == ERROR_SUCCESS && k.Read(kRunValue).has_value();
}

Error WindowsPlatform::RegisterProtocol(const std::string& exePath) {
  const std::wstring exe = L"\"" + Widen(exePath) + L"\"";
  const std::wstring base = kProtocolKey;
  struct Entry {
    std::wstring key;
    const wchar_t* name;
    std::wstring data;
  };
  const Entry entries[] = {
      {base, nullptr, L"URL:Tovrik Mod Loader"},
      {base, L"URL Protocol", L""},
      {base + L"\\DefaultIcon", nullptr, exe + L",0"},
      {base + L"\\shell\\open\\command", nullptr, exe + L" --url \"%1\""},
  };
  for (const auto& e : entries) {
    if (Error err = ensure(e.key, e.name, e.data)) return err;
  }
  return {};
}

}  // namespace tov::platform
