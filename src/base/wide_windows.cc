/*
 * Converts text between UTF-8 and UTF-16 by asking the system for the length first and filling a
 * string of that size second, and words Win32 error codes through the same conversion.
 */
#include "base/wide_windows.h"

#include <windows.h>

#include <fmt/format.h>

namespace tov {

std::wstring Widen(std::string_view utf8) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The explicit length means that no terminator is counted in n.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Win32Message(unsigned long code) {
  // Some calls fail without setting a code (CreateWindowEx without a
  // desktop under Wine); the system's words for 0 would call that a success.
  if (code == ERROR_SUCCESS) return "failed without an error code";
  wchar_t* buf = nullptr;
  // No arguments are passed, so placeholders such as %1 in a message must be left alone. The
  // system allocates buf, which LocalFree has to release.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                 reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? Narrow(std::wstring_view(buf, n)) : std::string();
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = fmt::format("Windows error {}", code);
  return text;
}

}  // namespace tov
