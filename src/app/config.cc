// Per-mod game settings: listing a mod's settings with the user's own
// values, storing those values, and the sources the gameinfo.gi rebuild
// merges.
#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "base/log.h"
#include "fsutil/fsutil.h"

namespace tov::app {

namespace fs = std::filesystem;

// "set" appears only when the user has stored a value, which lets the reader tell an override from
// the file's own value; a stored empty string still appears.
Json ConfigEntry::ToJSON() const {
  Json j = entry.ToJSON();
  if (Set) j["set"] = *Set;
  return j;
}

// Joins the settings in the mod's config file with the user's values. Values and path are copied
// under the state lock, and the file is read after it is released.
Result<std::vector<ConfigEntry>> App::ConfigEntries(const std::string& id) {
  std::map<std::string, std::string> set;
  std::string path;
  {
    auto st = library_.Lock();
    const mods::Mod* m = st->FindMod(id);
    if (m == nullptr || m->Config.empty()) return Fail(Error::New("this mod has no game settings"));
    set = m->ConfigSet;
    path = (fs::path(library_.Store().ModDir(m->ID)) / m->Config).string();
  }
  auto text = fsutil::ReadFile(path);
  if (!text) return Fail(text.error());
  std::vector<ConfigEntry> out;
  for (gameinfo::Entry& e : gameinfo::Entries(*text)) {
    ConfigEntry c{std::move(e), std::nullopt};
    // e was moved into c above, so the key has to be read from c.
    if (auto it = set.find(c.entry.Key); it != set.end()) c.Set = it->second;
    out.push_back(std::move(c));
  }
  return out;
}

// Checks every key and value before changing anything, so one bad entry leaves all settings as
// they were. A value of nullopt drops the user's override; a key absent from values keeps what it
// had.
Error App::SetConfigValues(const std::string& id,
                           const std::map<std::string, std::optional<std::string>>& values) {
  auto entries = ConfigEntries(id);
  if (!entries) return entries.error();
  for (const auto& [key, value] : values) {
    bool known = false;
    for (const ConfigEntry& e : *entries) known = known || e.entry.Key == key;
    if (!known) return Errorf("{} is not a setting of this mod", key);
    if (value && !gameinfo::ValidValue(*value)) {
      return Errorf("{}: that value can't be used (no quotes or braces, 64 characters at most)", key);
    }
  }
  OpBracket op = beginOp("Changing game settings");
  {
    auto st = library_.Lock();
    // Looked up again because the lock was not held during the checks and the mod may have been
    // removed since.
    mods::Mod* m = st->FindMod(id);
    if (m == nullptr) return Error::New("no such mod");
    for (const auto& [key, value] : values) {
      if (value) {
        m->ConfigSet[key] = *value;
      } else {
        m->ConfigSet.erase(key);
      }
    }
  }
  return changedLocked();
}

Result<std::vector<std::string>> App::configKeys(const std::string& path) {
  auto text = fsutil::ReadFile(path);
  if (!text) return Fail(text.error());
  std::vector<std::string> keys;
  for (const gameinfo::Entry& e : gameinfo::Entries(*text)) keys.push_back(e.Key);
  return keys;
}

// Splits the user's values by whether their key is in keys: before {a: 1, b: 2} with keys {b}
// fills kept with {b: 2} and returns {a}. kept is cleared first, so it must not be the same map as
// before.
std::vector<std::string> App::keepConfigValues(const std::map<std::string, std::string>& before,
                                               const std::vector<std::string>& keys,
                                               std::map<std::string, std::string>& kept) {
  kept.clear();
  std::vector<std::string> dropped;
  for (const auto& [key, value] : before) {
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      kept.emplace(key, value);
    } else {
      dropped.push_back(key);
    }
  }
  return dropped;
}

// Reads the state it is given without locking. Disabled and parked mods contribute nothing, and an
// unreadable config is logged and skipped so that the other mods still get theirs.
std::vector<gameinfo::Config> App::configs(const mods::State& st) {
  std::vector<gameinfo::Config> out;
  for (const mods::Mod& m : st.Mods) {
    if (!m.Enabled || m.Config.empty() || m.Parked) continue;
    auto text = fsutil::ReadFile((fs::path(library_.Store().ModDir(m.ID)) / m.Config).string());
    if (!text) {
      Logf("config of {}: {}", m.ID, text.error());
      continue;
    }
    if (!m.ConfigSet.empty()) {
      std::vector<std::string> keys;
      for (const gameinfo::Entry& e : gameinfo::Entries(*text)) keys.push_back(e.Key);
      // The user's values go in as an entry of their own, ahead of the mod's text, and the mod's
      // file itself stays unchanged.
      out.push_back(gameinfo::Config{"", gameinfo::ConVarsConfig(m.ConfigSet, keys)});
    }
    out.push_back(gameinfo::Config{m.Name, *text});
  }
  return out;
}

}  // namespace tov::app
