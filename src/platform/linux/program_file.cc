// The loader's own program file: starting a new copy of it, and whether the
// package manager owns it. The .deb puts the program into /usr/bin, which
// only the administrator may write; the package manager updates it there,
// and even an administrator's loader leaves it to the package manager.
#include "platform/linux/program_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/linux_platform.h"
#include "platform/linux/spawn.h"

namespace tov::platform {

bool SystemProgramPath(std::string_view exePath) {
  if (exePath.starts_with("/usr/local/")) return false;
  for (std::string_view dir : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/snap/"}) {
    if (exePath.starts_with(dir)) return true;
  }
  return false;
}

Error LinuxPlatform::StartProgram(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = SpawnDetached(argv);
  if (!pid) return pid.error();
  return {};
}

bool LinuxPlatform::ProgramManaged(const std::string& exePath) {
  if (SystemProgramPath(exePath)) return true;
  const std::string dir = std::filesystem::path(exePath).parent_path().string();
  return ::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK, AT_EACCESS) != 0;
}

}  // namespace tov::platform
