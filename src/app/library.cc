/*
 * Saves, copies and queries the state for callers that hold or briefly take the state lock, and
 * counts those queued for the operation lock. Save works through a live guard, so the lock covers
 * the file write too.
 */
#include "app/library.h"

#include <filesystem>

#include "base/log.h"

namespace tov::app {

Library::Library(const std::string& dataDir)
    : statePath_((std::filesystem::path(dataDir) / "state.json").string()),
      store_(mods::Store{(std::filesystem::path(dataDir) / "mods").string()}) {}

Error Library::Locked::Save() {
  Error err = lib_->state_.Save(lib_->statePath_);
  if (err) Logf("saving state: {}", err);
  return err;
}

bool Library::Locked::ModsOff() const {
  const mods::State& st = lib_->state_;
  return st.ModsOff || st.Repair.has_value() || st.NoModsRun.has_value();
}

mods::State Library::Copy() {
  std::lock_guard lock(mu_);
  return state_;
}

std::string Library::GameDir() {
  std::lock_guard lock(mu_);
  return state_.GameDir;
}

void Library::AcquireOp() {
  // Raised before blocking, so a queued caller is visible while it waits.
  opWaiters_++;
  opMu_.lock();
  opWaiters_--;
}

}  // namespace tov::app
