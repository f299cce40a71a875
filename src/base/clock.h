// The clock the loops run on. Everything that waits for a time goes through a
// Clock, so tests can swap in a fake one and move time on themselves instead
// of sleeping.
#pragma once

#include <chrono>
#include <functional>

#include "base/signal.h"
#include "base/time.h"

namespace tov {

// A moment on the monotonic clock: what timers count on, since it never jumps
// when the wall clock is set.
using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  // The wall-clock time in the local zone: what the state file and the status
  // view show.
  virtual Time Now() const = 0;
  // The monotonic moment that deadlines are measured on.
  virtual Instant Steady() const = 0;
  // Sleeps on waker until ready() holds or Steady() reaches deadline, and
  // returns ready(). Whoever makes ready() true notifies waker; Instant::max()
  // waits for ready() alone.
  virtual bool WaitUntil(Waker& waker, Instant deadline,
                         const std::function<bool()>& ready) const = 0;

  // The same for a span from now.
  bool WaitFor(Waker& waker, Duration d, const std::function<bool()>& ready) const {
    return WaitUntil(waker, After(d), ready);
  }
  // Steady() + d, kept within Instant's range (a day's delay or "never" alike).
  Instant After(Duration d) const;
};

// The process's clock: the system's wall time and steady timers.
const Clock& SystemClock();

}  // namespace tov
