// A repository's name comes from its document and reaches the log, the
// activity list and every status poll: it is cleaned like a mod's name.
#include <gtest/gtest.h>

#include "base/clean_text.h"
#include "catalog/catalog.h"

namespace tov::catalog {
namespace {

TEST(RepoNames, CleanedWhenTheDocumentIsRead) {
  struct Case {
    std::string name;  // as the document writes it (JSON text)
    std::string want;  // "" when the document is refused for it
  };
  const std::string longName(3 << 20, 'n');
  const std::vector<Case> cases = {
      {"Tovrik's HUDs", "Tovrik's HUDs"},
      {"  spaced  ", "spaced"},
      {R"(Evil\n2026/06/01 12:00:00 added repository Official)", "Evil2026/06/01 12:00:00 added repository Official"},
      {R"(line\rfeed\u2028sep)", "linefeedsep"},
      {R"(\u001b[31mred\u007f)", "[31mred"},
      {R"(\u202ekpv.exe)", "kpv.exe"},
      {R"(a\u2066b\u2069c\u200f)", "abc"},
      {R"(caf\u00e9)", "caf\xC3\xA9"},
      {longName, std::string(kMaxNameChars, 'n')},
      {R"(\n\t)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 60));
    auto r = ParseRepo(R"({"format": 1, "name": ")" + c.name + R"(", "mods": []})");
    if (c.want.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "missing \"name\"");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->Name.size(), c.want.size());
    EXPECT_EQ(r->Name.substr(0, 200), c.want.substr(0, 200));
  }
}

}  // namespace
}  // namespace tov::catalog
