// Helping when the game does not start: the Steam repair, a run without
// mods, and the watch that every few seconds puts pending changes into the
// game once it has closed, keeps gameinfo.gi patched, follows a repair or a
// run without mods to its end and notices failed starts (crash dumps written
// right after a launch, or Steam reporting damaged files).
//
// Everything the watch remembers across a restart is in the state (Repair,
// NoModsRun, StartSeen, CorruptSeen, PendingApply), saved before the files
// are touched: a loader killed at any point finds the record at its next
// start and its first tick carries the repair or the run without mods on.
#include <chrono>
#include <optional>

#include "app/app.h"
#include "base/log.h"
#include "crashdump/crashdump.h"
#include "gameinfo/gameinfo.h"
#include "steam/steam.h"

namespace tov::app {

namespace {

using std::chrono::hours;
using std::chrono::seconds;

constexpr const char* kValidateURL = "steam://validate/1422450";
constexpr const char* kRunURL = "steam://rungameid/1422450";

// Dumps older than this are never looked at, whatever StartSeen says.
constexpr Duration dumpMaxAge = hours(12);
// A dump written this long after a launch still counts as a failed start.
constexpr Duration startWindow = seconds(60);
// A game running this long since after a dump evidently started fine.
constexpr Duration healthyAfter = seconds(60);
// File times come from a coarser clock than the launch time (a tick of the
// kernel, or seconds on the game's Windows side): a dump stamped this much
// before the launch may still have been written after it.
constexpr Duration fileTimeSlack = seconds(1);
// A run without mods whose game never shows up ends after this.
constexpr Duration noModsTimeout = seconds(180);
// A failure this long after a run without mods ended still belongs to it.
constexpr Duration noModsGrace = seconds(5);

}  // namespace

Json StartFail::ToJSON() const {
  Json j = Json::object();
  PutOmitEmpty(j, "message", Message);
  PutOmitEmpty(j, "dump", Dump);
  j["time"] = TimeJSON(Time);
  j["corrupt"] = Corrupt;
  j["withoutMods"] = WithoutMods;
  return j;
}

// --- Repair ---

Error App::Repair() {
  OpBracket op = beginOp("Repairing Deadlock");
  const std::string dir = GameDir();
  if (dir.empty()) return ErrNoGame;
  if (hooks_.gameRunning()) return ErrGameRunning;
  std::string lastUpdated;
  if (auto as = steam::ReadAppState(dir)) lastUpdated = as->LastUpdated;
  int removed = 0;
  {
    auto st = library_.Lock();
    // Recorded before any file is touched: from here on nothing puts mods
    // back until Steam is done, also after a crash.
    st->Repair = mods::Repair{.Started = now(), .LastUpdated = lastUpdated, .SawCheck = false};
    if (st->NoModsRun) {
      st->NoModsRun.reset();
      st.Run().start.noModsTo = now();
    }
    st.Run().start.fail.reset();
    st.SaveOrLog();
    if (auto r = library_.Store().RemoveOurPaks(*st, steam::Paths(dir).addons)) {
      removed = *r;
    } else {
      Logf("repair: {}", r.error());
    }
    st.SaveOrLog();
  }
  if (Error err = gameinfo::Unfix(dir).err) Logf("repair: gameinfo: {}", err);
  Logf("repair: took {} mod file(s) out, asking Steam to check the game files", removed);
  if (Error err = hooks_.openURL(kValidateURL)) {
    if (Error ferr = finishRepairLocked()) Logf("repair: {}", ferr);
    return err;
  }
  return {};
}

Error App::FinishRepair() {
  OpBracket op = beginOp("Turning mods back on");
  return finishRepairLocked();
}

Error App::finishRepairLocked() {
  {
    auto st = library_.Lock();
    if (!st->Repair) return {};
    st->Repair.reset();
    // Dumps written while Steam worked on the files say nothing of mods.
    st->StartSeen = now();
    st->PendingApply = true;
    st.Run().start.fail.reset();
    st.SaveOrLog();
  }
  Logf("repair: done, putting mods back");
  return changedLocked();
}

// --- Without mods ---

Error App::PlayWithoutMods() {
  OpBracket op = beginOp("Starting Deadlock without mods");
  const std::string dir = GameDir();
  if (dir.empty()) return ErrNoGame;
  if (hooks_.gameRunning()) return ErrGameRunning;
  {
    auto st = library_.Lock();
    if (st->Repair) return ErrRepairing;
    const Time t = now();
    // Recorded before gameinfo.gi changes, so that a restart after a crash
    // puts the search path back.
    st->NoModsRun = mods::NoModsRun{.Started = t, .SawRunning = false};
    st->StartSeen = t;
    RunTime& run = st.Run();
    run.launchedAt = t;
    run.start.noModsFrom = t;
    run.start.noModsTo = Time();
    run.start.fail.reset();
    st.SaveOrLog();
  }
  if (Error err = gameinfo::Unfix(dir).err) {
    endNoMods();
    return err;
  }
  Logf("launching Deadlock without mods");
  if (Error err = hooks_.openURL(kRunURL)) {
    endNoMods();
    return err;
  }
  return {};
}

void App::endNoMods() {
  {
    auto st = library_.Lock();
    if (!st->NoModsRun) return;
    st->NoModsRun.reset();
    st.Run().start.noModsTo = now();
    st.SaveOrLog();
  }
  Logf("game closed: mods back on");
  if (Error err = EnsureGameinfo()) Logf("gameinfo: {}", err);
}

// --- Start failures ---

Error App::DismissStartFail() {
  const std::string dir = GameDir();
  Result<steam::AppState> as = Fail(ErrNoGame);
  if (!dir.empty()) as = steam::ReadAppState(dir);
  auto st = library_.Lock();
  st->StartSeen = now();
  if (as && as->FilesCorrupt()) st->CorruptSeen = as->LastUpdated;
  st.Run().start.fail.reset();
  return st.Save();
}

void App::keepRepairOut(const std::string& dir) {
  // Normally a no-op: Repair took everything out before asking Steam. A
  // loader that died between saving the record and taking the files out
  // finishes the job here, so a recorded repair always means mods out.
  {
    auto st = library_.Lock();
    if (st->Repair && !st->Applied.empty()) {
      if (auto r = library_.Store().RemoveOurPaks(*st, steam::Paths(dir).addons)) {
        if (*r > 0) Logf("repair: took {} mod file(s) out", *r);
      } else {
        Logf("repair: {}", r.error());
      }
      st.SaveOrLog();
    }
  }
  if (Error err = gameinfo::Unfix(dir).err) Logf("repair: gameinfo: {}", err);
}

std::string App::dumpMessage(const std::string& path) {
  {
    auto st = library_.Lock();
    const auto& cache = st.Run().start.dumpMsgs;
    if (auto it = cache.find(path); it != cache.end()) return it->second;
  }
  // Up to 32 MiB read: never under the lock.
  std::string msg = crashdump::Message(path);
  library_.Lock().Run().start.dumpMsgs.emplace(path, msg);
  return msg;
}

bool App::halfPatched() {
  const std::string dir = GameDir();
  if (dir.empty()) return false;
  auto r = gameinfo::Status(dir);
  return r && r->Addons && !r->MissingWrite.empty();
}

// --- The watch ---

void App::watchGameinfo() {
  tasks_.Every(config_.intervals.gameinfoInterval, [this](const Ctx&) { gameinfoTick(); });
}

void App::gameinfoTick() {
  // A new game build parks the mods made for the old one first; when that
  // had to wait for a user operation, so does the rest of this tick.
  if (!parkOnGameChange()) return;
  bool keep = false, pending = false;
  {
    auto st = library_.Lock();
    keep = (st->Settings.KeepGameinfo || st.ModsOff() || st->StaleParkedPaks()) && !st->GameDir.empty();
    pending = st->PendingApply && st->AppliedOnce && !st->Repair;
  }
  // A user operation in progress is never waited for or overlapped: its
  // files are left alone and the next tick does what this one could not.
  std::optional<OpBracket> op;
  if (library_.TryOp()) op.emplace(this);
  const bool running = watchStart(op.has_value());
  if (!op) return;
  if (keep || halfPatched()) {
    // A lasting failure (a game folder that went away, a file that cannot
    // be written) is logged once, not every few seconds.
    const Error err = EnsureGameinfo();
    bool fresh = false;
    {
      auto st = library_.Lock();
      std::string& last = st.Run().start.gameinfoErr;
      fresh = err && err.text() != last;
      last = err ? err.text() : "";
    }
    if (fresh) Logf("gameinfo: {}", err);
  }
  if (pending && !running && !hasUnknownPaks()) {
    activity_.SetBusy("Applying mods");
    setErr(applyLocked());
  }
}

bool App::watchStart(bool mayChange) {
  const std::string dir = GameDir();
  const bool running = gameCheck_.Look();
  if (dir.empty()) return running;
  const Time t = now();
  const Result<steam::AppState> as = steam::ReadAppState(dir);

  Time horizon, launchedAt, runningSince, noModsFrom, noModsTo;
  std::optional<mods::NoModsRun> noMods;
  std::optional<mods::Repair> repair;
  std::string corruptSeen;
  {
    auto st = library_.Lock();
    RunTime& run = st.Run();
    if (!running) {
      run.start.runningSince = Time();
    } else if (run.start.runningSince.IsZero()) {
      run.start.runningSince = t;
    }
    horizon = st->StartSeen;
    if (const Time floor = t.Add(-dumpMaxAge); horizon.Before(floor)) horizon = floor;
    if (st->NoModsRun && running && !st->NoModsRun->SawRunning) {
      st->NoModsRun->SawRunning = true;
      st.SaveOrLog();
    }
    if (st->Repair && as && !as->FullyInstalled() && !st->Repair->SawCheck) {
      st->Repair->SawCheck = true;
      Logf("repair: Steam is checking the game files");
      st.SaveOrLog();
    }
    noMods = st->NoModsRun;
    repair = st->Repair;
    corruptSeen = st->CorruptSeen;
    launchedAt = run.launchedAt;
    runningSince = run.start.runningSince;
    noModsFrom = run.start.noModsFrom;
    noModsTo = run.start.noModsTo;
  }

  if (noMods && !running && (noMods->SawRunning || t.Sub(noMods->Started) > noModsTimeout) && mayChange) {
    endNoMods();
    noModsTo = library_.Lock().Run().start.noModsTo;
  }

  if (repair) {
    const bool done =
        as && as->FullyInstalled() && (repair->SawCheck || as->LastUpdated != repair->LastUpdated);
    if (done && mayChange) {
      if (Error err = finishRepairLocked()) setErr(err);
    } else if (mayChange) {
      keepRepairOut(dir);
    }
    // A repair's own crash dumps and damage reports are not start failures.
    return running;
  }

  std::optional<StartFail> fail;
  for (const crashdump::Dump& d : crashdump::Find(dir, horizon)) {
    const bool inWindow =
        !launchedAt.IsZero() && !d.Time.Before(launchedAt.Add(-fileTimeSlack)) && d.Time.Sub(launchedAt) <= startWindow;
    if (!d.Error && !inWindow) continue;
    fail = StartFail{.Message = dumpMessage(d.Path), .Dump = d.Name, .Time = d.Time};
    break;
  }
  if (fail && running && runningSince.After(fail->Time) && t.Sub(runningSince) > healthyAfter) {
    // The game started fine after the crash: that dump is dealt with.
    auto st = library_.Lock();
    st->StartSeen = fail->Time;
    st.SaveOrLog();
    fail.reset();
  }
  const bool corrupt = as && !running && as->FilesCorrupt() && as->LastUpdated != corruptSeen;
  if (!fail && corrupt) fail = StartFail{.Time = t};
  if (fail) {
    fail->Corrupt = corrupt;
    fail->WithoutMods = !noModsFrom.IsZero() && !fail->Time.Before(noModsFrom) &&
                        (noModsTo.IsZero() || fail->Time.Sub(noModsTo) <= noModsGrace);
  }

  auto st = library_.Lock();
  // What happened since the look above wins: a dismiss, a new repair or a
  // run without mods started meanwhile must not see the failure come back.
  if (fail && (st->Repair || (!fail->Dump.empty() && !fail->Time.After(st->StartSeen)) ||
               (fail->Dump.empty() && as && st->CorruptSeen == as->LastUpdated))) {
    fail.reset();
  }
  st.Run().start.fail = std::move(fail);
  return running;
}

}  // namespace tov::app
