// Finding the game's processes in /proc. The game runs under Proton/Wine, so
// a process counts as the game when its command name or the base name of its
// argv[0] (often a Windows path such as Z:\...\deadlock.exe) is
// "deadlock.exe", ignoring letter case.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

namespace tov::platform {

inline constexpr std::string_view kGameImageName = "deadlock.exe";

// True when the last component of path (split at '/' and '\') is the game's
// image name, ignoring case.
bool IsGameImageName(std::string_view path);

// Decides from the text of /proc/<pid>/stat and the start of
// /proc/<pid>/cmdline. Zombies are not running; kernel threads never match.
bool IsGameProcess(std::string_view stat, std::string_view cmdline);

// Every game process under procRoot; empty when procRoot cannot be read.
std::set<uint32_t> ScanGamePIDs(const char* procRoot = "/proc");

// Whether the single process pid is a game process.
bool IsGamePID(uint32_t pid, const char* procRoot = "/proc");

}  // namespace tov::platform
