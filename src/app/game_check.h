// The answer to "is the game running?" for the callers that can take one
// made a moment ago. Each look is a scan of every process in /proc (a file
// or two read per process), so the status view, which the page asks for
// every few seconds, takes the answer the match watcher (once a second) or
// the game-start watch (every few seconds) found a moment ago instead of
// scanning again. Operations that must not start while the game runs ask
// the platform themselves, never this.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace tov::app {

class GameCheck {
 public:
  GameCheck(std::function<bool()> look, const Clock& clock) : look_(std::move(look)), clock_(clock) {}

  // Looks now and keeps the answer for Recent.
  bool Look();
  // The answer of a look younger than maxAge; nothing when there is none.
  std::optional<bool> Recent(Duration maxAge) const;

 private:
  const std::function<bool()> look_;
  const Clock& clock_;
  mutable std::mutex mu_;
  std::optional<Instant> at_;  // mu_: when the last look ended
  bool running_ = false;       // mu_
};

}  // namespace tov::app
