// The status view: the one document the page draws almost everything from.
// Rebuilt on every call from a copy of the state taken in one short section
// of the state lock; the game folder's files are read after the lock is let
// go. Only the mods' overlapping files are kept between calls (they change
// with the order and the stored VPKs alone). Never changes the state, saves
// it or starts an operation.
#include <future>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "app/app.h"
#include "app/catalog_views.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "gameinfo/gameinfo.h"
#include "mods/foreign.h"
#include "mods/path_lists.h"
#include "steam/steam.h"

namespace tov::app {

namespace {

// The game section: what is known about the game folder.
struct GameView {
  Json game;
  bool found = false;
  bool gameinfoOk = false;
  std::string gameinfoErr;
  Json gameinfo;
  std::string addonsDir;
  bool dmm = false;
  bool dmmLeftover = false;
  Json unknownPaks = Json::array();
  Json unknownDetails = Json::array();
  std::string clientVersion;
};

Json emptyReport() {
  Json r = Json::object();
  r["addons"] = false;
  r["missingWrite"] = nullptr;
  return r;
}

Json gameJSON(const std::string& dir, const std::string& buildId, const std::string& clientVersion) {
  Json g = Json::object();
  g["dir"] = dir;
  g["buildId"] = buildId;
  g["clientVersion"] = clientVersion;
  return g;
}

}  // namespace

InstalledByID installedByID(const std::vector<mods::Mod>& installed) {
  InstalledByID out;
  out.reserve(installed.size());
  for (const auto& m : installed) out.emplace(m.ID, &m);
  return out;
}

Json catalogViews(const catalog::Catalog* cat, const std::string& prefix, bool withDefaultTags,
                  const InstalledByID& installed, const std::string& clientVersion) {
  Json out = Json::array();
  if (!cat) return out;
  for (const auto& entry : cat->Mods) {
    Json v;
    if (withDefaultTags && entry.Tags.empty() && catalog::defaultTags().contains(entry.ID)) {
      // Copied only for the few ids with defaults, so "tags" keeps its place.
      catalog::Mod tagged = entry;
      tagged.Tags = entry.TagsOf();
      v = tagged.ToJSON();
    } else {
      v = entry.ToJSON();
    }
    const std::string fullId = prefix + entry.ID;
    const auto it = installed.find(fullId);
    const mods::Mod* m = it == installed.end() ? nullptr : it->second;
    v["fullId"] = fullId;
    if (m) PutOmitEmpty(v, "installed", m->Version);
    v["update"] = m != nullptr && catalog::CompareVersions(entry.Version, m->Version) > 0;
    v["gameMismatch"] = !entry.Game.empty() && !clientVersion.empty() && entry.Game != clientVersion;
    out.push_back(std::move(v));
  }
  return out;
}

namespace {

// How old a look for the game's process the status view takes: the match
// watcher looks once a second.
constexpr Duration kGameLookAge = std::chrono::seconds(2);

// Ids from the offer's conflicts that are enabled, in the offer's order.
std::vector<std::string> enabledConflicts(const catalog::Mod& offer, const std::set<std::string>& enabled) {
  std::vector<std::string> out;
  for (const auto& id : offer.Conflicts) {
    if (enabled.contains(id)) out.push_back(id);
  }
  return out;
}

// The overlaps with other mods under key, left out when there are none.
void putOverlaps(Json& v, const char* key, const std::vector<mods::Overlap>& list) {
  if (list.empty()) return;
  Json out = Json::array();
  for (const mods::Overlap& o : list) out.push_back(o.ToJSON());
  v[key] = std::move(out);
}

// Runs fn on a thread of its own, or here when no thread can be started.
template <typename F>
auto runBeside(F fn) -> std::future<decltype(fn())> {
  try {
    return std::async(std::launch::async, std::move(fn));
  } catch (const std::system_error&) {
    std::promise<decltype(fn())> here;
    here.set_value(fn());
    return here.get_future();
  }
}

}  // namespace

// The themes line of the theme mod and whether its set is on.
std::pair<std::string, bool> themesText(const mods::Mod& m, bool rebuildDue, const std::string& client,
                                        const std::string& applyErr, bool modsOn) {
  const std::string& set = !m.SetNext.empty() ? m.SetNext : m.Set;
  if (set.empty()) return {"", false};
  const std::string fallback =
      !m.SetGame.empty() ? "your previous themes run meanwhile" : "the starter themes run meanwhile";
  if (!m.SetNote.empty()) return {m.SetNote + " (" + fallback + ")", false};
  if (rebuildDue) {
    return {(!m.SetNext.empty() ? "Your new themes go in once they're built for game "
                                : "Your themes come back once they're built for game ") +
                client + "; " + fallback,
            false};
  }
  if (!m.SetGame.empty() && !m.Parked) {
    if (!applyErr.empty() && m.Enabled && modsOn) {
      return {"Your themes are stored but not in the game yet: the last apply failed: " + applyErr, false};
    }
    return {"Your themes are on", true};
  }
  return {"", false};
}

Json App::Status() {
  // Looking for the game's process reads a file or two of every process: the
  // match watcher's look of the last two seconds serves, and only without
  // one does the view look itself, beside the rest of the build (the look
  // takes no lock).
  const std::optional<bool> seen = gameCheck_.Recent(kGameLookAge);
  std::future<bool> running;
  if (!seen) running = runBeside([this] { return gameCheck_.Look(); });
  // Calls that take the state lock themselves come before it is taken.
  const bool condebug = condebugOK();
  const bool runKey = hooks_.getRunAtStartup();
  const std::vector<std::string> tail = UILog().Tail();
  const RemoteSources::CatalogView remote = remote_.Catalog();
  const catalog::Catalog* catalog = remote.catalog.get();
  const std::string busy = activity_.Busy();
  const std::string lastErr = activity_.LastErr();
  const std::map<std::string, std::string> updates = UpdateLabels();
  mods::State state;
  RunTime run;
  {
    auto st = library_.Lock();
    state = *st;
    run = st.Run();
  }
  const bool modsOn = !state.ModsOff;
  // Which enabled mods hide which of each other's files: the last answer
  // while the order and the stored VPKs stay the same. Lists read from the VPKs of
  // an older install are written beside them while no operation can change
  // a mod's folder.
  mods::PathLists& lists = mods::StoreLists(library_.Store());
  const std::shared_ptr<const mods::OverlapMap> overlaps = lists.Overlaps(state);
  if (lists.Unsaved() && library_.TryOp()) {
    lists.SaveUnsaved();
    library_.ReleaseOp();
  }

  GameView gv;
  std::future<Result<std::vector<mods::UnknownPak>>> unknownLater;
  gv.game = gameJSON(state.GameDir, "", "");
  gv.gameinfo = emptyReport();
  if (!state.GameDir.empty() && steam::IsGameDir(state.GameDir)) {
    gv.found = true;
    const steam::GameInfo info = steam::ReadGameInfo(state.GameDir);
    gv.game = gameJSON(info.Dir, info.BuildID, info.ClientVersion);
    gv.clientVersion = info.ClientVersion;
    gameinfo::Report report;
    Error reportErr;
    if (auto r = gameinfo::Status(state.GameDir)) {
      report = *r;
    } else {
      reportErr = r.error();
    }
    gv.gameinfo = report.ToJSON();
    // With mods off, a repair or a run without mods, the patch must be out.
    const bool patchOut = state.ModsOff || state.Repair.has_value() || state.NoModsRun.has_value();
    gv.gameinfoOk = patchOut ? (!reportErr && !report.Addons) : (report.MissingWrite.empty() && report.Addons);
    if (reportErr) gv.gameinfoErr = reportErr.text();
    const steam::GamePaths paths = steam::Paths(state.GameDir);
    gv.addonsDir = paths.addons;
    const mods::DMMInfo dmmInfo = mods::DMMState(paths.addons);
    gv.dmm = dmmInfo.active;
    gv.dmmLeftover = dmmInfo.leftover;
    // Placed paks are recognised through the hash cache, so a poll reads no
    // pak file that has not changed. The look at every pak only reads this
    // call's copy of the state, so it runs beside the mod list below.
    unknownLater = runBeside([&addons = gv.addonsDir, &st = state] { return mods::DescribeUnknown(addons, st); });
  }

  // Installed mods in load order.
  std::set<std::string> enabled;
  for (const auto& m : state.Mods) {
    if (m.Enabled) enabled.insert(m.ID);
  }
  // The built-in catalog's entries by id (the first of each id).
  std::unordered_map<std::string_view, const catalog::Mod*> offers;
  if (catalog) {
    offers.reserve(catalog->Mods.size());
    for (const auto& offer : catalog->Mods) offers.emplace(offer.ID, &offer);
  }
  Json modViews = Json::array();
  for (const auto& m : state.Mods) {
    Json v = mods::ModToJSON(m);
    if (auto it = updates.find(m.ID); it != updates.end()) v["update"] = it->second;
    if (m.Enabled) {
      if (auto it = offers.find(m.ID); it != offers.end()) {
        PutOmitEmpty(v, "conflicts", enabledConflicts(*it->second, enabled));
      }
    }
    if (m.Enabled && !m.Parked) {
      if (auto it = overlaps->find(m.ID); it != overlaps->end()) {
        putOverlaps(v, "overrides", it->second.overrides);
        putOverlaps(v, "hiddenBy", it->second.hiddenBy);
      }
    }
    if (m.Parked) v["waiting"] = "waiting for a build for game " + gv.clientVersion;
    if (m.ID == "wisket") {
      auto [text, on] = themesText(m, setRebuildDue(state, gv.clientVersion), gv.clientVersion, state.ApplyError, modsOn);
      PutOmitEmpty(v, "themes", text);
      PutOmitEmpty(v, "themesOn", on);
    }
    modViews.push_back(std::move(v));
  }

  // Built once: the same list is the "catalog" key and the built-in
  // repository's "mods".
  const InstalledByID installed = installedByID(state.Mods);
  Json catalogList = catalogViews(catalog, "", true, installed, gv.clientVersion);

  // The built-in catalog's repository view. A failed refresh only leaves an
  // error while no catalog is loaded; a loaded catalog stays "ok".
  Json builtin = Json::object();
  builtin["id"] = "tovrik";
  builtin["name"] = "Tovrik";
  builtin["url"] = config_.sites.catalogURL;
  builtin["builtin"] = true;
  builtin["enabled"] = !state.TovrikDisabled;
  builtin["status"] = catalog ? "ok" : (remote.err.empty() ? "" : "unreachable");
  if (!catalog) PutOmitEmpty(builtin, "error", remote.err);
  builtin["fetched"] = TimeJSON(remote.at);
  builtin["modCount"] = catalogList.size();
  builtin["hasKey"] = false;
  builtin["homepage"] = catalog::siteBase(config_.sites.catalogURL);
  builtin["mods"] = catalogList;
  Json repos = Json::array();
  repos.push_back(std::move(builtin));
  statusRepos(repos, state, gv.clientVersion);

  if (unknownLater.valid()) {
    if (auto unknown = unknownLater.get()) {
      for (const auto& u : *unknown) {
        gv.unknownPaks.push_back(u.Name);
        gv.unknownDetails.push_back(u.ToJSON());
      }
    }
  }

  Json j = Json::object();
  j["version"] = Version();
  j["game"] = gv.game;
  j["gameFound"] = gv.found;
  j["gameRunning"] = seen ? *seen : running.get();
  j["gameinfoOk"] = gv.gameinfoOk;
  PutOmitEmpty(j, "gameinfoErr", gv.gameinfoErr);
  j["gameinfo"] = gv.gameinfo;
  j["modsOn"] = modsOn;
  if (run.start.fail) j["startFail"] = run.start.fail->ToJSON();
  if (state.Repair) {
    Json r = Json::object();
    r["started"] = TimeJSON(state.Repair->Started);
    r["checking"] = state.Repair->SawCheck;
    j["repair"] = std::move(r);
  }
  j["noModsRun"] = state.NoModsRun.has_value();
  PutOmitEmpty(j, "addonsDir", gv.addonsDir);
  j["dmm"] = gv.dmm;
  j["dmmLeftover"] = gv.dmmLeftover;
  j["unknownPaks"] = gv.unknownPaks;
  j["unknownDetails"] = gv.unknownDetails;
  j["pendingApply"] = state.PendingApply;
  j["appliedOnce"] = state.AppliedOnce;
  j["settings"] = mods::SettingsToJSON(state.Settings);
  j["queueLogMissing"] = run.queueLogMissing;
  j["condebug"] = condebug;
  j["runKey"] = runKey;
  j["mods"] = std::move(modViews);
  j["catalog"] = std::move(catalogList);
  j["repos"] = std::move(repos);
  PutOmitEmpty(j, "catalogErr", remote.err);
  j["lastCheck"] = TimeJSON(run.lastCheck);
  PutOmitEmpty(j, "lastErr", lastErr);
  PutOmitEmpty(j, "busy", busy);
  j["dataDir"] = config_.dataDir;
  j["log"] = ListOrNull(tail);
  statusSelfUpdate(j);
  return j;
}

Result<mods::SharedFiles> App::SharedFiles(const std::string& id, const std::string& other) {
  mods::State state;
  {
    auto st = library_.Lock();
    state.Mods = st->Mods;
  }
  return mods::StoreLists(library_.Store()).Shared(state, id, other);
}

}  // namespace tov::app
