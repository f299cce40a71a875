// Runs a function on every way out of a scope (ends an install bracket,
// removes a temporary file).
#pragma once

#include <functional>
#include <utility>

namespace tov::app {

class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (f_) f_();
  }

 private:
  std::function<void()> f_;
};

}  // namespace tov::app
