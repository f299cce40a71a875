// Putting a freshly unpacked mod folder in place of the installed one as one
// step with the mod's record: a kill at any moment leaves the store and
// state.json agreeing after the next start.
//
// The swap is journaled in the state (State::Swaps) before the first
// rename, and the record is filed in the same save that drops the journal
// entry, so that save is the commit. A start that still finds the entry
// puts the old folder back (SettleSwaps); one that does not only has a
// leftover "<id>.old" to delete.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "mods/paks.h"
#include "mods/state.h"

namespace tov::mods {

// Runs change on the state under the caller's state lock and saves it
// before letting go; returns the save's error.
using StateEdit = std::function<Error(const std::function<void(State&)>& change)>;

// Swaps store.ModDir(id) + ".new" (already unpacked) in for the mod's
// folder and files the record through file, which edit runs in the
// committing save. On failure before the commit the old folder and record
// stay and ".new" is left for the caller to delete. A failed commit save
// keeps the change in memory and "<id>.old" on disk, so a crash before the
// next good save can still go back.
Error SwapIn(const Store& store, const std::string& id, const StateEdit& edit,
             const std::function<void(State&)>& file);

// Undoes every journaled swap (the record was never saved): the unpacked
// files go and the old folder comes back. Safe to repeat after a kill part
// way. Returns the ids put back; an entry whose folder could not be put
// back stays journaled for the next start.
std::vector<std::string> SettleSwaps(State& st, const Store& store);

}  // namespace tov::mods
