#include "base/scheduler.h"

#include "base/log.h"
#include "base/threads.h"

namespace tov {

namespace {
// The scheduler whose task runs on this thread, if any: Stop must not join
// the thread it is called on.
thread_local const Scheduler* currentScheduler = nullptr;
}  // namespace

Scheduler::Scheduler(const Clock& clock) : clock_(clock) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::reapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done.load()) {
      it->thread.join();  // it has set done as its last step
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Scheduler::spawn(std::function<void()> body) {
  std::lock_guard lock(mu_);
  if (stopped_.load()) return false;
  reapLocked();
  Worker& w = workers_.emplace_back();
  auto t = StartThread([this, &w, body = std::move(body)] {
    currentScheduler = this;
    body();
    w.done.store(true);
  });
  if (!t) {
    // No thread to be had: the task is dropped, as after a Stop.
    Logf("scheduler: {}", t.error());
    workers_.pop_back();
    return false;
  }
  w.thread = std::move(*t);
  return true;
}

LoopHandle Scheduler::Loop(LoopTask task, Duration first) {
  auto kick = std::make_shared<tov::Kick>(waker_);
  Instant at = clock_.After(first);
  bool started = spawn([this, kick, task = std::move(task), at] { runLoop(*kick, task, at); });
  return started ? LoopHandle(kick) : LoopHandle();
}

void Scheduler::runLoop(tov::Kick& kick, const LoopTask& task, Instant next) {
  // Kicks and Stop notify the shared waker; the clock wakes the deadline.
  const std::function<bool()> woken = [&] { return stopped_.load() || kick.Pending(); };
  for (;;) {
    clock_.WaitUntil(*waker_, next, woken);
    if (stopped_.load()) return;
    // The kick is taken before the round, so kicks during it ask for one more.
    Wake why = kick.Take() ? Wake::Kicked : Wake::Due;
    next = clock_.After(task(ctx_, why));
  }
}

LoopHandle Scheduler::Every(Duration period, Task task) {
  return Loop([this, period, task = std::move(task)](const Ctx& ctx, Wake) {
    Instant start = clock_.Steady();
    task(ctx);
    return period - (clock_.Steady() - start);
  });
}

bool Scheduler::After(Duration delay, Task task) {
  Instant at = clock_.After(delay);
  return spawn([this, at, task = std::move(task)] {
    clock_.WaitUntil(*waker_, at, [this] { return stopped_.load(); });
    if (!stopped_.load()) task(ctx_);
  });
}

void Scheduler::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_.store(true);
  }
  cancel_();
  waker_->Notify();
  if (currentScheduler == this) return;
  std::lock_guard stopLock(stopMu_);
  std::list<Worker> joining;
  {
    std::lock_guard lock(mu_);
    joining.splice(joining.end(), workers_);
  }
  for (auto& w : joining) w.thread.join();
}

size_t Scheduler::Threads() {
  std::lock_guard lock(mu_);
  reapLocked();
  return workers_.size();
}

}  // namespace tov
