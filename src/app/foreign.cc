// The user's choices about paks in the addons folder that the loader did
// not place: import them all, keep one as a mod, or delete them.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "base/log.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "mods/foreign.h"
#include "steam/steam.h"

namespace tov::app {

namespace fs = std::filesystem;

// Takes over every pak in the addons folder that the applied records don't account for. Refused
// while the game runs.
Error App::ImportUnknown() {
  OpBracket op = beginOp("Importing existing mods");
  const std::string dir = GameDir();
  if (dir.empty()) return ErrNoGame;
  if (hooks_.gameRunning()) return ErrGameRunning;
  const std::string addons = steam::Paths(dir).addons;
  mods::ImportResult imported;
  {
    auto st = library_.Lock();
    auto names = mods::UnknownPaks(addons, st->Applied);
    if (!names) return names.error();
    imported = library_.Store().ImportPaks(*st, addons, *names);
    // Saved before the import's error is looked at, so paks taken in ahead of a failure stay
    // recorded.
    st.SaveOrLog();
  }
  Logf("imported {} existing VPK(s)", imported.added.size());
  if (imported.err) return imported.err;
  return changedLocked();
}

// Deletes the unknown paks, or just the one named by only; an empty only means all of them. The
// list comes from a fresh scan, so a name that belongs to the loader is not in it and can't be
// deleted this way.
Result<int> App::deleteForeign(const std::string& only) {
  OpBracket op = beginOp("Deleting foreign paks");
  const std::string dir = GameDir();
  if (dir.empty()) return Fail(ErrNoGame);
  if (hooks_.gameRunning()) return Fail(ErrGameRunning);
  const std::string addons = steam::Paths(dir).addons;
  std::vector<std::string> names;
  {
    auto st = library_.Lock();
    auto unknown = mods::UnknownPaks(addons, st->Applied);
    if (!unknown) return Fail(unknown.error());
    names = std::move(*unknown);
  }
  std::vector<std::string> deleted;
  for (const std::string& name : names) {
    // Compared without regard to ASCII case: "Pak05_dir.vpk" selects "pak05_dir.vpk".
    if (!only.empty() && AsciiLower(name) != AsciiLower(only)) continue;
    const std::string path = fsutil::JoinPath(addons, name);
    std::error_code ec;
    fsutil::RemoveFile(path, ec);
    // A file that is already gone counts as deleted, since the wanted result is reached.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Fail(fsutil::PathError("remove", path, ec.value()));
    }
    // The cached hash described the removed file, and another file may take this path next.
    fsutil::SetHashCache(path, std::nullopt, "");
    deleted.push_back(name);
    // Locked anew for each pak, after its file is removed, so that the loader's own pak of that
    // name can go back. A failure here is only logged: the deletion itself succeeded.
    auto st = library_.Lock();
    auto restored = library_.Store().RestorePak(*st, addons, name);
    if (!restored) {
      Logf("putting back {}: {}", name, restored.error());
    } else if (*restored) {
      Logf("put back the loader's {}", name);
    }
  }
  // Only a named file that matched nothing is an error; deleting all when there are none succeeds
  // with 0.
  if (!only.empty() && deleted.empty()) {
    return Fail(Errorf("{} isn't a file the loader didn't install", only));
  }
  Logf("deleted {} foreign pak(s): {}", deleted.size(), fmt::join(deleted, ", "));
  if (Error err = changedLocked()) return Fail(err);
  return static_cast<int>(deleted.size());
}

Error App::DeleteForeignFile(const std::string& name) {
  auto deleted = deleteForeign(name);
  return deleted ? Error() : deleted.error();
}

// Turns one foreign pak into a mod through KeepPak. The state is saved under the same lock, and
// changedLocked runs after the lock is released and only if the pak was kept.
Result<mods::Mod> App::KeepForeign(const std::string& name) {
  OpBracket op = beginOp("Keeping " + name);
  const std::string dir = GameDir();
  if (dir.empty()) return Fail(ErrNoGame);
  if (hooks_.gameRunning()) return Fail(ErrGameRunning);
  const std::string addons = steam::Paths(dir).addons;
  Result<mods::Mod> kept;
  {
    auto st = library_.Lock();
    kept = library_.Store().KeepPak(*st, addons, name);
    st.SaveOrLog();
  }
  if (!kept) return kept;
  Logf("kept {} as {}", name, kept->Name);
  if (Error err = changedLocked()) return Fail(err);
  return kept;
}

Error App::RemoveDMMLeftover() {
  const std::string dir = GameDir();
  if (dir.empty()) return ErrNoGame;
  return mods::RemoveDMMLeftover(steam::Paths(dir).addons);
}

bool App::hasUnknownPaks() {
  // Only the records are copied under the state lock: a pak the hash cache
  // has not seen is read whole, which the status and the tray must not
  // wait for.
  std::string dir;
  // A partial state: only Applied and Planned are filled in, so nothing else may be read from it.
  mods::State records;
  {
    auto st = library_.Lock();
    dir = st->GameDir;
    records.Applied = st->Applied;
    records.Planned = st->Planned;
  }
  if (dir.empty()) return false;
  auto unknown = mods::UnknownPaksNow(steam::Paths(dir).addons, records);
  // A folder that can't be scanned counts as having unknown paks.
  return !unknown || !unknown->empty();
}

}  // namespace tov::app
