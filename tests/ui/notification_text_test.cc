#include "ui/notification_text.h"

#include <gtest/gtest.h>

namespace tov::ui {
namespace {

TEST(NotificationText, CutToUTF16Units) {
  struct Case {
    std::string in;
    size_t units;
    std::string want;
  };
  const std::string hundred(100, 'a');
  const Case cases[] = {
      {hundred, kTitleUnits, std::string(63, 'a')},
      {std::string(300, 'b'), kTextUnits, std::string(255, 'b')},
      {"short", kTitleUnits, "short"},
      {"", kTitleUnits, ""},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},             // é: one unit, two bytes
      {"ab\xf0\x9f\x98\x80", 3, "ab"},                                  // an emoji takes two units
      {"ab\xf0\x9f\x98\x80", 4, "ab\xf0\x9f\x98\x80"},
      {"\xe2\x82\xac\xe2\x82", 5, "\xe2\x82\xac\xe2\x82"},              // a cut-off sequence stays whole
  };
  for (const Case& c : cases) EXPECT_EQ(CutUTF16(c.in, c.units), c.want) << c.in;
}

}  // namespace
}  // namespace tov::ui
