// The status view: the one document the page draws almost everything from.
// Rebuilt from scratch on every call; reads state and run-time fields under
// the state lock and never changes, saves or starts anything.
#include <set>

#include "app/app.h"
#include "base/log.h"
#include "gameinfo/gameinfo.h"
#include "mods/foreign.h"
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

// The themes line of the theme mod and whether its set is on.
std::pair<std::string, bool> themesText(const mods::Mod& m, bool rebuildDue, const std::string& clientVersion,
                                        const std::string& applyErr, bool modsOn) {
  const std::string& set = !m.SetNext.empty() ? m.SetNext : m.Set;
  if (set.empty()) return {"", false};
  const std::string fallback =
      !m.SetGame.empty() ? "your previous themes run meanwhile" : "the starter themes run meanwhile";
  if (!m.SetNote.empty()) return {m.SetNote + " (" + fallback + ")", false};
  if (rebuildDue) {
    if (!m.SetNext.empty()) {
      return {"Your new themes go in once they're built for game " + clientVersion + "; " + fallback, false};
    }
    return {"Your themes come back once they're built for game " + clientVersion + "; " + fallback, false};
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
  // Calls that take the state lock themselves come first.
  const bool running = hooks.gameRunning ? hooks.gameRunning() : false;
  const bool condebug = condebugOK();

  std::lock_guard lock(mu);
  const bool runKey = hooks.getRunAtStartup ? hooks.getRunAtStartup() : false;
  const std::vector<std::string> tail = UILog().Tail();
  const bool modsOn = !state.ModsOff;

  GameView gv;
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
    // pak file that has not changed.
    if (auto unknown = mods::DescribeUnknown(paths.addons, state)) {
      for (const auto& u : *unknown) {
        gv.unknownPaks.push_back(u.Name);
        gv.unknownDetails.push_back(u.ToJSON());
      }
    }
  }

  // Installed mods in load order.
  std::set<std::string> enabled;
  for (const auto& m : state.Mods) {
    if (m.Enabled) enabled.insert(m.ID);
  }
  Json modViews = Json::array();
  for (const auto& m : state.Mods) {
    Json v = mods::ModToJSON(m);
    if (m.Parked) v["waiting"] = "waiting for a build for game " + gv.clientVersion;
    if (m.ID == "wisket") {
      auto [text, on] = themesText(m, false, gv.clientVersion, state.ApplyError, modsOn);
      PutOmitEmpty(v, "themes", text);
      PutOmitEmpty(v, "themesOn", on);
    }
    modViews.push_back(std::move(v));
  }

  // The built-in catalog's repository view; the catalog itself is not
  // fetched yet, so its list is empty and its status unset.
  Json builtin = Json::object();
  builtin["id"] = "tovrik";
  builtin["name"] = "Tovrik";
  builtin["url"] = "";
  builtin["builtin"] = true;
  builtin["enabled"] = !state.TovrikDisabled;
  builtin["status"] = "";
  builtin["fetched"] = TimeJSON(Time());
  builtin["modCount"] = 0;
  builtin["hasKey"] = false;
  builtin["mods"] = Json::array();
  Json repos = Json::array();
  repos.push_back(std::move(builtin));
  for (const auto& r : state.Repos) {
    Json v = Json::object();
    v["id"] = r.ID;
    v["name"] = r.Name;
    v["url"] = r.URL;
    v["builtin"] = false;
    v["enabled"] = r.Enabled;
    v["status"] = "";
    v["fetched"] = TimeJSON(Time());
    v["modCount"] = 0;
    v["hasKey"] = !r.Key.empty();
    PutOmitEmpty(v, "keyLast4", r.KeyLast4);
    v["mods"] = Json::array();
    repos.push_back(std::move(v));
  }

  Json j = Json::object();
  j["version"] = Version;
  j["game"] = gv.game;
  j["gameFound"] = gv.found;
  j["gameRunning"] = running;
  j["gameinfoOk"] = gv.gameinfoOk;
  PutOmitEmpty(j, "gameinfoErr", gv.gameinfoErr);
  j["gameinfo"] = gv.gameinfo;
  j["modsOn"] = modsOn;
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
  j["queueLogMissing"] = queueLogMissing;
  j["condebug"] = condebug;
  j["runKey"] = runKey;
  j["mods"] = std::move(modViews);
  j["catalog"] = Json::array();
  j["repos"] = std::move(repos);
  j["lastCheck"] = TimeJSON(lastCheck);
  PutOmitEmpty(j, "lastErr", lastErr);
  PutOmitEmpty(j, "busy", busy);
  j["dataDir"] = dataDir;
  j["log"] = ListOrNull(tail);
  return j;
}

}  // namespace tov::app
