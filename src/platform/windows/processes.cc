#include "platform/windows/processes.h"

#include <windows.h>

#include "base/wide_windows.h"
#include "platform/windows/windows_platform.h"

namespace tov::platform {

std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  // Backslashes are literal except before a quote, where each one must be
  // doubled; a closing quote follows the argument's trailing backslashes.
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

Error StartDetached(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring cmd = QuoteArgument(program);
  for (const auto& a : args) cmd += L" " + QuoteArgument(a);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si,
                      &pi)) {
    return Errorf("start {}: {}", Narrow(program), Win32Message(GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Error WindowsPlatform::OpenURL(const std::string& url) {
  // The shell's URL handler hands the address to its registered program:
  // the browser, or the Steam client for steam:// links.
  return StartDetached(L"rundll32", {L"url.dll,FileProtocolHandler", Widen(url)});
}

Error WindowsPlatform::OpenFolder(const std::string& path) { return StartDetached(L"explorer.exe", {Widen(path)}); }

Error WindowsPlatform::StartProgram(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  for (const auto& a : args) wide.push_back(Widen(a));
  return StartDetached(Widen(path), wide);
}

bool WindowsPlatform::ProgramManaged(const std::string& exePath) {
  // A program in a folder this user cannot write (Program Files without
  // elevation) is updated by whoever installed it.
  std::wstring dir = Widen(exePath);
  const size_t cut = dir.find_last_of(L"\\/");
  dir = cut == std::wstring::npos ? L"." : dir.substr(0, cut);
  const std::wstring probe = dir + L"\\.tovloader-write-probe";
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
}

}  // namespace tov::platform
