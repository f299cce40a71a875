/*
 * Hands work to the thread that owns GLib's default main context, and runs other work on threads
 * that are joined later.
 */
#include "ui/gtk/main_thread.h"

#include <glib.h>

namespace tov::ui {

void OnMain(std::function<void()> fn) {
  using Fn = std::function<void()>;
  // The function moves to the heap because it may run after this call returns; GLib's destroy
  // callback deletes it.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

bool OnMainThread() { return g_main_context_is_owner(g_main_context_default()); }

void Tasks::Start(std::function<void()> fn) {
  std::list<Task> finished;
  std::lock_guard lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // Taken before the splice, which moves the node into the other list.
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  for (Task& t : finished) t.thread.join();
}

void Tasks::JoinAll() {
  std::list<Task> all;
  {
    // The lock covers only the swap, so a task still running can call Start while it is being
    // joined.
    std::lock_guard lock(mu_);
    all.swap(tasks_);
  }
  for (Task& t : all) t.thread.join();
}

}  // namespace tov::ui
