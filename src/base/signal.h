// Two small synchronisation shapes of the application: a signal closed once
// (quit), and a queue of capacity one whose sends never block (check now).
// Both can wake one shared waiter, so a loop can wait for "quit, a kick or
// the timer" without polling.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/time.h"

namespace tov {

// What a loop sleeps on; signals and kicks attached to it wake it.
class Waker {
 public:
  void Notify() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }
  template <typename Pred>
  bool WaitFor(Duration d, Pred ready) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, ready);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

class Signal {
 public:
  explicit Signal(std::shared_ptr<Waker> waker = nullptr) : waker_(std::move(waker)) {}
  // Closes the signal; false when it was already closed.
  bool Close();
  bool IsClosed() const;
  // Sleeps up to d; true when the signal is (or becomes) closed.
  bool WaitFor(Duration d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
  std::shared_ptr<Waker> waker_;
};

class Kick {
 public:
  explicit Kick(std::shared_ptr<Waker> waker = nullptr) : waker_(std::move(waker)) {}
  // Queues one kick; false (and nothing changes) when one is already queued.
  bool Send();
  // Takes the queued kick, if any.
  bool Take();
  bool Pending() const;

 private:
  mutable std::mutex mu_;
  bool full_ = false;
  std::shared_ptr<Waker> waker_;
};

}  // namespace tov
