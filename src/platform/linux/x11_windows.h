// The game's windows on the X display named by $DISPLAY (XWayland too),
// found and flagged through the EWMH properties. The connection opens at the
// first question and again after it broke; with no display every answer is
// "no window" / false.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>

struct _XDisplay;

namespace tov::platform {

class X11Windows {
 public:
  X11Windows() = default;
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  // The first top-level window that belongs to one of pids, is shown
  // (mapped, minimised or on another desktop) and has no owner
  // (WM_TRANSIENT_FOR); 0 when there is none.
  unsigned long GameWindow(const std::set<uint32_t>& pids);
  // Asks for the demands-attention state on that window; false when there
  // is no such window.
  bool FlashGameWindow(const std::set<uint32_t>& pids);
  // The process that owns the active window; 0 when unknown.
  uint32_t ActiveWindowPID();

 private:
  bool connectLocked();
  unsigned long findLocked(const std::set<uint32_t>& pids);

  // Held for a whole question: one Display, used by one thread at a time.
  std::mutex mu_;
  _XDisplay* dpy_ = nullptr;
  bool broken_ = false;  // set by Xlib's exit handler when the link died
  std::chrono::steady_clock::time_point nextAttempt_{};
};

}  // namespace tov::platform
