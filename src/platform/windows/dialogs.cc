// Message boxes, with no owner window.
#include <windows.h>

#include "base/wide_windows.h"
#include "platform/windows/windows_platform.h"

namespace tov::platform {

void WindowsPlatform::ShowError(const std::string& title, const std::string& text) {
  // The widened temporaries live until MessageBoxW returns, once the box is closed.
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(title).c_str(), MB_OK | MB_ICONERROR);
}

bool WindowsPlatform::AskYesNo(const std::string& title, const std::string& text) {
  // Only IDYES counts as yes: MessageBoxW returns 0 when it fails, which reads as no.
  return MessageBoxW(nullptr, Widen(text).c_str(), Widen(title).c_str(), MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

}  // namespace tov::platform
