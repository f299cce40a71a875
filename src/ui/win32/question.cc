#include "ui/win32/question.h"

#include "base/wide_windows.h"

namespace tov::ui {

namespace {
// The questions asked on this thread, and the box its current question
// made (a message box gives no handle to its window).
thread_local Questions* asking = nullptr;
thread_local HWND box = nullptr;
}  // namespace

// Sees the windows this thread creates while it asks: the first top-level
// one is the box (its buttons are its children).
LRESULT CALLBACK Questions::onWindowCreated(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_CREATEWND && box == nullptr && asking != nullptr &&
      reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs->hwndParent == nullptr) {
    box = reinterpret_cast<HWND>(wp);
    std::lock_guard lock(asking->mu_);
    asking->open_.insert(box);
    // Taken once the box waits for its answer.
    if (asking->closed_) PostMessageW(box, WM_COMMAND, IDNO, 0);
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

bool Questions::AskYesNo(const std::string& title, const std::string& text) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
  }
  asking = this;
  box = nullptr;
  HHOOK hook = SetWindowsHookExW(WH_CBT, onWindowCreated, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(nullptr, Widen(text).c_str(), Widen(title).c_str(), MB_YESNO | MB_ICONINFORMATION);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  std::lock_guard lock(mu_);
  open_.erase(box);
  asking = nullptr;
  box = nullptr;
  return answer == IDYES && !closed_;
}

void Questions::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // The buttons' own command: the box ends as if No was clicked.
  for (HWND w : open_) PostMessageW(w, WM_COMMAND, IDNO, 0);
}

}  // namespace tov::ui
