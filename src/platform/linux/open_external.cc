// Handing links and folders to the desktop: xdg-open picks the user's
// browser, file manager or, for steam:// links, the Steam client.
#include "platform/linux/linux_platform.h"
#include "platform/linux/spawn.h"

namespace tov::platform {

namespace {

Error openWithDesktop(const std::string& target) {
  // xdg-open reads a leading '-' as one of its own options.
  if (target.empty() || target.front() == '-') {
    return Errorf("refusing to open {:?}", target);
  }
  auto pid = SpawnDetached({"xdg-open", target});
  if (!pid) return pid.error();
  return {};
}

}  // namespace

Error LinuxPlatform::OpenURL(const std::string& url) { return openWithDesktop(url); }

Error LinuxPlatform::OpenFolder(const std::string& path) { return openWithDesktop(path); }

}  // namespace tov::platform
