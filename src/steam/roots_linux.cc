// Steam roots on Linux. Steam keeps its registry values in
// ~/.steam/registry.vdf; ~/.steam/steam and ~/.steam/root are usually links
// to the real installation, which is why roots are compared after resolving
// links.
#include <filesystem>
#include <system_error>

#include "fsutil/fsutil.h"
#include "steam/steam.h"

namespace tov::steam {
namespace fs = std::filesystem;

std::string PathKey(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return CleanPath(path);
  return resolved.string();
}

std::vector<std::string> LinuxSteamRoots(const std::string& home) {
  std::vector<std::string> candidates;
  if (!home.empty()) {
    const fs::path h(home);
    if (auto text = fsutil::ReadFile((h / ".steam" / "registry.vdf").string())) {
      if (auto doc = ParseVDF(*text)) {
        candidates.push_back(doc->Get({"Registry", "HKCU", "Software", "Valve", "Steam", "SteamPath"}));
      }
    }
    candidates.push_back((h / ".steam" / "steam").string());
    candidates.push_back((h / ".steam" / "root").string());
    candidates.push_back((h / ".local" / "share" / "Steam").string());
    candidates.push_back((h / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam").string());
    candidates.push_back((h / "snap" / "steam" / "common" / ".local" / "share" / "Steam").string());
  }
  return UniquePaths(candidates);
}

std::vector<std::string> SteamRoots(const SteamEnv& env) { return LinuxSteamRoots(env.home); }

}  // namespace tov::steam
