// The operations that change the mod library and put the change into the
// game: the game folder, applies, installs, and edits of the mod list.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "base/on_exit.h"
#include "base/clean_text.h"
#include "base/log.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "fetch/fetch.h"
#include "fsutil/fsutil.h"
#include "mods/extract.h"
#include "mods/path_lists.h"
#include "mods/swap.h"
#include "steam/steam.h"

namespace tov::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlayURL = "steam://rungameid/1422450";

// The display name of a dropped file: its base name without the extension
// and without a trailing "_dir" (pak-style names), cleaned for showing.
std::string localModName(const std::string& fileName) {
  // A dropped "mods/pak01_dir.vpk" becomes "pak01". Only the last extension goes, so "hud.v2.vpk"
  // becomes "hud.v2". Both slash kinds are cut on every system.
  std::string name = fileName;
  const size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name = name.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  if (name.ends_with("_dir")) name.resize(name.size() - 4);
  return CleanName(name, "Unnamed mod");
}

// An apply the quit stopped: no failure, the change is still to be made.
Error applyStopped() {
  // Wrapping ErrStopped is what lets applyLocked tell a quit from a real failure.
  return Error::Wrap("Stopped: the loader quit before every mod was in the game. The change stays pending.",
                     ErrStopped);
}

// Errors are dropped on purpose: a folder that can't be deleted doesn't fail the operation around
// it.
void removeTree(const std::string& path) {
  std::error_code ec;
  fsutil::RemoveTree(path, ec);
}

}  // namespace

// Blank text asks the findGame hook for the folder; other text must normalise to a game folder.
// Nothing in the state changes until one of them has given a valid folder.
Error App::SetGameDir(const std::string& text) {
  std::string dir;
  if (TrimSpace(text).empty()) {
    if (!hooks_.findGame) return ErrNoGame;
    auto found = (*hooks_.findGame)();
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
  auto st = library_.Lock();
  // Records of another folder must never be taken for files in this one.
  if (steam::PathKey(dir) != steam::PathKey(st->GameDir)) {
    // With AppliedOnce false, Play counts the mods as pending and places them in the new folder
    // even if nothing else changed.
    st->Applied.clear();
    st->AppliedOnce = false;
    st->ApplyError.clear();
  }
  st->GameDir = dir;
  Logf("game folder set to {}", dir);
  return st.Save();
}

// Brings gameinfo.gi in line with the state. The first case that fits decides: no folder is an
// error, a repair leaves the file alone, mods off or stale parked paks take the loader's lines
// out, Steam at work on the game leaves it alone, and otherwise the lines go in. The flags are
// copied under one short lock, and the file work runs without it.
Error App::EnsureGameinfo() {
  std::string dir;
  bool off = false, repair = false, stale = false;
  {
    auto st = library_.Lock();
    dir = st->GameDir;
    off = st.ModsOff();
    repair = st->Repair.has_value();
    stale = st->StaleParkedPaks();
  }
  if (dir.empty()) return ErrNoGame;
  // Must come before the mods-off case: ModsOff is also true during a repair, and the file would
  // then be edited while it should be left alone.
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
  // While Steam is working on the game nothing is added, and the caller sees success.
  if (auto as = steam::ReadAppState(dir); as && as->Working()) return Error();
  std::vector<gameinfo::Config> cfgs;
  {
    auto st = library_.Lock();
    cfgs = configs(*st);
  }
  gameinfo::FixResult r = gameinfo::Fix(dir, cfgs);
  if (r.changed) {
    std::vector<std::string> names;
    for (const auto& c : cfgs) {
      // A config without a name is left out of the log line only; Fix still receives it.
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

// Places the mods in the game folder. The caller must already hold the operation and must not hold
// the state lock, which is taken several times here. A running game only marks the change as
// pending, and a failure or a quit does the same.
Error App::applyLocked() {
  const std::string dir = GameDir();
  if (dir.empty()) return ErrNoGame;
  if (hooks_.gameRunning()) {
    auto st = library_.Lock();
    st->PendingApply = true;
    st.SaveOrLog();
    return ErrGameRunning;
  }
  // A gameinfo.gi problem is logged and the paks are placed all the same.
  if (Error err = EnsureGameinfo()) Logf("gameinfo: {}", err);
  activity_.Record().set("apply", 0, 0);
  // Placing copies whole VPKs (gigabytes when the game sits on another
  // disk), so it works on a copy of the state outside the state lock: the
  // status, the tray menu and the window read the state meanwhile. The
  // operation lock keeps the mod list still; the state lock is taken to
  // record the plan before each rename and the result at the end.
  mods::State work;
  bool staleBefore = false, staleAfter = false;
  {
    auto st = library_.Lock();
    staleBefore = st->StaleParkedPaks();
    work = *st;
  }
  // Checked again on the copy, because the folder can be changed between the first read and this
  // one.
  if (work.GameDir.empty()) return ErrNoGame;
  const std::string addons = steam::Paths(work.GameDir).addons;
  // A game folder changed meanwhile forgot this folder's records; they
  // must not be taken for files in the new one.
  auto record = [&work](Library::Locked& st) {
    if (steam::PathKey(st->GameDir) != steam::PathKey(work.GameDir)) return false;
    mods::TakePlacement(work, *st);
    return true;
  };
  Error err = library_.Store().Apply(
      work, addons,
      [&] {
        auto st = library_.Lock();
        // If the folder was changed meanwhile, nothing is recorded and the step counts as done.
        return record(st) ? st.Save() : Error();
      },
      quitting_);
  // Done before the branches below, so that a quit keeps the change pending without leaving an
  // ApplyError for the user.
  if (err.Is(ErrCanceled)) err = applyStopped();
  {
    auto st = library_.Lock();
    // Recorded after a failure too, since some files may already have been placed or removed by
    // then.
    record(st);
    if (err.Is(ErrStopped)) {
      st->PendingApply = true;
      Logf("apply: stopped by the quit; the change stays pending");
    } else if (err) {
      st->PendingApply = true;
      st->ApplyError = err.text();
      Logf("apply: {}", err);
    } else {
      st->ApplyError.clear();
      Logf("applied {} VPK(s) to {}", st->Applied.size(), addons);
    }
    st.SaveOrLog();
    staleAfter = st->StaleParkedPaks();
  }
  // The first EnsureGameinfo call took the loader's lines out because of the stale paks. Now that
  // they are gone, a second call can put the lines back; without it they would be missing until
  // the next call.
  if (staleBefore && !staleAfter) {
    if (Error gerr = EnsureGameinfo()) Logf("gameinfo: {}", gerr);
  }
  return err;
}

// The pending mark reaches the disk before any file is touched, so a loader that ends halfway
// still knows on its next start that work is left.
Error App::markAndApplyLocked() {
  {
    auto st = library_.Lock();
    st->PendingApply = true;
    st.SaveOrLog();
  }
  return applyLocked();
}

// Final step of the installs and list edits. It turns the results that merely postpone the apply
// into success, so callers report only real failures.
Error App::changedLocked() {
  Error err = markAndApplyLocked();
  // These leave the change pending; the status view says why.
  if (!err || err.Is(ErrGameRunning) || err.Is(ErrNoGame) || err.Is(mods::ErrUnknownPaks)) return {};
  return err;
}

// Begins an operation of its own. Code that is already inside one calls applyLocked instead.
Error App::Apply() {
  OpBracket op = beginOp("Applying mods");
  return applyLocked();
}

// Opens the operation, makes a cancellable context that reports download progress, and returns
// both with a release function. The caller must run release on every path, which the install
// methods do with OnExit. The bracket is shared because a copyable function has to own it.
App::Install App::beginInstall(const Ctx& parent, const std::string& label) {
  auto op = std::make_shared<OpBracket>(beginOp(label));
  auto [ctx, cancel] = Context::WithCancel(parent ? parent : Context::Background());
  activity_.Record().start(cancel);
  Ctx withProgress = fetch::WithProgress(
      ctx, [this](int64_t done, int64_t total) { activity_.Record().set("download", done, total); });
  return Install{withProgress, [op, cancel = cancel] {
                   // Cancelled before the operation ends, so nothing still tied to this context
                   // runs on into the next operation.
                   cancel();
                   op->End();
                 }};
}

// Unpacks into a ".new" folder beside the mod's own and swaps it in only when complete, so a
// failed unpack leaves the installed version as it was. The record is changed as part of the swap.
// Placing the files in the game is left to changedLocked.
Error App::installFiles(const Ctx& ctx, mods::Mod m, const std::string& src,
                        const std::string& fallbackName) {
  // The id becomes part of a folder path that is deleted and replaced below, so it has to be
  // checked first.
  if (!catalog::ValidModID(m.ID)) return Errorf("invalid mod id {:?}", m.ID);
  const std::string dir = library_.Store().ModDir(m.ID);
  const std::string fresh = dir + ".new";
  // Clears what an interrupted install may have left, which would otherwise mix with the new
  // files.
  removeTree(fresh);
  app::Progress& prog = activity_.Record();
  prog.set("unpack", 0, 0);
  const std::string gameDir = GameDir();
  auto got = mods::ExtractCtx(
      ctx, src, fresh, fallbackName, [&prog](int64_t done, int64_t total) { prog.set("unpack", done, total); },
      mods::Room{.placeDir = gameDir.empty() ? std::string() : steam::Paths(gameDir).addons});
  prog.set("apply", 0, 0);
  if (!got) {
    removeTree(fresh);
    return got.error();
  }

  m.Files = got->Files;
  m.filesNull = false;
  m.Config = got->Config;
  m.InstalledAt = now();
  // The settings the new file lists, read before the state lock is taken.
  Result<std::vector<std::string>> newKeys = std::vector<std::string>{};
  // Read from the fresh folder, as the swap has not happened yet. A mod without a config keeps the
  // empty list, so none of its old settings count as still existing.
  if (!m.Config.empty()) newKeys = configKeys((std::filesystem::path(fresh) / m.Config).string());
  std::vector<std::string> dropped;
  // Makes the change and saves it under one hold of the state lock; SwapIn decides when to call
  // it.
  auto edit = [this](const std::function<void(mods::State&)>& change) {
    auto st = library_.Lock();
    change(*st);
    return st.Save();
  };
  Error err = mods::SwapIn(library_.Store(), m.ID, edit, [&m, &newKeys, &dropped](mods::State& st) {
    const mods::Mod* before = st.FindMod(m.ID);
    // Only a mod new to the list is switched on here, so an update doesn't turn on one the user
    // disabled.
    if (before == nullptr) m.Enabled = true;
    // An update keeps the user's game settings that still exist.
    if (before != nullptr && newKeys) dropped = keepConfigValues(before->ConfigSet, *newKeys, m.ConfigSet);
    // Unreadable, the new file can't tell which still exist: all stay.
    if (before != nullptr && !newKeys) m.ConfigSet = before->ConfigSet;
    st.AddMod(m);
    st.modsNull = false;
  });
  if (err) {
    removeTree(fresh);
    return err;
  }
  // These describe the files now in the mod's own folder, so they are written only after the swap
  // has succeeded.
  mods::RememberHashes(dir, *got);
  mods::StoreLists(library_.Store()).Record(m.ID, got->Files);
  if (!dropped.empty()) {
    Logf("game settings of {}: dropped {} (no longer in its gameinfo.gi)", m.ID, fmt::join(dropped, ", "));
  }
  const std::string label(TrimSpace(m.Name + " " + m.Version));
  if (!m.Config.empty()) {
    Logf("installed {} ({}) with {} VPK(s) and game settings (gameinfo.gi)", label, m.ID, m.Files.size());
  } else {
    Logf("installed {} ({}) with {} VPK(s)", label, m.ID, m.Files.size());
  }
  return {};
}

Error App::AddLocal(const std::string& src, const std::string& fileName, const Ctx& ctx) {
  Install in = beginInstall(ctx, "Adding " + CleanName(fileName, "a file"));
  OnExit release{in.release};
  const std::string name = localModName(fileName);
  activity_.Record().name(name);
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
    auto st = library_.Lock();
    mods::Mod* m = st->FindMod(id);
    if (m == nullptr) return Error::New("no such mod");
    // Not saved here: markAndApplyLocked saves it together with the pending mark.
    m->Enabled = on;
  }
  return changedLocked();
}

Error App::SetOrder(const std::vector<std::string>& ids) {
  OpBracket op = beginOp("Reordering mods");
  // The guard is a temporary that unlocks at the end of this statement. Kept alive longer, it
  // would block changedLocked, which takes the same lock.
  library_.Lock()->SetOrder(ids);
  return changedLocked();
}

// The list is saved before the folder is deleted, so a stop in between leaves an unused folder
// rather than a listed mod without files.
Error App::Remove(const std::string& id) {
  OpBracket op = beginOp("Removing mod");
  std::string name;
  {
    auto st = library_.Lock();
    const mods::Mod* m = st->FindMod(id);
    if (m == nullptr) return Error::New("no such mod");
    // Copied now, because m can't be used once RemoveMod has run.
    name = m->Name;
    st->RemoveMod(id);
    st.SaveOrLog();
  }
  if (catalog::ValidModID(id)) removeTree(library_.Store().ModDir(id));
  Logf("removed {}", name);
  return changedLocked();
}

// Changes many mods with one save and one apply. Unknown ids are skipped and not counted: removing
// "a", "b" and an unknown "x" returns 2. An unknown action is refused before the operation begins.
Result<int> App::BulkMods(const std::vector<std::string>& ids, const std::string& action) {
  if (action != "enable" && action != "disable" && action != "remove") {
    return Fail(Errorf("unknown bulk action {:?}", action));
  }
  OpBracket op = beginOp(fmt::format("Updating {} mods", ids.size()));
  int count = 0;
  std::vector<std::string> removed;
  {
    auto st = library_.Lock();
    for (const std::string& id : ids) {
      mods::Mod* m = st->FindMod(id);
      if (m == nullptr) continue;
      if (action == "remove") {
        st->RemoveMod(id);
        removed.push_back(id);
      } else {
        m->Enabled = action == "enable";
      }
      count++;
    }
    st.SaveOrLog();
  }
  // Folders are deleted after the state lock is released, as deleting large paks can take a while.
  for (const std::string& id : removed) {
    if (catalog::ValidModID(id)) removeTree(library_.Store().ModDir(id));
  }
  Logf("bulk {}: {} mod(s)", action, count);
  if (Error err = changedLocked()) return Fail(err);
  return count;
}

// Gets the mods in place, then asks Steam to start the game. With force, a repair or a failed
// preparation no longer stops the launch. If the game already runs, its files are left alone.
Error App::Play(bool force) {
  if (library_.Lock()->Repair && !force) return ErrRepairing;
  if (!(hooks_.gameRunning())) {
    if (Error err = EnsureGameinfo(); err && !force) return err;
    bool due = false;
    {
      auto st = library_.Lock();
      const bool pending = st->PendingApply || !st->AppliedOnce;
      // With no mods and nothing applied there is no work. With no mods but files still applied
      // there is, because those files have to come out.
      due = pending && (!st->Mods.empty() || !st->Applied.empty());
    }
    if (due) {
      if (Error err = Apply(); err && !force) return err;
    }
  }
  Logf("launching Deadlock");
  {
    const Time launched = now();
    library_.Lock().Run().launchedAt = launched;
  }
  return hooks_.openURL(kPlayURL);
}

}  // namespace tov::app
