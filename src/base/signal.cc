/*
 * Keeps each flag under its own mutex and sends the wake-up only after the change, so a waiter
 * that checks again sees it.
 */
#include "base/signal.h"

namespace tov {

bool Signal::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    closed_ = true;
  }
  cv_.notify_all();
  if (waker_) waker_->Notify();
  return true;
}

bool Signal::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool Signal::WaitFor(Duration d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return closed_; });
}

bool Kick::Send() {
  {
    std::lock_guard lock(mu_);
    if (full_) return false;
    full_ = true;
  }
  // Comes after mu_ is released: a waiter can call Pending while holding the waker's lock, which
  // Notify also takes, so nesting the two could deadlock.
  if (waker_) waker_->Notify();
  return true;
}

bool Kick::Take() {
  std::lock_guard lock(mu_);
  bool was = full_;
  full_ = false;
  return was;
}

bool Kick::Pending() const {
  std::lock_guard lock(mu_);
  return full_;
}

}  // namespace tov
