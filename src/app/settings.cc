// Settings, stored answers to "don't ask again" questions, and the
// run-at-sign-in entry.
#include "app/app.h"
#include "base/log.h"
#include "steam/steam.h"

namespace tov::app {

// Copies given settings into the locked state and saves them, then passes a changed sign-in choice
// to applyRunKey, which quotes the program path so that spaces in it survive. The two Init methods
// keep flags in the state so that their first-time work is not repeated. condebugOK answers from a
// result kept in the run-time fields and has AlertRecheck renew it when stale. Methods that take
// the state lock themselves are called only while it is not held.
Error applyRunKey(const Hooks& hooks, bool on) {
  auto exe = hooks.executablePath();
  Error err = exe ? hooks.setRunAtStartup(on, "\"" + *exe + "\" --background") : exe.error();
  if (err) Logf("start with Windows: {}", err);
  return err;
}

Error App::SetSettings(const mods::Settings& s) {
  bool switchingOn;
  // Only a switch from off to on is checked, so other settings still save if the launch option
  // disappears later.
  switchingOn = s.QueueAlert && !library_.Lock()->Settings.QueueAlert;
  if (switchingOn && !condebugOK()) {
    return Error::New("Add -condebug to Deadlock's launch options in Steam first");
  }
  bool runKeyChanged;
  Error saveErr;
  {
    auto st = library_.Lock();
    mods::Settings& cur = st->Settings;
    runKeyChanged = cur.StartWithWindows != s.StartWithWindows;
    // Copied field by field: DontAsk has its own setters and must survive this.
    cur.AutoUpdate = s.AutoUpdate;
    cur.StartWithWindows = s.StartWithWindows;
    cur.KeepGameinfo = s.KeepGameinfo;
    cur.ShowMature = s.ShowMature;
    cur.QueueAlert = s.QueueAlert;
    cur.AlertFlash = s.AlertFlash;
    cur.AlertNotify = s.AlertNotify;
    cur.AlertPhone = s.AlertPhone;
    saveErr = st.Save();
  }
  if (runKeyChanged) {
    // The new value is already stored by now, and a failure here is returned instead of saveErr.
    if (Error err = applyRunKey(hooks_, s.StartWithWindows)) return err;
  }
  return saveErr;
}

Error App::SetDontAsk(const std::string& key, bool on) {
  if (key.empty() || key.size() > 40) return Error::New("bad question key");
  auto st = library_.Lock();
  auto& m = st->Settings.DontAsk;
  if (on) {
    m[key] = true;
  } else {
    m.erase(key);
  }
  return st.Save();
}

Error App::ResetDontAsk() {
  auto st = library_.Lock();
  st->Settings.DontAsk.clear();
  return st.Save();
}

// The first run passes even "off" to the hook; later runs act only when on, renewing the stored
// path.
void App::InitRunKey() {
  bool wasInit, on;
  {
    auto st = library_.Lock();
    wasInit = st->RunKeyInit;
    on = st->Settings.StartWithWindows;
    st->RunKeyInit = true;
    st.SaveOrLog();
  }
  // applyRunKey logs a failure; at start-up there is no one else to tell.
  if (!wasInit || on) applyRunKey(hooks_, on);
}

void App::InitQueueAlert() {
  auto st = library_.Lock();
  if (!st->QueueAlertInit) {
    st->QueueAlertInit = true;
    st->Settings.QueueAlert = true;
  }
  // A state with only QueueAlertInit set gets these three defaults and keeps its QueueAlert
  // choice.
  if (!st->AlertPartsInit) {
    st->AlertPartsInit = true;
    st->Settings.AlertFlash = true;
    st->Settings.AlertNotify = true;
    st->Settings.AlertPhone = true;
  }
  st.SaveOrLog();
}

void App::AlertRecheck() {
  auto [options, found] = hooks_.launchOptions();
  const bool on = found && steam::HasCondebug(options);
  const Time at = now();
  auto st = library_.Lock();
  st.Run().condebugSteam = on;
  st.Run().condebugAt = at;
}

bool App::condebugOK() {
  const Time at = now();
  bool stale;
  {
    auto st = library_.Lock();
    const Time seen = st.Run().condebugAt;
    // A look exactly 10 seconds old still serves; at 11 it is repeated.
    stale = seen.IsZero() || at.Sub(seen) > std::chrono::seconds(10);
  }
  if (stale) AlertRecheck();
  auto st = library_.Lock();
  // logProven is enough even when the launch options lack the flag.
  return st.Run().condebugSteam || st.Run().logProven;
}

}  // namespace tov::app
