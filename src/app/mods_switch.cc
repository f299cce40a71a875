// Mods switched on or off as a whole, from the page or the tray menu.
#include "app/app.h"
#include "base/log.h"
#include "steam/steam.h"

namespace tov::app {

bool App::ModsOn() { return !library_.Lock()->ModsOff; }

Error App::SetModsOn(bool on) {
  OpBracket op = beginOp(on ? "Turning mods on" : "Turning mods off");
  std::string dir;
  {
    auto st = library_.Lock();
    // Steam is checking the game files: the folder must stay untouched.
    if (st->Repair) return ErrRepairing;
    st->ModsOff = !on;
    st->PendingApply = true;
    st.SaveOrLog();
    dir = st->GameDir;
  }
  Logf("mods switched {}", on ? "on" : "off");
  if (dir.empty()) return {};

  if (Error err = EnsureGameinfo()) Logf("gameinfo: {}", err);
  // While the game runs its files stay; the pending apply takes them out
  // once it has closed.
  if (!on && !hooks_.gameRunning()) {
    auto st = library_.Lock();
    auto removed = library_.Store().RemoveOurPaks(*st, steam::Paths(dir).addons);
    st.SaveOrLog();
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

}  // namespace tov::app
