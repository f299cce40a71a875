// Mods switched on or off as a whole, from the page or the tray menu.
#include "app/app.h"
#include "base/log.h"
#include "steam/steam.h"

namespace tov::app {

bool App::ModsOn() {
  std::lock_guard lock(mu);
  return !state.ModsOff;
}

Error App::SetModsOn(bool on) {
  OpBracket op = beginOp(on ? "Turning mods on" : "Turning mods off");
  std::string dir;
  {
    std::lock_guard lock(mu);
    // Steam is checking the game files: the folder must stay untouched.
    if (state.Repair) return ErrRepairing;
    state.ModsOff = !on;
    state.PendingApply = true;
    saveOrLogLocked();
    dir = state.GameDir;
  }
  Logf("mods switched {}", on ? "on" : "off");
  if (dir.empty()) return {};

  if (Error err = EnsureGameinfo()) Logf("gameinfo: {}", err);
  // While the game runs its files stay; the pending apply takes them out
  // once it has closed.
  if (!on && !(hooks.gameRunning && hooks.gameRunning())) {
    std::lock_guard lock(mu);
    auto removed = modStore().RemoveOurPaks(state, steam::Paths(dir).addons);
    saveOrLogLocked();
    if (!removed) return removed.error();
    Logf("took {} mod file(s) out of the game", *removed);
  }
  return changedLocked();
}

void App::SetModsOnFromTray(bool on) {
  if (Error err = SetModsOn(on)) {
    Logf("mods switch: {}", err);
    setErr(err);
  }
}

void App::CheckFromTray() {
  Logf("update check requested from tray");
  TriggerCheck();
}

}  // namespace tov::app
