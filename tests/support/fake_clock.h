// A clock that stands still until the test moves it. Advance wakes every wait
// that came due; BlockUntilSleeping lets a test wait for the loops to finish
// what was due, so no test sleeps to let a timer fire.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "base/clock.h"

namespace tov::testing {

class FakeClock final : public Clock {
 public:
  // Starts at 2026-12-15T10:00:00Z on the wall clock.
  FakeClock();
  explicit FakeClock(Time start);

  Time Now() const override;
  Instant Steady() const override;
  bool WaitUntil(Waker& waker, Instant deadline,
                 const std::function<bool()>& ready) const override;

  // Moves both clocks on by d and wakes the waits that came due.
  void Advance(Duration d);
  // Sets the wall clock to t, as when the user sets the system's time: the
  // monotonic clock, and with it every timer, stays where it is.
  void SetNow(Time t);
  // Blocks until at least n waits sleep towards a deadline still ahead
  // (or none): whatever was due has run and its loop waits again. A wait
  // released by its ready() (a kick) counts until its thread gets to run, so
  // after a kick wait for the work itself first. False after a minute
  // without that (a stuck loop), so a broken test fails instead of hanging.
  bool BlockUntilSleeping(size_t n) const;

 private:
  struct Sleeper {
    Waker* waker;
    Instant deadline;
    bool asleep = false;
  };
  size_t sleepingLocked() const;

  const Time start_;
  const Instant steadyStart_;
  std::atomic<int64_t> elapsedNs_{0};
  std::atomic<int64_t> wallShiftNs_{0};  // what SetNow moved the wall clock by
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable std::list<Sleeper> sleepers_;  // mu_
};

}  // namespace tov::testing
