// The parts of support/process.h that are the same on every system.
#include <chrono>
#include <thread>

#include "support/process.h"

namespace tov::testing {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, double seconds) {
  Process p(program, args, env);
  RunResult r;
  r.exitCode = p.Wait(seconds);
  // Wait has ended the program by now, even on a timeout, so its own output is final. A timed-out
  // run gives exitCode -1 with whatever was written until then.
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

bool WaitUntil(double seconds, const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last check catches a condition that came true during the final sleep; with seconds = 0 it is
  // the only one.
  return pred();
}

}  // namespace tov::testing
