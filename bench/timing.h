// Wall-clock timing shared by the benchmark programs.
#pragma once

#include <chrono>

namespace bench {

// How long fn took, in seconds.
double Seconds(auto&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
