// A last resort for a process that must end: unless it is let go first, the
// action runs once the time is up. The old loader uses it after starting the
// program a self-update put in place, so that a stop that hangs (a request
// or task stuck in a system call) cannot keep it running beside the new one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace tov {

class Deadline {
 public:
  Deadline() = default;
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // Lets go: the action no longer runs, and the waiting thread is joined.
  ~Deadline();

  // Runs action on a thread of its own after `after`, unless the deadline is
  // let go first. Starting a second time is an error.
  Error Start(std::chrono::milliseconds after, std::function<void()> action);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace tov
