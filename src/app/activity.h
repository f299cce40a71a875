// What the page learns about work in progress: the label of the running
// operation, the last background error, the progress record of the running
// install and the queue of events background work leaves for the page.
// Its lock is a leaf: it may be taken while the library's locks are held and
// nothing is taken while holding it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/progress.h"
#include "base/error.h"

namespace tov::app {

class Activity {
 public:
  // The label of the operation that holds the operation lock; "" when idle.
  void SetBusy(const std::string& label);
  std::string Busy() const;
  // The last background error's text; no error clears it.
  void SetErr(const Error& err);
  std::string LastErr() const;

  // Queues an event with the next sequence number; the oldest go beyond 20.
  void Push(Event e);
  // The undelivered events, oldest first; the queue is empty afterwards.
  std::vector<Event> Take();

  // The progress answer: the busy label and the running install's record.
  ProgressView View() const;
  // The running install's record (has its own leaf lock).
  app::Progress& Record() { return prog_; }
  const app::Progress& Record() const { return prog_; }

 private:
  mutable std::mutex mu_;
  std::string busy_;             // mu_
  std::string lastErr_;          // mu_
  std::vector<Event> events_;    // mu_
  int64_t eventSeq_ = 0;         // mu_
  app::Progress prog_;           // own lock
};

}  // namespace tov::app
