// The game's gameinfo.gi: the search-path edit that makes the game load the
// addons folder (added, removed, reported, touching nothing else in the
// file), the check of gameinfo.gi files that mods bring, and the merge of
// mods' game settings into the game's file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tov::gameinfo {

// The largest mod-supplied gameinfo.gi the loader accepts.
inline constexpr size_t MaxConfigSize = 2097152;

// The first line of a file into which the loader merged settings.
inline constexpr std::string_view kMergeMarker =
    "// Tovrik Mod Loader merged game settings into this file from: ";

// Whether the search path is in place, for the status record.
struct Report {
  bool Addons = false;
  std::vector<std::string> MissingWrite;  // e.g. "Write core", in table order

  bool Patched() const { return Addons && MissingWrite.empty(); }
  Json ToJSON() const;
};

// One source of settings: a mod's name (empty for the user's own values)
// and the full text of a gameinfo.gi-style file.
struct Config {
  std::string Name;
  std::string Text;
};

// What a write of gameinfo.gi did. err can be set while changed is true: a
// rebuild that skipped a mod's broken settings still writes the others.
struct FixResult {
  bool changed = false;
  Error err;
};

// A text after a line edit.
struct Edited {
  std::string text;
  bool changed = false;
};

// One adjustable setting of a mod's ConVars block.
struct Entry {
  std::string Key;
  std::string Value;
  std::string Default;
  std::string Note;
  std::string Section;
  bool Off = false;  // commented out in the mod's file

  Json ToJSON() const;
  bool operator==(const Entry&) const = default;
};

Result<Report> Check(std::string_view text);
// Check of the game's gameinfo.gi; a read error is returned as it is.
Result<Report> Status(const std::string& gameDir);
// Adds the addons search path and the missing write entries.
Result<Edited> Ensure(std::string_view text);
// Removes the addons search path and the trailing write entries.
Result<Edited> Strip(std::string_view text);

// Brings gameinfo.gi into the patched state with the mods' settings merged.
FixResult Fix(const std::string& gameDir, const std::vector<Config>& configs);
// Takes the patch (and any merged settings) out again.
FixResult Unfix(const std::string& gameDir);

// Refuses a mod-supplied gameinfo.gi that is too big or cannot be read.
Error CheckConfig(std::string_view text);

// The base text with the source's GameInfo values merged in.
Result<std::string> Overlay(std::string_view base, std::string_view source);

std::vector<Entry> Entries(std::string_view text);
// A small settings file with the given keys' values in list order.
std::string ConVarsConfig(const std::map<std::string, std::string>& values,
                          const std::vector<std::string>& keys);
bool ValidKey(std::string_view s);
bool ValidValue(std::string_view s);

}  // namespace tov::gameinfo
