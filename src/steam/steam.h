// The loader's knowledge of Steam: where Deadlock is installed, what Steam's
// app manifest says about it, the game's client version, and the launch
// options the most recent Steam user set. Steam's files are only read, never
// written. Nothing here keeps state between calls, and nothing here asks the
// operating system for the user's environment: the caller passes it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "steam/vdf.h"

namespace tov::steam {

inline constexpr std::string_view kAppID = "1422450";
inline constexpr std::string_view kDefaultInstallDir = "Deadlock";
inline constexpr std::string_view kManifestName = "appmanifest_1422450.acf";
inline constexpr uint64_t steamID64Base = 76561197960265728ULL;
inline constexpr int64_t StateFullyInstalled = 4;
inline constexpr int64_t StateFilesCorrupt = 128;
inline constexpr int64_t stateWorking = 0x7F0500;

// What the locator may know of the user's environment. On Linux the Steam
// roots are found below the home folder; on Windows through the registry.
struct SteamEnv {
  std::string home;
};

// The app manifest values the loader watches.
struct AppState {
  int64_t Flags = 0;
  std::string LastUpdated;

  bool FullyInstalled() const { return Flags == StateFullyInstalled; }
  bool FilesCorrupt() const { return (Flags & StateFilesCorrupt) != 0; }
  bool Working() const { return (Flags & stateWorking) != 0; }
};

// What the loader shows about the installed game.
struct GameInfo {
  std::string Dir;
  std::string BuildID;
  std::string ClientVersion;

  Json ToJSON() const;
};

// The three paths the rest of the loader works with.
struct GamePaths {
  std::string citadel;
  std::string addons;
  std::string gameinfo;
};

// Steam roots to search, in order, de-duplicated. Implemented per operating
// system (roots_linux.cc, roots_windows.cc).
std::vector<std::string> SteamRoots(const SteamEnv& env);
// The Linux list for a home folder: SteamPath from ~/.steam/registry.vdf, then
// ~/.steam/steam, ~/.steam/root, ~/.local/share/Steam, the Flatpak and the
// Snap installs; later paths that resolve (through symlinks) to an earlier
// one are left out.
std::vector<std::string> LinuxSteamRoots(const std::string& home);
// The key two paths are compared by when de-duplicating roots and libraries.
std::string PathKey(const std::string& path);
// paths without the empty ones and without those whose key an earlier one
// has, in their order.
std::vector<std::string> UniquePaths(const std::vector<std::string>& paths);

// The library folders of a Steam root: the root itself, then those listed in
// steamapps/libraryfolders.vdf.
std::vector<std::string> LibraryFolders(const std::string& root);

// The game folder found through the Steam roots of env.
Result<std::string> FindGame(const SteamEnv& env);
// The same search over an explicit list of roots.
Result<std::string> FindGameInRoots(const std::vector<std::string>& roots);

// True when dir/game/citadel/gameinfo.gi exists and is not a folder.
bool IsGameDir(const std::string& dir);
// The game folder found from a folder or file the user typed or picked
// (the game folder, its game or game/citadel folder, or gameinfo.gi), or "".
std::string NormalizeGameDir(std::string_view input);
// Lexical clean: no "." or ".." parts, no doubled or trailing separators;
// "" becomes ".".
std::string CleanPath(std::string_view path);

// <library>/steamapps/appmanifest_1422450.acf for <library>/steamapps/common/<dir>.
std::string ManifestPath(const std::string& gameDir);
Result<AppState> ReadAppState(const std::string& gameDir);
Result<AppState> ParseAppState(std::string_view text);
// Never fails: parts that cannot be read stay empty.
GameInfo ReadGameInfo(const std::string& gameDir);

// The most recent user's launch options for the game; nullopt when no user
// configuration was found at any root.
std::optional<std::string> LaunchOptions(const SteamEnv& env);
std::optional<std::string> LaunchOptionsInRoots(const std::vector<std::string>& roots);
// True when the text holds the option -condebug (ignoring case).
bool HasCondebug(std::string_view launchOptions);

GamePaths Paths(const std::string& gameDir);

}  // namespace tov::steam
