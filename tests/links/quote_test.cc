// Outside text quoted for messages and the log: one line, and nothing that
// hides or reorders what it holds (escaped the way Go's %q escapes it).
#include <gtest/gtest.h>

#include "links/links.h"

namespace tov::links {
namespace {

TEST(Quote, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tovmod://install/hud", R"("tovmod://install/hud")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\r\t", R"("a\nb\r\t")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
      {"\xFF", R"("\xff")"},
      // The right-to-left override and its kind: "exe.vpk" must not be
      // what a reader sees of this.
      {"\xE2\x80\xAEkpv.exe", R"("\u202ekpv.exe")"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", R"("\u202a\u202b\u202c\u202d")"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", R"("\u2066x\u2069")"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", R"("\u200e\u200f\u061c")"},
      {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", R"("zero\u200bwidth\ufeff")"},
      {"soft\xC2\xAD" "hyphen\xC2\xA0space", R"("soft\u00adhyphen\u00a0space")"},
      {"tag\xF3\xA0\x80\x81", R"("tag\U000e0001")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

}  // namespace
}  // namespace tov::links
