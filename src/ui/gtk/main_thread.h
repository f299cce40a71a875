// GTK belongs to the main thread. Other threads hand it work through the
// default main context; the menu's and notifications' actions run on short
// threads of their own, so the main loop never waits for the application.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tov::ui {

// Runs fn on the main thread's loop (at once when called there while it
// owns the loop).
void OnMain(std::function<void()> fn);

// True on the thread that runs the main loop.
bool OnMainThread();

// Threads for actions that call into the application. Finished ones are
// joined when the next starts; JoinAll joins the rest.
class Tasks {
 public:
  ~Tasks() { JoinAll(); }
  void Start(std::function<void()> fn);
  void JoinAll();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace tov::ui
