// Runs a function on every way out of a scope.
#pragma once

#include <functional>

namespace tov {

struct OnExit {
  std::function<void()> f;
  ~OnExit() {
    if (f) f();
  }
};

}  // namespace tov
