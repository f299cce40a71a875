// Game builds and parking: a built-in catalog mod whose file was made for
// another game build is parked (its slot holds an empty VPK, so the game
// starts cleanly and later mods keep their numbers) until a file for the
// running build is found in the mod's builds file and installed.
#include <filesystem>

#include "app/app.h"
#include "base/on_exit.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "fetch/fetch.h"

namespace tov::app {

namespace {

// Both builds are known and they differ.
bool stale(const std::string& built, const std::string& local) {
  // An unknown build on either side means not stale: ("100", "101") gives true, ("", "101") gives
  // false, so a missing build never parks a mod.
  return !built.empty() && !local.empty() && built != local;
}

}  // namespace

// Brings the Parked flag of each catalog mod in line with local, in both directions, and collects
// a job for those that need a lookup in their builds file. Both callers run it inside an operation
// bracket and pass a build that is not empty.
App::Parking App::parkStaleLocked(const std::string& local) {
  const std::shared_ptr<const catalog::Catalog> cat = remote_.Catalog().catalog;
  Parking out;
  bool changed = false;
  {
    auto st = library_.Lock();
    const bool tovrikOn = !st->TovrikDisabled;
    for (auto& m : st->Mods) {
      if (m.Source != "catalog") continue;
      // offer is null without a catalog or with TovrikDisabled set; parking then goes by the
      // fields saved in the state alone.
      const catalog::Mod* offer = cat && tovrikOn ? cat->FindMod(m.ID) : nullptr;
      // An offer that names no builds file leaves the saved address in place, so the mod can still
      // be looked up.
      if (offer && !offer->Builds.empty() && offer->Builds != m.Builds) {
        m.Builds = offer->Builds;
        changed = true;
      }
      // Without a builds file no job could bring a matching file, so a mod with an empty Builds is
      // not parked on this ground.
      bool park = !m.Builds.empty() && stale(m.Game, local);
      const bool byGame = park;
      // This one id has a second ground, the build in SetGame; byGame remembers which ground
      // applied, so the log names the right build.
      if (!park && m.ID == "wisket") park = stale(m.SetGame, local);
      if (park != m.Parked) {
        m.Parked = park;
        changed = true;
        if (park) {
          Logf("{} is built for game {}, the game is on {}: parked until a build for it is out", m.ID,
               byGame ? m.Game : m.SetGame, local);
        } else {
          Logf("{}: unparked (game {})", m.ID, local);
        }
      }
      // The flag is settled by now; this skips only the lookup, so a disabled mod is still parked
      // or unparked.
      if (m.Builds.empty() || !m.Enabled || !tovrikOn) continue;
      if (m.Parked) {
        // A parked mod gets its job even with AutoUpdate off, since it has no working file until
        // one is found.
        out.jobs[m.ID] = buildJob{m.Builds, true, m.Version, m.Game};
      } else if (st->Settings.AutoUpdate &&
                 (m.Game.empty() ||
                  (offer && catalog::CompareVersions(offer->Version, m.Version) > 0 && stale(offer->Game, local)))) {
        // A newer version exists, but not for this build: look for one.
        out.jobs[m.ID] = buildJob{m.Builds, false, m.Version, m.Game};
      }
    }
    // Saved while the state lock is still held, and only after a real change; changedLocked runs
    // once the lock's block has ended.
    if (changed) st.SaveOrLog();
  }
  if (changed) out.err = changedLocked();
  return out;
}

// Returns false only when TryOp refuses, leaving seenGame_ as it was so that a later call does the
// work; true means this build needs nothing more here.
bool App::parkOnGameChange() {
  const std::string local = gameClientVersion();
  if (local.empty()) return true;
  std::string seen;
  {
    std::lock_guard lock(updateMu_);
    seen = seenGame_;
  }
  if (local == seen) return true;
  if (!library_.TryOp()) return false;
  Parking p;
  {
    OpBracket op(this);
    activity_.SetBusy("Checking game builds");
    p = parkStaleLocked(local);
  }
  if (p.err) Logf("game builds: {}", p.err);
  if (!seen.empty()) Logf("game updated: {} -> {}", seen, local);
  {
    // Recorded only after the parking pass: storing it earlier would make a refused attempt look
    // done.
    std::lock_guard lock(updateMu_);
    seenGame_ = local;
  }
  if (!p.jobs.empty()) TriggerCheck();
  return true;
}

// Parks first, then works through the jobs one by one. The bracket closes before any fetch, and a
// mod that fails adds its error to the list without holding up the others.
Error App::checkGameBuilds(const Ctx& ctx) {
  const std::string local = gameClientVersion();
  if (local.empty()) return Error();
  std::vector<Error> errs;
  Parking p;
  {
    OpBracket op = beginOp("Checking game builds");
    p = parkStaleLocked(local);
  }
  errs.push_back(p.err);
  for (const auto& [id, job] : p.jobs) {
    if (ctx->Cancelled()) break;
    auto builds = catalog::FetchBuilds(ctx, config_.fetchConfig, job.url);
    if (!builds) {
      errs.push_back(Wrapf(builds.error(), "{} builds: {}", id));
      continue;
    }
    // The builds file is keyed by game build, so only an entry for exactly the running build
    // counts.
    auto it = builds->find(local);
    if (it == builds->end()) {
      if (job.parked) Logf("{}: no build for game {} yet", id, local);
      continue;
    }
    // A mod that works on a known build takes only a newer version: with 1.2 installed, an entry
    // of 1.2 or 1.1 is skipped. A parked mod, or one with no recorded build, takes whatever
    // version fits.
    if (!job.parked && !job.game.empty() && catalog::CompareVersions(it->second.Version, job.version) <= 0) continue;
    errs.push_back(installBuild(ctx, id, local, job, it->second));
  }
  // The theme set is built for one game build too: a new build asks the
  // project site for a new set.
  if (!ctx->Cancelled()) errs.push_back(rebuildSet(ctx, local));
  return Error::Join(errs);
}

Error App::installBuild(const Ctx& ctx, const std::string& id, const std::string& local,
                        const buildJob& job, const catalog::Build& build) {
  Install in = beginInstall(ctx, "Installing " + id + " for game " + local);
  OnExit release{in.release};
  {
    // The user may have changed or removed the mod since the job was made.
    auto st = library_.Lock();
    // The job is a snapshot, so every field it was made from is compared again; a mismatch means
    // it is outdated and ends quietly, not as an error.
    const mods::Mod* m = st->FindMod(id);
    if (m == nullptr || m->Parked != job.parked || m->Version != job.version || m->Game != job.game ||
        !m->Enabled || st->TovrikDisabled || m->Builds != job.url) {
      return Error();
    }
  }
  // The game may have updated while the builds file was fetched, and a file for the earlier build
  // would be stale at once.
  if (gameClientVersion() != local) return Error();
  if (Error err = installBuildLocked(in.ctx, id, job.url, local, build)) {
    return Wrapf(stopped(in.ctx, err), "{} build for game {}: {}", id, local);
  }
  return changedLocked();
}

// Fills a fresh record from the installed one and the build entry, then downloads and installs.
// The state lock covers only the copying, so the download does not block readers of the state.
Error App::installBuildLocked(const Ctx& ctx, const std::string& id, const std::string& builds,
                              const std::string& local, const catalog::Build& build) {
  mods::Mod m;
  {
    auto st = library_.Lock();
    const mods::Mod* old = st->FindMod(id);
    if (old == nullptr) return Errorf("{} is not installed", id);
    m.ID = id;
    m.Source = "catalog";
    m.Name = old->Name;
    m.Page = old->Page;
    m.Image = old->Image;
    if (id == "wisket") {
      m.Set = old->Set;
      m.SetNext = old->SetNext;
    }
  }
  m.Version = build.Version;
  m.Game = local;
  m.Builds = builds;
  m.Parked = false;
  auto tmp = TempFile("build-*.zip");
  if (!tmp) return tmp.error();
  // Runs on every way out from here, so neither a failed download nor a failed install leaves the
  // temporary file behind.
  OnExit remove{[path = *tmp] {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }};
  activity_.Record().name(m.Name);
  if (Error err = fetch::Download(ctx, config_.fetchConfig, updateURL(build.URL), *tmp,
                                  fetch::Checksum{"sha256", build.SHA256, build.Size})) {
    return err;
  }
  if (Error err = installFiles(ctx, m, *tmp, id + ".vpk")) return err;
  Logf("{} {} for game {} installed", m.Name, build.Version, local);
  return Error();
}

// True when the set is due for a rebuild or an enabled, parked catalog mod has a builds file to
// watch.
bool App::waitingForBuilds() {
  const std::string local = gameClientVersion();
  auto st = library_.Lock();
  if (st->TovrikDisabled) return false;
  if (!local.empty() && setRebuildDueLocked(st, local)) return true;
  return std::any_of(st->Mods.begin(), st->Mods.end(), [](const mods::Mod& m) {
    return m.Source == "catalog" && m.Parked && m.Enabled && !m.Builds.empty();
  });
}

}  // namespace tov::app
