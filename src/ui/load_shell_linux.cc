// Finds and loads the shell module. It sits beside the executable in the
// build, and in the library folder once installed.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "platform/platform.h"
#include "ui/shell.h"

namespace tov::ui {

namespace {

constexpr const char* kModuleName = "tovshell.so";

bool haveDisplay() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// The folders the module may be in, nearest first.
std::vector<std::filesystem::path> moduleDirs() {
  std::vector<std::filesystem::path> dirs;
  if (auto exe = platform::Current().ExecutablePath()) {
    const auto bin = std::filesystem::path(*exe).parent_path();
    dirs.push_back(bin);
    dirs.push_back(bin.parent_path() / "lib" / "tovloader");
  }
  return dirs;
}

}  // namespace

std::unique_ptr<Shell> LoadShell(ShellDeps deps) {
  if (!haveDisplay()) return nullptr;
  std::string why = "module not found";
  for (const auto& dir : moduleDirs()) {
    const auto path = dir / kModuleName;
    if (!std::filesystem::exists(path)) continue;
    // Kept loaded for the life of the process: the shell's objects and the
    // libraries it brings cannot be unloaded safely.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* err = ::dlerror();
      why = err != nullptr ? err : "cannot load";
      break;
    }
    auto entry = reinterpret_cast<ShellEntry>(::dlsym(lib, kShellEntry));
    if (entry == nullptr) {
      why = "no entry point";
      break;
    }
    deps.moduleDir = dir.string();
    Shell* shell = entry(&deps);
    if (shell == nullptr) return nullptr;  // the module said why
    return std::unique_ptr<Shell>(shell);
  }
  Logf("desktop shell: {}; running without window and tray", why);
  return nullptr;
}

}  // namespace tov::ui
