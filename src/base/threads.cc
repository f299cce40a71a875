/*
 * Turns a refused thread into an error value, and runs a batch by letting the caller and its
 * helpers draw indexes from one shared counter.
 */
#include "base/threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace tov {

Result<std::thread> StartThread(std::function<void()> f) {
  try {
    return std::thread(std::move(f));
  } catch (const std::system_error& e) {
    return Fail(Errorf("cannot start a thread: {}", e.code().message()));
  }
}

Error ForEachLimited(size_t n, size_t maxHelpers, const std::function<void(size_t)>& f) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add gives each index to one thread only, so a slow item holds up just the thread that
    // took it.
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) f(i);
  };
  // The caller takes one share itself, so helpers are only worth it beyond one item.
  const size_t helpers = std::min(maxHelpers, n > 0 ? n - 1 : 0);
  std::vector<std::thread> started;
  started.reserve(helpers);
  Error failed;
  for (size_t i = 0; i < helpers; i++) {
    auto t = StartThread(work);
    if (!t) {
      failed = t.error();
      break;
    }
    started.push_back(std::move(*t));
  }
  work();
  // Helpers use next and f by reference, so they must end before this frame does.
  for (auto& t : started) t.join();
  return failed;
}

}  // namespace tov
