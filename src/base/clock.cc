#include "base/clock.h"

#include <algorithm>

namespace tov {

namespace {

class RealClock final : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
  Instant Steady() const override { return std::chrono::steady_clock::now(); }

  bool WaitUntil(Waker& waker, Instant deadline,
                 const std::function<bool()>& ready) const override {
    // Waits are cut into spans of at most a day: the library adds a relative
    // wait to "now" and would overflow on "never".
    constexpr Duration kLongestSpan = std::chrono::hours(24);
    for (;;) {
      Instant now = Steady();
      if (now >= deadline) return ready();
      Duration left = std::min<Duration>(deadline - now, kLongestSpan);
      if (waker.WaitFor(left, ready)) return true;
    }
  }
};

}  // namespace

Instant Clock::After(Duration d) const {
  Instant now = Steady();
  if (d <= Duration::zero()) return now;
  if (d >= Instant::max() - now) return Instant::max();
  return now + d;
}

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace tov
