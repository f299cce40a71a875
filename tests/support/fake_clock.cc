#include "support/fake_clock.h"

#include <algorithm>

namespace tov::testing {

FakeClock::FakeClock() : FakeClock(*Time::Parse("2026-12-15T10:00:00Z")) {}

FakeClock::FakeClock(Time start)
    : start_(start), steadyStart_(std::chrono::steady_clock::time_point(std::chrono::hours(1))) {}

Time FakeClock::Now() const { return start_.Add(Duration(elapsedNs_.load() + wallShiftNs_.load())); }

void FakeClock::SetNow(Time t) {
  wallShiftNs_.store(t.Sub(start_.Add(Duration(elapsedNs_.load()))).count());
}

Instant FakeClock::Steady() const { return steadyStart_ + Duration(elapsedNs_.load()); }

bool FakeClock::WaitUntil(Waker& waker, Instant deadline,
                          const std::function<bool()>& ready) const {
  // Steady() is an atomic read, so checking the deadline under the waker's
  // lock never takes mu_; Advance takes mu_ and then each waker's lock.
  auto due = [&] { return ready() || Steady() >= deadline; };
  std::list<Sleeper>::iterator me;
  {
    std::lock_guard lock(mu_);
    me = sleepers_.insert(sleepers_.end(), Sleeper{&waker, deadline});
  }
  if (!due()) {
    {
      std::lock_guard lock(mu_);
      me->asleep = true;
    }
    changed_.notify_all();
    // Registered before the check above, so an Advance in between still
    // notifies this waker.
    waker.WaitFor(std::chrono::hours(24 * 365), due);
  }
  {
    std::lock_guard lock(mu_);
    sleepers_.erase(me);
  }
  changed_.notify_all();
  return ready();
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  elapsedNs_.fetch_add(d.count());
  for (const auto& s : sleepers_) s.waker->Notify();
  changed_.notify_all();
}

size_t FakeClock::sleepingLocked() const {
  Instant now = Steady();
  return std::count_if(sleepers_.begin(), sleepers_.end(),
                       [&](const Sleeper& s) { return s.asleep && s.deadline > now; });
}

bool FakeClock::BlockUntilSleeping(size_t n) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return sleepingLocked() >= n; });
}

}  // namespace tov::testing
