/*
 * Guards the busy label, the last error and the event queue with one mutex and hands them out by
 * value, so background work can write them while the page reads.
 */
#include "app/activity.h"

#include <utility>

namespace tov::app {

namespace {
constexpr size_t kEventCapacity = 20;
}

void Activity::SetBusy(const std::string& label) {
  std::lock_guard lock(mu_);
  busy_ = label;
}

std::string Activity::Busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

void Activity::SetErr(const Error& err) {
  std::lock_guard lock(mu_);
  lastErr_ = err ? err.text() : std::string();
}

std::string Activity::LastErr() const {
  std::lock_guard lock(mu_);
  return lastErr_;
}

void Activity::Push(Event e) {
  std::lock_guard lock(mu_);
  e.seq = ++eventSeq_;
  events_.push_back(std::move(e));
  if (events_.size() > kEventCapacity) {
    // A 21st event pushes out the first; numbers are not reused, so the loss shows as a gap in
    // seq.
    events_.erase(events_.begin(), events_.end() - kEventCapacity);
  }
}

std::vector<Event> Activity::Take() {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  out.swap(events_);
  return out;
}

ProgressView Activity::View() const {
  ProgressView v;
  // Busy() releases mu_ before fill runs, so mu_ is not held while the record is read.
  v.busy = Busy();
  prog_.fill(v);
  return v;
}

}  // namespace tov::app
