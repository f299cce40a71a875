// The game's process and window: a /proc scan for the processes, X11 for the
// window.
#include "platform/linux/linux_platform.h"
#include "platform/linux/proc_scan.h"
#include "platform/linux/x11_windows.h"

namespace tov::platform {

LinuxPlatform::LinuxPlatform() : x11_(std::make_unique<X11Windows>()) {}
LinuxPlatform::~LinuxPlatform() = default;

bool LinuxPlatform::IsGameRunning() { return !GamePIDs().empty(); }

std::set<uint32_t> LinuxPlatform::GamePIDs() { return ScanGamePIDs(); }

bool LinuxPlatform::FlashGameWindow() {
  const auto pids = GamePIDs();
  if (pids.empty()) return false;
  return x11_->FlashGameWindow(pids);
}

bool LinuxPlatform::GameIsForeground() {
  // Only the active window's own process needs checking, not all of /proc.
  return IsGamePID(x11_->ActiveWindowPID());
}

}  // namespace tov::platform
