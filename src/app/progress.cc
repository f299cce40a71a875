/*
 * Keeps the progress of one install at a time under a single mutex, and turns progress and events
 * into JSON. start arms the cancel function, name and set move the record along, stop fires the
 * cancel at most once per start, and clear disarms it.
 */
#include "app/progress.h"

namespace tov::app {

Json ProgressView::ToJSON() const {
  Json j = Json::object();
  PutOmitEmpty(j, "busy", busy);
  PutOmitEmpty(j, "item", item);
  PutOmitEmpty(j, "phase", phase);
  j["done"] = done;
  j["total"] = total;
  j["canStop"] = canStop;
  return j;
}

Json Event::ToJSON() const {
  Json j = Json::object();
  j["seq"] = seq;
  j["kind"] = kind;
  j["level"] = level;
  PutOmitEmpty(j, "text", text);
  PutOmitEmpty(j, "model", model);
  PutOmitEmpty(j, "gbId", gbId);
  return j;
}

void Progress::start(std::function<void()> cancel) {
  std::lock_guard lock(mu_);
  cancel_ = std::move(cancel);
  stopped_ = false;
  item_.clear();
  phase_.clear();
  done_ = total_ = 0;
}

void Progress::clear() {
  std::lock_guard lock(mu_);
  cancel_ = nullptr;
  stopped_ = false;
  item_.clear();
  phase_.clear();
  done_ = total_ = 0;
}

void Progress::name(const std::string& item) {
  std::lock_guard lock(mu_);
  item_ = item;
  // An empty phase is not stoppable, so a stop is refused here until set reports "download" or
  // "unpack".
  phase_.clear();
  done_ = total_ = 0;
}

void Progress::set(const std::string& phase, int64_t done, int64_t total) {
  std::lock_guard lock(mu_);
  phase_ = phase;
  done_ = done;
  total_ = total;
}

bool Progress::stop() {
  std::lock_guard lock(mu_);
  // Refused with no install, after an earlier stop, or in "apply".
  if (!cancel_ || stopped_ || !stoppable(phase_)) return false;
  stopped_ = true;
  // Cancelling only marks the context; it never waits, so holding the lock
  // here cannot deadlock.
  cancel_();
  return true;
}

bool Progress::wasStopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

void Progress::fill(ProgressView& v) const {
  std::lock_guard lock(mu_);
  v.item = item_;
  v.phase = phase_;
  v.done = done_;
  v.total = total_;
  // Must stay the same test as in stop(). busy is left to the caller.
  v.canStop = cancel_ && !stopped_ && stoppable(phase_);
}

}  // namespace tov::app
