// The mod library: the persistent state, the mod store beside it and the two
// locks around them. The state lock guards the state and the run-time
// bookkeeping kept with it, for short sections only (never across a download,
// a copy of paks or a wait for the game); it is reached only through Lock(),
// whose guard also saves. The operation lock serialises the long operations that change
// files (installs, applies, edits of the mod list): it is taken first, never
// while the state lock is held.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "app/start_watch.h"
#include "base/error.h"
#include "base/time.h"
#include "mods/paks.h"
#include "mods/state.h"

namespace tov::app {

// Run-time bookkeeping that lives with the state (not saved).
struct RunTime {
  Time lastCheck;   // when the last update check ran
  Time launchedAt;  // when Play last started the game
  // Match-alert bookkeeping.
  bool queueLogMissing = false;
  bool condebugSteam = false;
  Time condebugAt;
  bool logProven = false;
  // Start watch bookkeeping (start_watch.cc).
  StartRun start;
  // The phone-link key when no secret store can seal it for the state file.
  std::string alertKeyInMemory;
};

class Library {
 public:
  // The state file and the store are "state.json" and "mods" in dataDir.
  explicit Library(const std::string& dataDir);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The state lock, held while the guard lives; the state and the run-time
  // fields are reachable only through it.
  class Locked {
   public:
    Locked(Locked&&) noexcept = default;
    mods::State& operator*() { return lib_->state_; }
    mods::State* operator->() { return &lib_->state_; }
    const mods::State& operator*() const { return lib_->state_; }
    const mods::State* operator->() const { return &lib_->state_; }
    RunTime& Run() { return lib_->run_; }
    // Writes the state file. A failure is logged here and returned to
    // callers that answer with it.
    Error Save();
    // The same after a change that stands whether or not it reaches the
    // disk now: a failure is only logged, and the next save writes it.
    void SaveOrLog() { Save(); }
    // Mods off, a Steam repair or a play-without-mods run.
    bool ModsOff() const;

   private:
    friend class Library;
    explicit Locked(Library* lib) : lib_(lib), lock_(lib->mu_) {}
    Library* lib_;
    std::unique_lock<std::mutex> lock_;
  };
  [[nodiscard]] Locked Lock() { return Locked(this); }

  // A copy of the state, read under the lock.
  mods::State Copy();
  // The state's game folder, read under the lock.
  std::string GameDir();

  // The operation lock. AcquireOp waits for the running operation; the
  // number of callers waiting is kept for the status of a queued request.
  void AcquireOp();
  void ReleaseOp() { opMu_.unlock(); }
  // Takes the lock only if it is free at this instant.
  bool TryOp() { return opMu_.try_lock(); }
  int OpWaiters() const { return opWaiters_; }

  const std::string& StatePath() const { return statePath_; }
  const mods::Store& Store() const { return store_; }

 private:
  const std::string statePath_;
  const mods::Store store_;

  std::mutex mu_;
  mods::State state_;  // mu_
  RunTime run_;        // mu_

  std::mutex opMu_;
  std::atomic<int> opWaiters_{0};
};

}  // namespace tov::app
