/*
 * Start's thread sleeps until its time is up or the destructor sets released_ under mu_, whichever
 * comes first.
 */
#include "base/deadline.h"

#include "base/threads.h"

namespace tov {

Deadline::~Deadline() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Error Deadline::Start(std::chrono::milliseconds after, std::function<void()> action) {
  if (thread_.joinable()) return Error::New("deadline already started");
  auto t = StartThread([this, after, action = std::move(action)] {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, after, [this] { return released_; })) return;
    // Unlocked first, so the destructor can take mu_ while the action runs; it then waits for it
    // in join.
    lock.unlock();
    action();
  });
  if (!t) return t.error();
  thread_ = std::move(*t);
  return {};
}

}  // namespace tov
