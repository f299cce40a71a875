// Ctrl+C, Ctrl+Break and closing the console become an orderly quit where
// the program has a console (the test programs): Windows calls the handler
// on a thread of its own, which asks the program to quit. The loader itself
// is a windowed program and hears of signing out and shutting down through
// its tray window instead.
#include <windows.h>

#include <mutex>

#include "base/log.h"
#include "platform/platform.h"

namespace tov::platform {

namespace {

std::mutex watchMu;
std::function<void()>* current = nullptr;  // watchMu

BOOL WINAPI onConsoleEvent(DWORD event) {
  std::lock_guard lock(watchMu);
  if (current == nullptr) return FALSE;
  (*current)();
  return TRUE;
}

class ConsoleWatch final : public TerminationWatch {
 public:
  explicit ConsoleWatch(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    std::lock_guard lock(watchMu);
    current = &onSignal_;
  }
  ~ConsoleWatch() override {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::lock_guard lock(watchMu);
    current = nullptr;
  }

 private:
  std::function<void()> onSignal_;
};

}  // namespace

std::unique_ptr<TerminationWatch> WatchTermination(std::function<void()> onSignal) {
  auto watch = std::make_unique<ConsoleWatch>(std::move(onSignal));
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    Logf("signals: SetConsoleCtrlHandler failed ({})", GetLastError());
    return nullptr;
  }
  return watch;
}

}  // namespace tov::platform
