// Deadlines and stall timers without threads of their own, and the progress
// callback carried in a context.
#include <chrono>
#include <memory>
#include <mutex>

#include "fetch/fetch.h"

namespace tov::fetch {

namespace {
const char progressKey = 0;  // only its address matters
const char timerKey = 0;
const Error errDeadline = Error::New("context deadline exceeded");
}  // namespace

// Shared by the timer and its context, so Poll can still read it after the timer is destroyed.
struct CancelTimer::State {
  std::mutex mu;
  std::chrono::steady_clock::time_point deadline;
  Duration d;
  bool stopped = false;
  bool fired = false;
  // Weak, because the context already holds this state; a strong pointer would keep both alive
  // forever.
  std::weak_ptr<Context> owner;  // the timer's context
  std::shared_ptr<State> outer;  // the timer of an enclosing context, if any
};

std::shared_ptr<CancelTimer::State> CancelTimer::stateOf(const Ctx& ctx) {
  if (!ctx) return nullptr;
  auto value = std::static_pointer_cast<const State>(ctx->Value(&timerKey));
  return std::const_pointer_cast<State>(value);
}

CancelTimer::CancelTimer(const Ctx& parent, Duration d) : st_(std::make_shared<State>()) {
  st_->d = d;
  st_->deadline = std::chrono::steady_clock::now() + d;
  st_->outer = stateOf(parent);
  ctx_ = Context::WithValue(parent, &timerKey, st_);
  st_->owner = ctx_;
}

CancelTimer::~CancelTimer() {
  // The context may outlive the timer; from here on Poll and Remaining pass over it.
  std::lock_guard lock(st_->mu);
  st_->stopped = true;
}

// Starts the full span again. A timer that has already fired stays fired.
void CancelTimer::Reset() {
  std::lock_guard lock(st_->mu);
  st_->deadline = std::chrono::steady_clock::now() + st_->d;
}

bool CancelTimer::Fired() const {
  std::lock_guard lock(st_->mu);
  return st_->fired;
}

// No thread watches the deadlines: a timer fires only when someone polls. The walk goes from the
// innermost timer outwards, and each one cancels its own context.
bool CancelTimer::Poll(const Ctx& ctx) {
  if (!ctx) return false;
  const auto now = std::chrono::steady_clock::now();
  for (auto st = stateOf(ctx); st; st = st->outer) {
    std::unique_lock lock(st->mu);
    if (st->stopped || st->fired || now < st->deadline) continue;
    st->fired = true;
    Ctx owner = st->owner.lock();
    // Released first, so that Cancel does not run under the timer's lock.
    lock.unlock();
    if (owner) owner->Cancel();
  }
  return ctx->Cancelled();
}

// The shortest time left among running timers, negative when one is overdue but not yet polled;
// nullopt when none runs.
std::optional<Duration> CancelTimer::Remaining(const Ctx& ctx) {
  std::optional<Duration> left;
  const auto now = std::chrono::steady_clock::now();
  for (auto st = stateOf(ctx); st; st = st->outer) {
    std::lock_guard lock(st->mu);
    if (st->stopped || st->fired) continue;
    Duration d = std::chrono::duration_cast<Duration>(st->deadline - now);
    if (!left || d < *left) left = d;
  }
  return left;
}

// Rewords a cancellation that this timer caused: "Get x: context canceled" becomes "Get x: context
// deadline exceeded". Other errors pass unchanged unless the timer fired.
Error DeadlineError(const CancelTimer& t, const Error& err) {
  if (!err || !t.Fired()) return err;
  std::string text = err.text();
  const std::string_view canceled = "context canceled";
  if (text.ends_with(canceled)) {
    text.replace(text.size() - canceled.size(), canceled.size(), errDeadline.text());
  } else {
    text = errDeadline.text();
  }
  // Joined, so the original error can still be found beside the deadline.
  return Error::Wrap(text, Error::Join({errDeadline, err}));
}

Ctx WithProgress(const Ctx& ctx, ProgressFunc f) {
  return Context::WithValue(ctx, &progressKey, std::make_shared<const ProgressFunc>(std::move(f)));
}

// The pointer belongs to the context and must not be kept beyond it.
const ProgressFunc* ProgressOf(const Ctx& ctx) {
  if (!ctx) return nullptr;
  auto v = ctx->Value(&progressKey);
  return static_cast<const ProgressFunc*>(v.get());
}

}  // namespace tov::fetch
