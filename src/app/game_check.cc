/*
 * Look runs the callback before taking the lock, so a slow scan never blocks Recent, which treats
 * an answer exactly maxAge old as expired.
 */
#include "app/game_check.h"

namespace tov::app {

bool GameCheck::Look() {
  const bool running = look_();
  std::lock_guard lock(mu_);
  at_ = clock_.Steady();
  running_ = running;
  return running;
}

std::optional<bool> GameCheck::Recent(Duration maxAge) const {
  std::lock_guard lock(mu_);
  if (!at_ || clock_.Steady() - *at_ >= maxAge) return std::nullopt;
  return running_;
}

}  // namespace tov::app
