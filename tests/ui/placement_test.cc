/*
 * Checks how a window's starting size, position and maximised flag follow from the remembered
 * rectangle, the work area and whether the window can be placed. The cases sit on both sides of
 * the 400 x 300 limit.
 */
#include "ui/placement.h"

#include <gtest/gtest.h>

namespace tov::ui {
namespace {

TEST(Placement, RememberedRectangleRules) {
  using R = mods::WindowRect;
  const Size big{1920, 1080};
  struct Case {
    const char* name;
    std::optional<R> remembered;
    bool canPlace;
    Size workArea;
    Size size;
    std::optional<int> x, y;
    bool maximized;
  };
  // A rectangle that is too small is dropped whole: the 299 high one was maximised, yet false is
  // expected. Without placing, size and flag survive and the corner is lost.
  const Case cases[] = {
      {"nothing remembered", std::nullopt, true, big, {1100, 800}, {}, {}, false},
      {"399 wide is ignored", R{50, 60, 399, 700, false}, true, big, {1100, 800}, {}, {}, false},
      {"299 high is ignored", R{50, 60, 900, 299, true}, true, big, {1100, 800}, {}, {}, false},
      {"400 x 300 is used", R{50, 60, 400, 300, false}, true, big, {400, 300}, 50, 60, false},
      {"maximised keeps its normal size", R{10, 20, 1000, 700, true}, true, big, {1000, 700}, 10, 20, true},
      {"negative corner on a left monitor", R{-1500, 0, 1200, 900, false}, true, big, {1200, 900}, -1500, 0, false},
      {"no placing: size only", R{10, 20, 1000, 700, false}, false, big, {1000, 700}, {}, {}, false},
      {"no placing, maximised", R{10, 20, 1000, 700, true}, false, big, {1000, 700}, {}, {}, true},
      {"default fits a small monitor", std::nullopt, true, Size{1024, 768}, {1024, 768}, {}, {}, false},
      {"unknown work area", std::nullopt, true, Size{}, {1100, 800}, {}, {}, false},
  };
  for (const Case& c : cases) {
    Placement p = PlaceWindow(c.remembered, c.canPlace, c.workArea);
    EXPECT_EQ(p.size.w, c.size.w) << c.name;
    EXPECT_EQ(p.size.h, c.size.h) << c.name;
    // These compare optionals, so an empty x must match an empty x, not 0.
    EXPECT_EQ(p.x, c.x) << c.name;
    EXPECT_EQ(p.y, c.y) << c.name;
    EXPECT_EQ(p.maximized, c.maximized) << c.name;
  }
  EXPECT_EQ(MinSize(big).w, 800);
  EXPECT_EQ(MinSize(big).h, 600);
  // The 800 minimum gives way to a narrower work area, here 640.
  EXPECT_EQ(MinSize(Size{640, 480}).w, 640);
}

}  // namespace
}  // namespace tov::ui
