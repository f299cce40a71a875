// Short-lived work, each task on a thread of its own (the fake servers' one
// thread per connection). Finished tasks are joined when the next one starts,
// so a long run of short tasks leaves no ended threads behind; the group also
// waits for all of them when it is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/threads.h"

namespace tov {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Starts f on a thread of its own; an error when no thread could be had
  // (f then never runs).
  Error Go(std::function<void()> f) {
    std::lock_guard lock(mu_);
    reapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto t = StartThread([f = std::move(f), done] {
      f();
      done->store(true, std::memory_order_release);
    });
    if (!t) return t.error();
    tasks_.push_back({std::move(*t), std::move(done)});
    return Error();
  }
  // Waits for every task started so far.
  void Wait() {
    std::list<Task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) {
      if (t.thread.joinable()) t.thread.join();
    }
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Joins the tasks whose work has returned (their threads are only exiting).
  void reapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load(std::memory_order_acquire)) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace tov
