// The operations that change the mod library and put the change into the
// game: the game folder, applies, installs, and edits of the mod list.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "base/clean_text.h"
#include "base/log.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "fetch/fetch.h"
#include "fsutil/fsutil.h"
#include "mods/extract.h"
#include "steam/steam.h"

namespace tov::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlayURL = "steam://rungameid/1422450";

// The display name of a dropped file: its base name without the extension
// and without a trailing "_dir" (pak-style names), cleaned for showing.
std::string localModName(const std::string& fileName) {
  std::string name = fileName;
  const size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  if (name.ends_with("_dir")) name.resize(name.size() - 4);
  return CleanName(name, "Unnamed mod");
}

void removeTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

bool App::modsOffLocked() const {
  return state.ModsOff || state.Repair.has_value() || state.NoModsRun.has_value();
}

Error App::SetGameDir(const std::string& text) {
  std::string dir;
  if (TrimSpace(text).empty()) {
    auto found = steam::FindGame(UserSteamEnv());
    if (!found) return found.error();
    dir = *found;
  } else {
    dir = steam::NormalizeGameDir(text);
    if (dir.empty()) {
      // The expected path is spelled with this system's separator.
      const std::string expected = (std::filesystem::path("game") / "citadel" / "gameinfo.gi").string();
      return Errorf("{} is not a Deadlock folder (expected {} inside)", text, expected);
    }
  }
  std::lock_guard lock(mu);
  // Records of another folder must never be taken for files in this one.
  if (steam::PathKey(dir) != steam::PathKey(state.GameDir)) {
    state.Applied.clear();
    state.AppliedOnce = false;
    state.ApplyError.clear();
  }
  state.GameDir = dir;
  Logf("game folder set to {}", dir);
  return saveLocked();
}

Error App::EnsureGameinfo() {
  std::string dir;
  bool off = false, repair = false, stale = false;
  {
    std::lock_guard lock(mu);
    dir = state.GameDir;
    off = modsOffLocked();
    repair = state.Repair.has_value();
    stale = state.StaleParkedPaks();
  }
  if (dir.empty()) return ErrNoGame;
  if (repair) return Error();
  if (off || stale) {
    gameinfo::FixResult r = gameinfo::Unfix(dir);
    if (r.changed) {
      if (off) {
        Logf("gameinfo.gi: took the loader's lines out (mods off)");
      } else {
        Logf("gameinfo.gi: took the loader's lines out (a parked mod's files for another game build "
             "are still in the addons folder)");
      }
    }
    return r.err;
  }
  if (auto as = steam::ReadAppState(dir); as && as->Working()) return Error();
  std::vector<gameinfo::Config> cfgs;
  {
    std::lock_guard lock(mu);
    cfgs = configs();
  }
  gameinfo::FixResult r = gameinfo::Fix(dir, cfgs);
  if (r.changed) {
    std::vector<std::string> names;
    for (const auto& c : cfgs) {
      if (!c.Name.empty()) names.push_back(c.Name);
    }
    if (!names.empty()) {
      Logf("gameinfo.gi: added the {} search path, the game's Mod/Write paths and the game settings of {}",
           "citadel/addons", fmt::join(names, ", "));
    } else {
      Logf("gameinfo.gi: added the {} search path and the game's Mod/Write paths", "citadel/addons");
    }
  }
  return r.err;
}

Error App::applyLocked() {
  const std::string dir = GameDir();
  if (dir.empty()) return ErrNoGame;
  if (hooks.gameRunning && hooks.gameRunning()) {
    std::lock_guard lock(mu);
    state.PendingApply = true;
    saveOrLogLocked();
    return ErrGameRunning;
  }
  if (Error err = EnsureGameinfo()) Logf("gameinfo: {}", err);
  prog.set("apply", 0, 0);
  Error err;
  bool staleBefore = false, staleAfter = false;
  {
    std::lock_guard lock(mu);
    staleBefore = state.StaleParkedPaks();
    const std::string addons = steam::Paths(dir).addons;
    err = modStore().Apply(state, addons, [this] { return saveLocked(); });
    if (err) {
      state.PendingApply = true;
      state.ApplyError = err.text();
      Logf("apply: {}", err);
    } else {
      state.ApplyError.clear();
      Logf("applied {} VPK(s) to {}", state.Applied.size(), addons);
    }
    saveOrLogLocked();
    staleAfter = state.StaleParkedPaks();
  }
  if (staleBefore && !staleAfter) {
    if (Error gerr = EnsureGameinfo()) Logf("gameinfo: {}", gerr);
  }
  return err;
}

Error App::markAndApplyLocked() {
  {
    std::lock_guard lock(mu);
    state.PendingApply = true;
    saveOrLogLocked();
  }
  return applyLocked();
}

Error App::changedLocked() {
  Error err = markAndApplyLocked();
  // These leave the change pending; the status view says why.
  if (!err || err.Is(ErrGameRunning) || err.Is(ErrNoGame) || err.Is(mods::ErrUnknownPaks)) return {};
  return err;
}

Error App::Apply() {
  OpBracket op = beginOp("Applying mods");
  return applyLocked();
}

App::Install App::beginInstall(const Ctx& parent, const std::string& label) {
  auto op = std::make_shared<OpBracket>(beginOp(label));
  auto [ctx, cancel] = Context::WithCancel(parent ? parent : Context::Background());
  prog.start(cancel);
  Ctx withProgress =
      fetch::WithProgress(ctx, [this](int64_t done, int64_t total) { prog.set("download", done, total); });
  return Install{withProgress, [op, cancel = cancel] {
                   cancel();
                   op->End();
                 }};
}

Error App::installFiles(const Ctx& ctx, mods::Mod m, const std::string& src,
                        const std::string& fallbackName) {
  if (!catalog::ValidModID(m.ID)) return Errorf("invalid mod id {:?}", m.ID);
  const std::string dir = modStore().ModDir(m.ID);
  const std::string fresh = dir + ".new", old = dir + ".old";
  removeTree(fresh);
  prog.set("unpack", 0, 0);
  const std::string gameDir = GameDir();
  auto got = mods::ExtractCtx(
      ctx, src, fresh, fallbackName, [this](int64_t done, int64_t total) { prog.set("unpack", done, total); },
      gameDir.empty() ? std::string() : steam::Paths(gameDir).addons);
  prog.set("apply", 0, 0);
  if (!got) {
    removeTree(fresh);
    return got.error();
  }

  removeTree(old);
  std::error_code ec;
  fs::rename(dir, old, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    removeTree(fresh);
    return fsutil::PathError("rename", dir, ec.value());
  }
  fs::rename(fresh, dir, ec);
  if (ec) {
    Error err = fsutil::PathError("rename", fresh, ec.value());
    std::error_code back;
    fs::rename(old, dir, back);
    removeTree(fresh);
    return err;
  }
  removeTree(old);
  mods::RememberHashes(dir, *got);

  m.Files = got->Files;
  m.filesNull = false;
  m.Config = got->Config;
  m.InstalledAt = hooks.now ? hooks.now() : Time::Now();
  {
    std::lock_guard lock(mu);
    if (state.FindMod(m.ID) == nullptr) m.Enabled = true;
    state.AddMod(m);
    state.modsNull = false;
    saveOrLogLocked();
  }
  const std::string label(TrimSpace(m.Name + " " + m.Version));
  if (!m.Config.empty()) {
    Logf("installed {} ({}) with {} VPK(s) and game settings (gameinfo.gi)", label, m.ID, m.Files.size());
  } else {
    Logf("installed {} ({}) with {} VPK(s)", label, m.ID, m.Files.size());
  }
  return {};
}

Error App::AddLocal(const std::string& src, const std::string& fileName) {
  Install in = beginInstall(Context::Background(), "Adding " + CleanName(fileName, "a file"));
  struct Release {
    std::function<void()> f;
    ~Release() { f(); }
  } release{in.release};
  const std::string name = localModName(fileName);
  prog.name(name);
  mods::Mod m;
  m.ID = mods::NewLocalID(name);
  m.Source = "local";
  m.Name = name;
  if (Error err = installFiles(in.ctx, m, src, fileName)) return stopped(in.ctx, err);
  return changedLocked();
}

Error App::SetEnabled(const std::string& id, bool on) {
  OpBracket op = beginOp("Updating mods");
  {
    std::lock_guard lock(mu);
    mods::Mod* m = state.FindMod(id);
    if (m == nullptr) return Error::New("no such mod");
    m->Enabled = on;
  }
  return changedLocked();
}

Error App::SetOrder(const std::vector<std::string>& ids) {
  OpBracket op = beginOp("Reordering mods");
  {
    std::lock_guard lock(mu);
    state.SetOrder(ids);
  }
  return changedLocked();
}

Error App::Remove(const std::string& id) {
  OpBracket op = beginOp("Removing mod");
  std::string name;
  {
    std::lock_guard lock(mu);
    const mods::Mod* m = state.FindMod(id);
    if (m == nullptr) return Error::New("no such mod");
    name = m->Name;
    state.RemoveMod(id);
    saveOrLogLocked();
  }
  if (catalog::ValidModID(id)) removeTree(modStore().ModDir(id));
  Logf("removed {}", name);
  return changedLocked();
}

Result<int> App::BulkMods(const std::vector<std::string>& ids, const std::string& action) {
  if (action != "enable" && action != "disable" && action != "remove") {
    return Fail(Errorf("unknown bulk action {:?}", action));
  }
  OpBracket op = beginOp(fmt::format("Updating {} mods", ids.size()));
  int count = 0;
  std::vector<std::string> removed;
  {
    std::lock_guard lock(mu);
    for (const std::string& id : ids) {
      mods::Mod* m = state.FindMod(id);
      if (m == nullptr) continue;
      if (action == "remove") {
        state.RemoveMod(id);
        removed.push_back(id);
      } else {
        m->Enabled = action == "enable";
      }
      count++;
    }
    saveOrLogLocked();
  }
  for (const std::string& id : removed) {
    if (catalog::ValidModID(id)) removeTree(modStore().ModDir(id));
  }
  Logf("bulk {}: {} mod(s)", action, count);
  if (Error err = changedLocked()) return Fail(err);
  return count;
}

Error App::Play(bool force) {
  {
    std::lock_guard lock(mu);
    if (state.Repair && !force) return ErrRepairing;
  }
  if (!(hooks.gameRunning && hooks.gameRunning())) {
    if (Error err = EnsureGameinfo(); err && !force) return err;
    bool due = false;
    {
      std::lock_guard lock(mu);
      const bool pending = state.PendingApply || !state.AppliedOnce;
      due = pending && (!state.Mods.empty() || !state.Applied.empty());
    }
    if (due) {
      if (Error err = Apply(); err && !force) return err;
    }
  }
  Logf("launching Deadlock");
  {
    std::lock_guard lock(mu);
    launchedAt = hooks.now ? hooks.now() : Time::Now();
  }
  return hooks.openURL ? hooks.openURL(kPlayURL) : Error();
}

}  // namespace tov::app
