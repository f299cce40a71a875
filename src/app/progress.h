// What the page polls while a long operation runs: the progress record with
// its one user control (stop), and the events background work leaves for the
// page.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/json.h"

namespace tov::app {

// The progress answer.
struct ProgressView {
  std::string busy;
  std::string item;
  std::string phase;
  int64_t done = 0;
  int64_t total = 0;
  bool canStop = false;
  Json ToJSON() const;
};

// One entry of the page's event queue.
struct Event {
  int64_t seq = 0;
  std::string kind;   // "toast", "nav", "repo-add", "open"
  std::string level;  // "ok", "info", "error" for toasts, else empty
  std::string text;
  std::string model;
  int64_t gbId = 0;
  Json ToJSON() const;
};

// The progress record of the running install; its lock is a leaf.
class Progress {
 public:
  // A new install begins; cancel stops its context.
  void start(std::function<void()> cancel);
  void clear();
  // The install moves on to another item.
  void name(const std::string& item);
  // Reports a phase ("download", "unpack", "apply") and its byte counts.
  void set(const std::string& phase, int64_t done, int64_t total);

  // Stops the install when it can be stopped; true when it was.
  bool stop();
  bool wasStopped() const;
  // Fills item, phase, done, total and canStop of v.
  void fill(ProgressView& v) const;

 private:
  static bool stoppable(const std::string& phase) { return phase == "download" || phase == "unpack"; }
  mutable std::mutex mu_;
  std::function<void()> cancel_;
  bool stopped_ = false;
  std::string item_;
  std::string phase_;
  int64_t done_ = 0;
  int64_t total_ = 0;
};

}  // namespace tov::app
