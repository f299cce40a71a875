// Settings, stored answers to "don't ask again" questions, and the
// run-at-sign-in entry.
#include "app/app.h"
#include "base/log.h"
#include "steam/steam.h"

namespace tov::app {

Error applyRunKey(const Hooks& hooks, bool on) {
  auto exe = hooks.executablePath();
  Error err = exe ? hooks.setRunAtStartup(on, "\"" + *exe + "\" --background") : exe.error();
  if (err) Logf("start with Windows: {}", err);
  return err;
}

Error App::SetSettings(const mods::Settings& s) {
  bool switchingOn;
  {
    std::lock_guard lock(mu);
    switchingOn = s.QueueAlert && !state.Settings.QueueAlert;
  }
  if (switchingOn && !condebugOK()) {
    return Error::New("Add -condebug to Deadlock's launch options in Steam first");
  }
  bool runKeyChanged;
  Error saveErr;
  {
    std::lock_guard lock(mu);
    mods::Settings& cur = state.Settings;
    runKeyChanged = cur.StartWithWindows != s.StartWithWindows;
    cur.AutoUpdate = s.AutoUpdate;
    cur.StartWithWindows = s.StartWithWindows;
    cur.KeepGameinfo = s.KeepGameinfo;
    cur.ShowMature = s.ShowMature;
    cur.QueueAlert = s.QueueAlert;
    cur.AlertFlash = s.AlertFlash;
    cur.AlertNotify = s.AlertNotify;
    cur.AlertPhone = s.AlertPhone;
    saveErr = saveLocked();
  }
  if (runKeyChanged) {
    if (Error err = applyRunKey(hooks, s.StartWithWindows)) return err;
  }
  return saveErr;
}

Error App::SetDontAsk(const std::string& key, bool on) {
  if (key.empty() || key.size() > 40) return Error::New("bad question key");
  std::lock_guard lock(mu);
  auto& m = state.Settings.DontAsk;
  if (on) {
    m[key] = true;
  } else {
    m.erase(key);
  }
  return saveLocked();
}

Error App::ResetDontAsk() {
  std::lock_guard lock(mu);
  state.Settings.DontAsk.clear();
  return saveLocked();
}

void App::InitRunKey() {
  bool wasInit, on;
  {
    std::lock_guard lock(mu);
    wasInit = state.RunKeyInit;
    on = state.Settings.StartWithWindows;
    state.RunKeyInit = true;
    saveOrLogLocked();
  }
  // applyRunKey logs a failure; at start-up there is no one else to tell.
  if (!wasInit || on) applyRunKey(hooks, on);
}

void App::InitQueueAlert() {
  std::lock_guard lock(mu);
  if (!state.QueueAlertInit) {
    state.QueueAlertInit = true;
    state.Settings.QueueAlert = true;
  }
  if (!state.AlertPartsInit) {
    state.AlertPartsInit = true;
    state.Settings.AlertFlash = true;
    state.Settings.AlertNotify = true;
    state.Settings.AlertPhone = true;
  }
  saveOrLogLocked();
}

void App::AlertRecheck() {
  auto [options, found] = hooks.launchOptions();
  const bool on = found && steam::HasCondebug(options);
  std::lock_guard lock(mu);
  condebugSteam = on;
  condebugAt = hooks.now();
}

bool App::condebugOK() {
  bool stale;
  {
    std::lock_guard lock(mu);
    stale = condebugAt.IsZero() || hooks.now().Sub(condebugAt) > std::chrono::seconds(10);
  }
  if (stale) AlertRecheck();
  std::lock_guard lock(mu);
  return condebugSteam || logProven;
}

}  // namespace tov::app
