// Where and how large the window opens: the remembered rectangle when it is
// usable, else the default size at a place the window manager picks.
#pragma once

#include <optional>

#include "mods/state.h"

namespace tov::ui {

struct Size {
  int w = 0;
  int h = 0;
};

struct Placement {
  Size size;
  // Where the window's top-left corner goes; none lets the window manager
  // choose (no remembered place, or a display server that places windows
  // itself).
  std::optional<int> x, y;
  bool maximized = false;
};

// The default size and the smallest size the user can drag to, in the
// display's logical pixels.
constexpr Size kDefaultSize{1100, 800};
constexpr Size kMinSize{800, 600};
// A remembered rectangle smaller than this is ignored.
constexpr Size kSmallestRemembered{400, 300};

// remembered: the stored rectangle; canPlace: whether the display server lets
// a program place its windows (X11 does, Wayland does not); workArea: the
// monitor's usable size, which the default size never exceeds.
Placement PlaceWindow(const std::optional<mods::WindowRect>& remembered, bool canPlace, Size workArea);

// The smallest size, never larger than the monitor's usable area.
Size MinSize(Size workArea);

}  // namespace tov::ui
