// Runs the background loops and one-off tasks on threads it owns. Each loop
// has its own thread, so a slow round of one loop (an update check on a slow
// network) never delays another (the one-second log watcher), and a loop
// never overlaps itself. Every wait goes through the injected Clock; Stop
// cancels the waits and the tasks' context and joins every thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/signal.h"

namespace tov {

// Why a loop's round runs: its delay ran out, or it was kicked.
enum class Wake { Due, Kicked };

// One round of a loop; returns how long to wait after it before the next
// round (zero or less: at once). ctx is cancelled by Stop.
using LoopTask = std::function<Duration(const Ctx& ctx, Wake why)>;
// A one-off task, or one round of a loop at a fixed rate.
using Task = std::function<void(const Ctx& ctx)>;

// Asks one loop for a round now. Kicks sent while one is pending (also
// during a round, which takes its kick as it starts) merge into it: several
// "check now" while a check runs give one more check. An empty handle, or a
// loop whose scheduler stopped, ignores kicks.
class LoopHandle {
 public:
  LoopHandle() = default;
  // True when this kick was queued, false when it merged into one pending.
  bool Kick() const { return kick_ ? kick_->Send() : false; }

 private:
  friend class Scheduler;
  explicit LoopHandle(std::shared_ptr<tov::Kick> kick) : kick_(std::move(kick)) {}
  std::shared_ptr<tov::Kick> kick_;
};

class Scheduler {
 public:
  // clock must outlive the scheduler.
  explicit Scheduler(const Clock& clock);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts a loop on its own thread: the first round runs after first, each
  // later one after the delay the round before returned, or at once on a
  // kick. Nothing starts once stopped (the handle is empty).
  LoopHandle Loop(LoopTask task, Duration first = Duration::zero());
  // A loop at a fixed rate: a round at once and then every period counted
  // from the start of the round before (a round longer than period is
  // followed by the next at once; missed rounds are not made up).
  LoopHandle Every(Duration period, Task task);
  // Runs task once, after delay, on a thread of its own. False when the
  // scheduler has stopped or the system gives no thread; a Stop during the
  // delay drops the task.
  bool After(Duration delay, Task task);
  bool Go(Task task) { return After(Duration::zero(), std::move(task)); }

  // Ends waits and cancels the tasks' context, then joins every thread: no
  // task runs once it returns. Called from one of the scheduler's own tasks
  // it only asks, and the owner's Stop (or the destructor) joins.
  void Stop();
  bool Stopped() const { return stopped_.load(); }

  const Clock& clock() const { return clock_; }
  // Threads alive: the loops and the one-off tasks still running. Joins the
  // finished ones on the way, as every start does.
  size_t Threads();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // Starts body on a new thread unless stopped; joins finished one-off
  // threads on the way so they never pile up.
  bool spawn(std::function<void()> body);
  void reapLocked();
  void runLoop(tov::Kick& kick, const LoopTask& task, Instant first);

  const Clock& clock_;
  const std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  Ctx ctx_;
  std::function<void()> cancel_;
  std::atomic<bool> stopped_{false};
  std::mutex stopMu_;  // one Stop joins at a time; taken before mu_
  std::mutex mu_;
  std::list<Worker> workers_;  // mu_
};

}  // namespace tov
