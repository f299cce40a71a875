// Update checks: newer versions of installed mods in the built-in catalog,
// the repositories and GameBanana; the hourly loop that runs them (and the
// game-build checks) and installs what it finds while the game is closed;
// the checks the tray, the window and one mod's menu ask for.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "base/on_exit.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "fetch/url.h"
#include "gamebanana/gamebanana.h"

namespace tov::app {

namespace {

// After a check that had to wait for the game to close.
constexpr Duration kRetryInterval = std::chrono::minutes(5);
// While no built-in catalog was ever loaded: the first gap and the largest.
constexpr Duration kFirstBackoff = std::chrono::seconds(60);
constexpr Duration kMaxBackoff = std::chrono::minutes(15);

std::string joined(const std::vector<std::string>& v, std::string_view sep) {
  return fmt::format("{}", fmt::join(v, sep));
}

}  // namespace

// The loop's own bookkeeping, touched only by its thread.
struct App::UpdateLoop {
  bool started = false;
  Instant nextCheck;
  Duration backoff = kFirstBackoff;
  Instant buildsAt;       // the next look for builds of parked mods
  Instant gameLookAt;     // the next look at the game's build
  bool waitingForGame = false;
};

Json App::CheckResult::ToJSON() const {
  Json j = Json::object();
  j["current"] = current;
  PutOmitEmpty(j, "loader", loader);
  PutOmitEmpty(j, "loaderNotes", loaderNotes);
  j["mods"] = mods;
  j["installed"] = installed;
  j["waiting"] = waiting;
  PutOmitEmpty(j, "repoErrors", repoErrors);
  return j;
}

void App::TriggerCheck() {
  std::lock_guard lock(updateMu_);
  // Before the loop runs, its first round (a check) is still to come.
  if (!updateLoop_.Kick()) checkNow_.Send();
}

void App::startUpdateLoop() {
  auto loop = std::make_shared<UpdateLoop>();
  LoopHandle h = tasks_.Loop([this, loop](const Ctx& ctx, Wake why) { return updateRound(*loop, ctx, why); });
  std::lock_guard lock(updateMu_);
  updateLoop_ = h;
}

// One round of the update loop. It runs a check when one is due (its time
// came, it was asked for, or updates waited for the game and the game has
// closed), else the builds of parked mods when their retry is due, and
// between those looks at the game's build now and then so a game update is
// noticed even without the game watcher. Returns the time to the next round.
Duration App::updateRound(UpdateLoop& loop, const Ctx& ctx, Wake why) {
  const Intervals& iv = config_.intervals;
  Instant now = clock_.Steady();
  if (!loop.started) {
    loop.started = true;
    checkNow_.Take();
    // The build the first look for builds parks for; a later change of it
    // is a game update.
    if (const std::string local = gameClientVersion(); !local.empty()) {
      std::lock_guard lock(updateMu_);
      if (seenGame_.empty()) seenGame_ = local;
    }
    if (Error err = checkGameBuilds(ctx)) Logf("game builds: {}", err);
    loop.nextCheck = now;
    loop.buildsAt = now + iv.parkedRetryInterval;
    loop.gameLookAt = now + iv.parkedRetryInterval;
  }
  if (ctx->Cancelled()) return iv.updateInterval;

  const bool gameClosedOnWaiting = loop.waitingForGame && !hooks_.gameRunning();
  if (why == Wake::Kicked || now >= loop.nextCheck || gameClosedOnWaiting) {
    CheckResult r;
    Error err = CheckUpdates(ctx, true, r);
    Duration gap = iv.updateInterval;
    if (err) {
      Logf("update check: {}", err);
      if (err.Is(ErrGameRunning)) gap = kRetryInterval;
    }
    loop.waitingForGame = r.waiting;
    reportCheck(err, false, r);
    if (Error berr = checkGameBuilds(ctx)) Logf("game builds: {}", berr);
    now = clock_.Steady();
    if (remote_.Catalog().catalog) {
      loop.nextCheck = now + gap;
      loop.backoff = kFirstBackoff;
    } else {
      loop.nextCheck = now + loop.backoff;
      loop.backoff = std::min(2 * loop.backoff, kMaxBackoff);
    }
    loop.buildsAt = now + iv.parkedRetryInterval;
    loop.gameLookAt = now + iv.parkedRetryInterval;
  } else if (now >= loop.gameLookAt || now >= loop.buildsAt) {
    // A changed build parks and unparks at once and kicks a check, which
    // looks for builds of what it parked.
    const auto seen = [this] {
      std::lock_guard lock(updateMu_);
      return seenGame_;
    };
    const std::string before = seen();
    parkOnGameChange();
    const bool changed = seen() != before;
    if (!changed && now >= loop.buildsAt && waitingForBuilds()) {
      if (Error err = checkGameBuilds(ctx)) Logf("game builds: {}", err);
    }
    now = clock_.Steady();
    loop.gameLookAt = now + iv.parkedRetryInterval;
    if (now >= loop.buildsAt) loop.buildsAt = now + iv.parkedRetryInterval;
  }

  Instant next = std::min(loop.nextCheck, loop.gameLookAt);
  if (waitingForBuilds()) next = std::min(next, loop.buildsAt);
  // Updates waiting for the game go in as soon as it has closed.
  if (loop.waitingForGame) next = std::min(next, now + iv.gameinfoInterval);
  return next - now;
}

std::vector<App::pendingUpdate> App::pendingUpdates() {
  const std::shared_ptr<const catalog::Catalog> cat = remote_.Catalog().catalog;
  const std::string client = gameClientVersion();
  // Slots in load order; GameBanana ones are filled after the state lock
  // is let go, since their records live under the remote sources' lock.
  std::vector<std::optional<pendingUpdate>> slots;
  std::vector<std::pair<size_t, mods::Mod>> gbMods;
  {
    auto st = library_.Lock();
    const RepoLookup& lookup = remote_.Lookup();
    for (const auto& m : st->Mods) {
      std::optional<pendingUpdate> u;
      if (m.Source == "repo" && lookup) {
        auto repo = std::find_if(st->Repos.begin(), st->Repos.end(), [&](const mods::Repo& r) { return r.ID == m.Repo; });
        if (repo != st->Repos.end() && repo->Enabled) {
          RepoOffer found = lookup(m.Repo, m.RepoMod);
          if (found.repoFound && found.offer && catalog::CompareVersions(found.offer->Version, m.Version) > 0) {
            u = pendingUpdate{m.ID, found.offer->Name + " " + found.offer->Version,
                              [this, repo = m.Repo, mod = m.RepoMod](const Ctx& ctx) {
                                return installRepoLocked(ctx, repo, mod);
                              }};
          }
        }
      } else if (m.Source == "catalog" && cat && !st->TovrikDisabled) {
        const catalog::Mod* offer = cat->FindMod(m.ID);
        // An offer made for another build waits for the builds file.
        const bool otherBuild = offer && !offer->Builds.empty() && !offer->Game.empty() && !client.empty() &&
                                offer->Game != client;
        if (offer && !otherBuild && catalog::CompareVersions(offer->Version, m.Version) > 0) {
          u = pendingUpdate{m.ID, offer->Name + " " + offer->Version,
                            [this, id = m.ID](const Ctx& ctx) { return installCatalogLocked(ctx, id); }};
        }
      } else if (m.Source == "gamebanana" && m.GBID > 0) {
        gbMods.emplace_back(slots.size(), m);
      }
      slots.push_back(std::move(u));
    }
  }
  for (const auto& [slot, m] : gbMods) {
    auto item = remote_.KnownGB(gamebanana::Key(m.GBModel, m.GBID));
    if (!item) continue;
    auto file = gamebanana::UpdateAvailable(m.GBFileID, m.GBPinned, *item);
    if (!file) continue;
    slots[slot] = pendingUpdate{m.ID, item->Name + " (" + file->Name + ")",
                                [this, item = *item, file = *file](const Ctx& ctx) {
                                  return installGBLocked(ctx, item, false, file);
                                }};
  }
  std::vector<pendingUpdate> out;
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

std::map<std::string, std::string> App::UpdateLabels() {
  std::map<std::string, std::string> out;
  for (const auto& u : pendingUpdates()) out.emplace(u.modID, u.label);
  return out;
}

Error App::CheckUpdates(const Ctx& ctx, bool install, CheckResult& r) {
  r = CheckResult{};
  r.current = Version();
  const Error catErr = RefreshCatalog(ctx);
  if (const RepoRefresh& refresh = remote_.Refresh()) r.repoErrors = refresh(ctx);
  // Every repository is fresh: showing the window now fetches none again.
  remote_.ReposRefreshed(now());

  std::vector<std::pair<std::string, int64_t>> gbItems;
  bool autoUpdate = false;
  {
    auto st = library_.Lock();
    st.Run().lastCheck = now();
    for (const auto& m : st->Mods) {
      if (m.Source == "gamebanana" && m.GBID > 0) gbItems.emplace_back(gamebanana::NormModel(m.GBModel), m.GBID);
    }
    autoUpdate = st->Settings.AutoUpdate;
  }
  if (catErr) Logf("catalog: {}", catErr);
  for (const auto& [model, id] : gbItems) {
    if (ctx->Cancelled()) break;
    if (auto item = gbFetch(ctx, model, id); !item) Logf("GameBanana {} {}: {}", model, id, item.error());
  }

  const std::vector<pendingUpdate> updates = pendingUpdates();
  for (const auto& u : updates) r.mods.push_back(u.label);
  std::shared_ptr<const catalog::Catalog> release;
  if (std::shared_ptr<const catalog::Catalog> newer = LoaderUpdate()) {
    r.loader = newer->Loader->Version;
    r.loaderNotes = newer->Loader->Notes;
    if (installsItself(*newer->Loader)) release = newer;
  }

  if (catErr && updates.empty()) {
    std::string host = config_.sites.catalogURL;
    if (auto u = fetch::ParseURL(catalog::siteBase(config_.sites.catalogURL))) host = u->Host;
    return Wrapf(catErr, "couldn't reach {}: {}", host);
  }
  if (!install || !autoUpdate || (updates.empty() && !release)) return Error();
  if (hooks_.gameRunning()) {
    r.waiting = true;
    return Wrapf(ErrGameRunning, "{} update(s) waiting: {}", updates.size() + (release ? 1 : 0));
  }
  InstalledUpdates done = installUpdates(ctx, updates, release);
  r.installed = done.labels;
  std::erase_if(r.mods, [&](const std::string& l) { return std::ranges::find(r.installed, l) != r.installed.end(); });
  return done.err;
}

App::InstalledUpdates App::installUpdates(const Ctx& ctx, const std::vector<pendingUpdate>& updates,
                                          std::shared_ptr<const catalog::Catalog> release) {
  InstalledUpdates out;
  std::vector<Error> errs;
  {
    Install in = beginInstall(ctx, "Installing updates");
    OnExit release{in.release};
    for (const auto& u : updates) {
      Logf("updating {}", u.label);
      activity_.Record().name(u.label);
      if (Error err = u.install(in.ctx)) {
        if (Error s = stopped(in.ctx, err); s.Is(ErrStopped) || in.ctx->Cancelled()) {
          errs.push_back(s);
          break;
        }
        errs.push_back(Wrapf(err, "{}: {}", u.label));
        continue;
      }
      out.labels.push_back(u.label);
    }
    if (!updates.empty()) errs.push_back(changedLocked());
  }
  // After the mods' operation has ended: the self-update takes the
  // operation lock itself. On success this process is quitting.
  if (release && !ctx->Cancelled()) {
    const std::string& version = release->Loader->Version;
    hooks_.notifyHook("Updating Tovrik Mod Loader", "Installing Version " + version + "; the loader restarts.", "");
    if (Error err = SelfUpdate(ctx, *release)) {
      errs.push_back(Wrapf(err, "loader update: {}"));
      toastEvent("error", "Couldn't update the loader: " + err.text() + ". You're still on " + Version() + ".");
    }
  }
  out.err = Error::Join(errs);
  setErr(out.err);
  return out;
}

void App::reportCheck(const Error& err, bool manual, const CheckResult& r) {
  const bool failed = err && !err.Is(ErrGameRunning);
  if (failed) {
    if (manual) hooks_.notifyHook("Couldn't check for updates", err.text() + ".", "");
    if (r.installed.empty()) return;
  }
  if (!r.installed.empty()) {
    hooks_.notifyHook("Mods updated", "Updated: " + joined(r.installed, ", ") + ".", "updates");
    toastEvent("ok", "Updated: " + joined(r.installed, ", "));
  }
  std::vector<std::string> found;
  if (!r.loader.empty()) found.push_back("Loader " + r.loader);
  found.insert(found.end(), r.mods.begin(), r.mods.end());
  if (!found.empty()) {
    bool announced = false, autoUpdate = false;
    {
      auto st = library_.Lock();
      announced = st->NotifiedLoader == r.loader;
      autoUpdate = st->Settings.AutoUpdate;
      if (!r.loader.empty() && !announced) {
        st->NotifiedLoader = r.loader;
        st.SaveOrLog();
      }
    }
    if (manual || (!r.loader.empty() && !announced && !autoUpdate)) {
      hooks_.notifyHook("Updates found",
                        joined(found, ", ") + ". " +
                            (r.waiting ? "They install when you close Deadlock." : "Open the loader to install."),
                        "updates");
    }
    return;
  }
  if (manual && r.installed.empty()) {
    std::string text = "Tovrik Mod Loader " + Version() + ", all mods current.";
    if (!r.repoErrors.empty()) text += " Couldn't check " + joined(r.repoErrors, "; ") + ".";
    hooks_.notifyHook("You're up to date", text, "");
  }
}

void App::CheckFromTray() {
  Logf("update check requested from tray");
  // On the scheduler, whose context quitting cancels, so the tray's thread
  // is free at once and a quit never waits for a slow site.
  const bool started = tasks_.Go([this](const Ctx& ctx) {
    const bool autoUpdate = library_.Lock()->Settings.AutoUpdate;
    CheckResult r;
    Error err = CheckUpdates(ctx, autoUpdate, r);
    if (err) Logf("update check: {}", err);
    reportCheck(err, true, r);
  });
  if (!started) Logf("update check: not started (quitting)");
}

Result<App::ModCheck> App::CheckMod(const Ctx& ctx, const std::string& id) {
  std::optional<mods::Mod> m;
  {
    auto st = library_.Lock();
    if (const mods::Mod* found = st->FindMod(id)) m = *found;
  }
  if (!m) return Fail(Error::New("no such mod"));
  if (m->Source == "repo") {
    // Only this mod's repository: its failure is the answer, never a
    // "up to date" from a document that could not be fetched.
    if (refreshRepoHook_) {
      if (Error err = refreshRepoHook_(ctx, m->Repo)) return Fail(err);
    }
  } else if (m->Source == "catalog") {
    if (Error err = RefreshCatalog(ctx)) {
      std::string host = config_.sites.catalogURL;
      if (auto u = fetch::ParseURL(catalog::siteBase(config_.sites.catalogURL))) host = u->Host;
      return Fail(Wrapf(err, "couldn't reach {}: {}", host));
    }
  } else if (m->Source == "gamebanana") {
    if (m->GBID <= 0) return ModCheck{"", "It has no GameBanana page to check."};
    if (auto item = gbFetch(ctx, m->GBModel, m->GBID); !item) return Fail(item.error());
    if (m->GBPinned) {
      return ModCheck{"", "You picked one of its older files, so it stays on that one. Pick another file in its details."};
    }
  } else {
    return ModCheck{"", "It's a file you added yourself, so there is nowhere to look for a newer one."};
  }
  for (const auto& u : pendingUpdates()) {
    if (u.modID == id) return ModCheck{u.label, ""};
  }
  return ModCheck{};
}

Error App::UpdateMod(const Ctx& ctx, const std::string& id) {
  std::optional<pendingUpdate> update;
  for (auto& u : pendingUpdates()) {
    if (u.modID == id) update = std::move(u);
  }
  if (!update) return Error::New("no update available for that mod");
  Install in = beginInstall(ctx, "Updating " + update->label);
  OnExit release{in.release};
  activity_.Record().name(update->label);
  if (Error err = update->install(in.ctx)) return stopped(in.ctx, err);
  return changedLocked();
}

Result<std::vector<std::string>> App::UpdateAll(const Ctx& ctx) {
  if (hooks_.gameRunning()) return Fail(ErrGameRunning);
  InstalledUpdates done = installUpdates(ctx, pendingUpdates());
  if (done.err) return Fail(done.err);
  return done.labels;
}

}  // namespace tov::app
