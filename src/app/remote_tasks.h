// Short-lived background work of the remote sources (catalog and repository
// refreshes): each task runs on its own thread, and the group waits for all
// of them when it is destroyed, so none outlives the application object.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tov::app {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  void Go(std::function<void()> f) {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(f));
  }
  // Waits for every task started so far.
  void Wait() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace tov::app
