#include "ui/placement.h"

#include <algorithm>

namespace tov::ui {

namespace {

// Caps a size at the work area; an unknown (zero) work area caps nothing.
Size fit(Size s, Size workArea) {
  if (workArea.w > 0) s.w = std::min(s.w, workArea.w);
  if (workArea.h > 0) s.h = std::min(s.h, workArea.h);
  return s;
}

}  // namespace

Placement PlaceWindow(const std::optional<mods::WindowRect>& remembered, bool canPlace, Size workArea) {
  Placement p;
  if (!remembered || remembered->W < kSmallestRemembered.w || remembered->H < kSmallestRemembered.h) {
    p.size = fit(kDefaultSize, workArea);
    return p;
  }
  p.size = {remembered->W, remembered->H};
  p.maximized = remembered->Maximized;
  if (canPlace) {
    p.x = remembered->X;
    p.y = remembered->Y;
  }
  return p;
}

Size MinSize(Size workArea) { return fit(kMinSize, workArea); }

}  // namespace tov::ui
