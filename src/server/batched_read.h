// Shares one run of an expensive read among the callers that wait for it.
//
// A caller always gets the result of a run that started after the caller
// arrived, so every answer is as fresh as a run of its own. Callers that
// arrive while a run is going wait for the next run and all take its
// result: with several pages (or a load test) polling at once, the work is
// done once per round instead of once per caller, and nobody queues behind
// a line of identical runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace tov::server {

template <typename T>
class BatchedRead {
 public:
  explicit BatchedRead(std::function<T()> read) : read_(std::move(read)) {}

  T Get() {
    std::unique_lock lock(mu_);
    // The first run that starts after this moment; a run going on now
    // started before the caller came and may miss what the caller expects.
    const uint64_t wanted = started_ + 1;
    while (finished_ < wanted) {
      if (running_) {
        waiting_++;
        cv_.wait(lock);
        waiting_--;
        continue;
      }
      running_ = true;
      const uint64_t mine = ++started_;
      lock.unlock();
      // Wakes the waiters whatever way the read ends, so none waits forever.
      struct Done {
        BatchedRead* self;
        std::unique_lock<std::mutex>& lock;
        ~Done() {
          if (!lock.owns_lock()) lock.lock();
          self->running_ = false;
          self->cv_.notify_all();
        }
      } done{this, lock};
      T result = read_();
      lock.lock();
      result_ = std::move(result);
      finished_ = mine;
    }
    return result_;
  }

  // Callers waiting for a run (for tests).
  int Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::function<T()> read_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  int waiting_ = 0;
  uint64_t started_ = 0;   // runs begun
  uint64_t finished_ = 0;  // number of the run whose result is held
  T result_{};
};

}  // namespace tov::server
