#include "base/quit_relay.h"

namespace tov {

void QuitRelay::Request() {
  std::function<void()> quit;
  {
    std::lock_guard lock(mu_);
    requested_ = true;
    quit = quit_;
  }
  // Called outside the lock: quitting may take its time.
  if (quit) quit();
}

void QuitRelay::Attach(std::function<void()> quit) {
  bool requested = false;
  {
    std::lock_guard lock(mu_);
    quit_ = quit;
    requested = requested_;
  }
  if (requested && quit) quit();
}

}  // namespace tov
