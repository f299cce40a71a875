/*
 * Checks the text messages a page may send and the script sent back to it. A table runs through
 * ParsePageMessage, with near misses such as wrong case, stray spaces and signed or overlong
 * numbers that must be refused. The second test maps resize codes to window edges and compares the
 * state script word for word.
 */
#include "ui/page_message.h"

#include <gtest/gtest.h>

namespace tov::ui {
namespace {

TEST(PageMessage, Grammar) {
  struct Case {
    const char* text;
    const char* action;  // nullptr: ignored
    int hit;
  };
  const Case cases[] = {
      {"tov:max", "max", 0},
      {"tov:min", "min", 0},
      {"tov:drag", "drag", 0},
      {"tov:close", "close", 0},
      {"tov:state", "state", 0},
      {"tov:sysmenu", "sysmenu", 0},
      {"tov:max:", "max", 0},  // one trailing colon with nothing behind it
      {"tov:max::", nullptr, 0},
      {"tov:max:1", nullptr, 0},
      {"tov:close:now", nullptr, 0},
      {"tov:MAX", nullptr, 0},
      {"tov: max", nullptr, 0},
      {"max", nullptr, 0},
      {"TOV:max", nullptr, 0},
      {"xtov:max", nullptr, 0},
      {"tov:", nullptr, 0},
      {"", nullptr, 0},
      {"tov:restore", nullptr, 0},
      {"tov:resize:10", "resize", 10},
      {"tov:resize:17", "resize", 17},
      {"tov:resize:9", nullptr, 0},
      {"tov:resize:18", nullptr, 0},
      {"tov:resize", nullptr, 0},
      {"tov:resize:", nullptr, 0},
      {"tov:resize:1x", nullptr, 0},
      {"tov:resize:+12", nullptr, 0},
      {"tov:resize:-12", nullptr, 0},
      {"tov:resize: 12", nullptr, 0},
      {"tov:resize:12:", nullptr, 0},
      {"tov:resize:12.0", nullptr, 0},
      {"tov:resize:99999999999999999999", nullptr, 0},
  };
  for (const Case& c : cases) {
    auto m = ParsePageMessage(c.text);
    if (c.action == nullptr) {
      EXPECT_FALSE(m.has_value()) << c.text;
      // Nothing was parsed, so the checks below would read an empty optional.
      continue;
    }
    // ASSERT ends the test here, since the next lines dereference m.
    ASSERT_TRUE(m.has_value()) << c.text;
    EXPECT_EQ(m->action, c.action) << c.text;
    EXPECT_EQ(m->hit, c.hit) << c.text;
  }
}

TEST(PageMessage, HitCodesToEdgesAndStateScript) {
  const Edge want[] = {Edge::kLeft,     Edge::kRight,  Edge::kTop,        Edge::kTopLeft,
                       Edge::kTopRight, Edge::kBottom, Edge::kBottomLeft, Edge::kBottomRight};
  // Code 10 is the first entry of want, so 13 reads want[3], the top left corner.
  for (int hit = 10; hit <= 17; hit++) EXPECT_EQ(EdgeOfHit(hit), want[hit - 10]) << hit;
  // The && makes the script do nothing on a page that has not defined tovWin.
  EXPECT_EQ(StateScript(true), R"(window.tovWin && window.tovWin("max"))");
  EXPECT_EQ(StateScript(false), R"(window.tovWin && window.tovWin("normal"))");
}

}  // namespace
}  // namespace tov::ui
