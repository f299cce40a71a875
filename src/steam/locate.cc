/*
 * Finds the game folder, either by searching Steam's libraries or by climbing up from a path the
 * user gave, and derives the other paths from it. The search goes from roots to library folders to
 * app manifests, and the first folder that passes IsGameDir wins. PathKey decides which paths
 * count as equal, while the results keep the spelling they came with. A file that cannot be read
 * or parsed ends only its own branch of the search.
 */
#include <filesystem>
#include <set>
#include <system_error>

#include "fsutil/fsutil.h"
#include "base/strings.h"
#include "steam/steam.h"

namespace tov::steam {
namespace fs = std::filesystem;

namespace {

// The parent as a plain string ("." for a bare name, the root for the root).
std::string parentOf(const std::string& p) {
  fs::path path(p);
  // The root comes back unchanged, which is how a caller climbing upwards notices that it cannot
  // go further.
  if (path == path.root_path()) return p;
  std::string parent = path.parent_path().string();
  if (parent.empty()) return ".";
  return parent;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  std::string n = fs::path(path).lexically_normal().string();
  // The root's length is the floor for the stripping below, so "/" stays whole while "/a/b/"
  // becomes "/a/b".
  const std::string root = fs::path(n).root_path().string();
  while (n.size() > 1 && n.size() > root.size() && (n.back() == '/' || n.back() == '\\')) n.pop_back();
  if (n.empty()) return ".";
  return n;
}

bool IsGameDir(const std::string& dir) {
  std::error_code ec;
  const fs::path gi = fs::path(dir) / "game" / "citadel" / "gameinfo.gi";
  const auto st = fs::status(gi, ec);
  if (ec) return false;
  return fs::exists(st) && !fs::is_directory(st);
}

std::string NormalizeGameDir(std::string_view input) {
  std::string_view s = TrimSpace(input);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (s.empty()) return "";
  std::string p = CleanPath(s);
  // Four tries cover the deepest accepted input: /g/Deadlock/game/citadel/gameinfo.gi is tested as
  // it stands, then citadel, game and at last Deadlock, which passes.
  for (int i = 0; i < 4; ++i) {
    if (p.empty() || p == ".") return "";
    if (IsGameDir(p)) return p;
    std::string parent = parentOf(p);
    if (parent == p) return "";
    p = std::move(parent);
  }
  return "";
}

std::string ManifestPath(const std::string& gameDir) {
  // gameDir must not end in a separator: the first parentOf would then remove only that separator,
  // and the manifest would be looked for in common instead of steamapps.
  return fsutil::JoinPath(parentOf(parentOf(gameDir)), kManifestName);
}

GamePaths Paths(const std::string& gameDir) {
  const std::string citadel = fsutil::JoinPath(fsutil::JoinPath(gameDir, "game"), "citadel");
  return GamePaths{
      .citadel = CleanPath(citadel),
      .addons = CleanPath(fsutil::JoinPath(citadel, "addons")),
      .gameinfo = CleanPath(fsutil::JoinPath(citadel, "gameinfo.gi")),
  };
}

std::vector<std::string> UniquePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& p : paths) {
    if (!p.empty() && seen.insert(PathKey(p)).second) out.push_back(p);
  }
  return out;
}

std::vector<std::string> LibraryFolders(const std::string& root) {
  std::vector<std::string> out{root};
  std::set<std::string> seen{PathKey(root)};
  auto add = [&](const std::string& p) {
    if (seen.insert(PathKey(p)).second) out.push_back(p);
  };
  auto text = fsutil::ReadFile(fsutil::JoinPath(fsutil::JoinPath(root, "steamapps"), "libraryfolders.vdf"));
  if (!text) return out;
  auto doc = ParseVDF(*text);
  if (!doc) return out;
  const VDF* libs = doc->Sub("libraryfolders");
  if (!libs) return out;
  // Entries come in the string order of their keys, so "10" is visited before "2".
  for (const auto& [key, v] : libs->entries()) {
    if (!v.isBlock) {
      // A plain string counts as a library only if it holds a slash or backslash; a value such as
      // "12" is passed over.
      if (v.str.find_first_of("\\/") != std::string::npos) add(v.str);
      continue;
    }
    std::string path = v.block->Get({"path"});
    if (!path.empty()) add(path);
  }
  return out;
}

Result<std::string> FindGame(const SteamEnv& env) { return FindGameInRoots(SteamRoots(env)); }

Result<std::string> FindGameInRoots(const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    for (const std::string& lib : LibraryFolders(root)) {
      const std::string steamapps = fsutil::JoinPath(lib, "steamapps");
      auto text = fsutil::ReadFile(fsutil::JoinPath(steamapps, kManifestName));
      if (!text) continue;
      auto doc = ParseVDF(*text);
      if (!doc) continue;
      std::string dir = doc->Get({"AppState", "installdir"});
      if (dir.empty()) dir = kDefaultInstallDir;
      const std::string candidate = fsutil::JoinPath(fsutil::JoinPath(steamapps, "common"), dir);
      if (IsGameDir(candidate)) return candidate;
    }
  }
  return Fail(Error::New("Deadlock not found in any Steam library"));
}

}  // namespace tov::steam
