/*
 * Looks up the installed WebView2 version in the registry and words the question asked when there
 * is none. The lookup tries the machine-wide key first, then the user's, and stops at the first
 * usable version. A failed read and the uninstalled marker both come back as an empty string, so
 * callers have one thing to test.
 */
#include "ui/win32/webview_runtime.h"

#include <windows.h>

#include "base/wide_windows.h"

namespace tov::ui {

namespace {

// The runtime's client id in EdgeUpdate, the same in every installation.
constexpr wchar_t kClient[] = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string readVersion(HKEY root, const std::wstring& key) {
  wchar_t buf[128];
  // RegGetValueW counts this size in bytes, not characters. It also ends the string with a null,
  // and a value too long for buf fails and reads as not installed.
  DWORD size = sizeof(buf);
  if (RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return "";
  std::string v = Narrow(buf);
  // An uninstalled runtime leaves "0.0.0.0" behind.
  return v == "0.0.0.0" ? "" : v;
}

}  // namespace

WebViewRuntime FindWebViewRuntime() {
  WebViewRuntime rt;
  for (const auto& [root, key] : {std::pair{HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node") + kClient},
                                  std::pair{HKEY_CURRENT_USER, std::wstring(L"Software") + kClient}}) {
    rt.version = readVersion(root, key);
    if (!rt.version.empty()) break;
  }
  return rt;
}

std::string MissingRuntimeText() {
  return std::string(
             "Tovrik Mod Loader needs the Microsoft Edge WebView2 Runtime, which is missing on this PC.\n\n"
             "It is free and comes with Windows 10/11 updates. Open the download page now?\n\n") +
         kWebViewDownloadURL;
}

bool AskInstallRuntime(Questions& questions) {
  return questions.AskYesNo("Tovrik Mod Loader", MissingRuntimeText());
}

}  // namespace tov::ui
