// The persistent state: everything the loader remembers between runs, held
// in memory as State and written as state.json. The record has no lock of
// its own; the application's state lock guards it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace tov::mods {

struct Settings {
  bool AutoUpdate = true;
  bool StartWithWindows = true;
  bool KeepGameinfo = true;
  bool ShowMature = false;
  bool QueueAlert = false;
  bool AlertFlash = false;
  bool AlertNotify = false;
  bool AlertPhone = false;
  std::map<std::string, bool> DontAsk;
};

struct Mod {
  std::string ID;
  std::string Source;  // "catalog", "repo", "gamebanana" or "local"
  std::string Name;
  std::string Version;
  bool Enabled = false;
  int Order = 0;
  std::vector<std::string> Files;
  std::string Config;
  std::map<std::string, std::string> ConfigSet;
  std::vector<std::string> Paks;
  std::string Page;
  std::string Image;
  std::string Category;
  Time InstalledAt;
  std::string Game;
  bool Parked = false;
  std::string Builds;
  std::string Set;
  std::string SetNext;
  std::string SetGame;
  std::string SetCore;
  std::string SetNote;
  std::string SetFailed;
  std::string Repo;
  std::string RepoMod;
  int64_t GBID = 0;
  std::string GBModel;
  int64_t GBFileID = 0;
  std::string GBFileName;
  int64_t GBModified = 0;
  bool GBPinned = false;

  // "Files" distinguishes an empty list from one that never had an entry
  // (the latter is written as null).
  bool filesNull = true;
};

struct AppliedPak {
  std::string Name;
  int64_t Size = 0;
  std::string SHA256;
  std::string ModID;
};

// A mod's store folder being replaced by a freshly unpacked one; saved
// before the first rename (see mods/swap.h).
struct StoreSwap {
  std::string ID;
  bool HadFolder = false;  // the mod's folder existed before the swap
};

struct WindowRect {
  int X = 0, Y = 0, W = 0, H = 0;
  bool Maximized = false;
};

struct Repo {
  std::string ID;
  std::string URL;
  std::string Name;
  bool Enabled = false;
  std::string Key;
  std::string KeyLast4;
  Time AddedAt;
};

struct Repair {
  Time Started;
  std::string LastUpdated;
  bool SawCheck = false;
};

struct NoModsRun {
  Time Started;
  bool SawRunning = false;
};

struct State {
  std::string GameDir;
  mods::Settings Settings;
  std::vector<Mod> Mods;
  std::vector<AppliedPak> Applied;
  // The paks an apply is about to put in place, saved before its first
  // rename: after a crash, a file matching one of them is the loader's own.
  // Empty once the apply has ended.
  std::vector<AppliedPak> Planned;
  // The store folders being swapped whose new record is not saved yet: a
  // start that finds one puts the old folder back.
  std::vector<StoreSwap> Swaps;
  bool AppliedOnce = false;
  bool PendingApply = false;
  std::string ApplyError;  // memory only
  bool RunKeyInit = false;
  bool QueueAlertInit = false;
  bool AlertPartsInit = false;
  std::string AlertKey;
  std::optional<WindowRect> Window;
  std::string NotifiedLoader;
  // The version the last self-update put in place. A program that still
  // reports an older version than that (a release built with the wrong
  // number) is not updated to it again automatically, so it cannot update
  // itself at every start.
  std::string SelfUpdatedTo;
  std::vector<Repo> Repos;
  bool TovrikDisabled = false;
  bool ModsOff = false;
  Time StartSeen;
  std::string CorruptSeen;
  std::optional<mods::Repair> Repair;
  std::optional<mods::NoModsRun> NoModsRun;

  // Lists written as null until they have had an entry, as the file had them.
  bool modsNull = true;
  bool appliedNull = true;

  // Writes the state to path atomically (normalises first).
  Error Save(const std::string& path);
  // Stable sort of Mods by Order, then Order = 1..n.
  void normalize();
  // Adds m, or replaces the mod with the same id keeping its place and
  // its on/off state.
  void AddMod(Mod m);
  // Removes every mod with this id and renumbers.
  void RemoveMod(const std::string& id);
  // Listed ids first in the given order, the rest after in their old order.
  void SetOrder(const std::vector<std::string>& ids);

  // True when a parked mod's slot still holds its real VPK (an apply is due).
  bool StaleParkedPaks() const;

  // The mod with this id, or nullptr.
  Mod* FindMod(const std::string& id);
  const Mod* FindMod(const std::string& id) const;

  // The whole file form (also used by tests to compare bytes).
  Json ToJSON() const;
};

// Loads path. Always returns a usable record; on error it is the default one.
struct LoadResult {
  State state;
  Error err;
};
LoadResult LoadState(const std::string& path);

// Decoding of the records, shared with other documents that embed them.
Json ModToJSON(const Mod& m);
Error ModFromJSON(const JsonDoc& j, Mod& m);
// The settings record as the state file and the API write and read it;
// reading leaves fields of missing keys as they are.
Json SettingsToJSON(const Settings& s);
Error SettingsFromJSON(const JsonDoc& j, Settings& s);

}  // namespace tov::mods
