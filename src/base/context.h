// Cancellation for long work: a Context is cancelled by its owner (a user's
// stop, a client that went away, shutdown) and every child follows its
// parent. Work checks Cancelled() or waits on it; nothing is ever killed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace tov {

// The error of work that stopped because its context was cancelled.
extern const Error ErrCanceled;

class Context;
using Ctx = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A context that is never cancelled.
  static Ctx Background();
  // A child of parent (may be null) and the function that cancels it.
  static std::pair<Ctx, std::function<void()>> WithCancel(const Ctx& parent);

  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // ErrCanceled once cancelled, else the empty error.
  Error Err() const { return Cancelled() ? ErrCanceled : Error(); }
  // Sleeps up to d; true when the context was cancelled (at once or meanwhile).
  bool WaitFor(Duration d) const;
  // Runs f when the context is cancelled (at once when it already is).
  void OnCancel(std::function<void()> f);

  // A child that carries value under key; it and every context derived from
  // it find the value through Value. Cancelled with its parent.
  static Ctx WithValue(const Ctx& parent, const void* key, std::shared_ptr<const void> value);
  // The value of the nearest context up the chain that carries key, or null.
  std::shared_ptr<const void> Value(const void* key) const;

  void Cancel();
  Context() = default;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::weak_ptr<Context>> children_;
  std::vector<std::function<void()>> callbacks_;
  // Set once at creation, then only read.
  Ctx parent_;
  const void* key_ = nullptr;
  std::shared_ptr<const void> value_;
};

}  // namespace tov
