// Where the user's files live on Linux (XDG base directories).
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace tov::platform {

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

Result<std::string> LinuxPlatform::HomeDir() {
  if (std::string h = EnvOrEmpty("HOME"); !h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir);
  }
  return Fail(Error::New("$HOME is not defined"));
}

Result<std::string> LinuxPlatform::UserDataBase() {
  // LOCALAPPDATA is honoured for parity with the Windows build.
  if (std::string v = EnvOrEmpty("LOCALAPPDATA"); !v.empty()) return v;
  if (std::string v = EnvOrEmpty("XDG_DATA_HOME"); !v.empty()) return v;
  auto home = HomeDir();
  if (!home) return home;
  return *home + "/.local/share";
}

Result<std::string> LinuxPlatform::ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0) return Fail(Errorf("readlink /proc/self/exe: {}", std::strerror(errno)));
  return std::string(buf.data(), static_cast<size_t>(n));
}

int LinuxPlatform::ProcessID() { return static_cast<int>(::getpid()); }

Platform& Native() {
  // Never destroyed: background threads may still ask about the game while
  // the process exits, after static destructors have run.
  static auto* p = new LinuxPlatform;
  return *p;
}

}  // namespace tov::platform
