// The tovmod: grammar as a table: what each link asks for, and the exact
// refusal of every link it does not accept, hostile ones included.
#include <gtest/gtest.h>

#include "links/links.h"

namespace tov::links {
namespace {

// A theme set id is 64 characters long and in lower case: the table below refuses the same letter
// 63 times, and 64 times as a capital.
const std::string kKey = std::string(64, 'a');

// One row of the table. A row with an empty err must be accepted and match want; any other row
// must be refused, and its want is not looked at.
struct Case {
  std::string link;
  Link want;        // when err is empty
  // A text that ends in a space is only the start of the refusal, so an exact text must not end in
  // one.
  std::string err;  // the refusal's exact text
};

TEST(LinkParse, Table) {
  const std::vector<Case> cases = {
      // Catalog installs: scheme and action ignore case, the id keeps it.
      {"tovmod://install/clean-hud", {.Action = "install", .ID = "clean-hud"}, ""},
      {"TOVMOD://INSTALL/Clean_HUD.v2", {.Action = "install", .ID = "Clean_HUD.v2"}, ""},
      {"tovmod:install/hud", {.Action = "install", .ID = "hud"}, ""},
      {"  tovmod://install//hud/  \n", {.Action = "install", .ID = "hud"}, ""},
      {"tovmod://install/hud?x=1#frag", {.Action = "install", .ID = "hud"}, ""},
      {"tovmod://install/h%75d", {.Action = "install", .ID = "hud"}, ""},
      // Repository installs.
      {"tovmod://install/example.com-1a2b3c4d/my-mod",
       {.Action = "install", .Repo = "example.com-1a2b3c4d", .ID = "my-mod"}, ""},
      // Offers to add a repository: the address comes back normalised.
      {"tovmod://repo/add?url=https%3A%2F%2Fmods.example.com%2Frepo.json",
       {.Action = "repo-add", .URL = "https://mods.example.com/repo.json"}, ""},
      {"tovmod://REPO/Add?url=http://127.0.0.1:8080/r.json",
       {.Action = "repo-add", .URL = "http://127.0.0.1:8080/r.json"}, ""},
      // Theme sets.
      {"tovmod://wisket-set/" + kKey, {.Action = "wisket-set", .ID = kKey}, ""},
      // GameBanana items.
      {"tovmod://gamebanana/4242", {.Action = "gamebanana", .Model = "Mod", .GBID = 4242}, ""},
      {"tovmod://gb/mods/7", {.Action = "gamebanana", .Model = "Mod", .GBID = 7}, ""},
      {"tovmod://gb/sound/12", {.Action = "gamebanana", .Model = "Sound", .GBID = 12}, ""},
      {"tovmod://GB/SOUNDS/12", {.Action = "gamebanana", .Model = "Sound", .GBID = 12}, ""},

      // Refusals the grammar names.
      {"tovmod://install/a/b/c", {}, R"(bad install link "tovmod://install/a/b/c")"},
      {"tovmod://install/..", {}, R"(bad install link "tovmod://install/..")"},
      {"tovmod://install/%2e%2e", {}, R"(bad install link "tovmod://install/%2e%2e")"},
      {"tovmod://install/a%2Fb%2Fc%2Fd", {}, R"(bad install link "tovmod://install/a%2Fb%2Fc%2Fd")"},
      {"tovmod://install/" + std::string(65, 'x'), {}, "bad install link \"tovmod://install/" + std::string(65, 'x') + "\""},
      {"tovmod://install/hud%00.vpk", {}, R"(bad install link "tovmod://install/hud%00.vpk")"},
      {"tovmod://install", {}, R"(bad install link "tovmod://install")"},
      {"tovmod://gb/0", {}, R"(bad GameBanana id in "tovmod://gb/0")"},
      {"tovmod://gb/-3", {}, R"(bad GameBanana id in "tovmod://gb/-3")"},
      {"tovmod://gb/12abc", {}, R"(bad GameBanana id in "tovmod://gb/12abc")"},
      {"tovmod://gb/99999999999999999999", {}, R"(bad GameBanana id in "tovmod://gb/99999999999999999999")"},
      {"tovmod://gb/wip/12", {}, R"(bad GameBanana link "tovmod://gb/wip/12")"},
      {"tovmod://gb/mod/1/2", {}, R"(bad GameBanana link "tovmod://gb/mod/1/2")"},
      {"tovmod://gb", {}, R"(bad GameBanana link "tovmod://gb")"},
      {"tovmod://repo/remove?url=https://x.example/r.json", {},
       R"(bad repository link "tovmod://repo/remove?url=https://x.example/r.json")"},
      {"tovmod://repo/add?url=http://mods.example.com/r.json", {},
       "repository link: address "},  // the address rule's own words follow
      {"tovmod://repo/add", {}, "repository link: address "},
      {"tovmod://wisket-set/" + std::string(63, 'a'), {},
       "bad theme set link \"tovmod://wisket-set/" + std::string(63, 'a') + "\""},
      {"tovmod://wisket-set/" + std::string(64, 'A'), {},
       "bad theme set link \"tovmod://wisket-set/" + std::string(64, 'A') + "\""},
      {"tovmod://uninstall/hud", {}, R"(unknown tovmod:// action "uninstall")"},
      {"tovmod://%69nstall/hud", {}, R"(unknown tovmod:// action "%69nstall")"},
      {"tovmod://", {}, "empty tovmod:// link"},
      {"tovmod:///", {}, "empty tovmod:// link"},
      // Not tovmod links at all.
      {"javascript:alert(1)", {}, R"x(not a tovmod:// link: "javascript:alert(1)")x"},
      {"https://tovrik.gg/install/hud", {}, R"(not a tovmod:// link: "https://tovrik.gg/install/hud")"},
      {"tovmod-x://install/hud", {}, R"(not a tovmod:// link: "tovmod-x://install/hud")"},
      {"install/hud", {}, R"(not a tovmod:// link: "install/hud")"},
      {"", {}, R"(not a tovmod:// link: "")"},
      {"tovmod://install/hud%zz", {}, R"(not a tovmod:// link: "tovmod://install/hud%zz")"},
      {"tovmod://install/h ud", {}, R"(not a tovmod:// link: "tovmod://install/h ud")"},
      {"tovmod://install/hud\r\nfake log line", {}, R"(not a tovmod:// link: "tovmod://install/hud\r\nfake log line")"},
      {"tovmod://install/\xff\xfe", {}, R"(bad install link "tovmod://install/\xff\xfe")"},
      {"tovmod://in<b>stall/x", {}, R"(not a tovmod:// link: "tovmod://in<b>stall/x")"},
      // Length: 512 bytes pass the length rule, 513 do not.
      {"tovmod://install/" + std::string(512 - 17, 'x'), {},
       "bad install link \"tovmod://install/" + std::string(512 - 17, 'x') + "\""},
      {"tovmod://install/" + std::string(513 - 17, 'x'), {}, "link too long"},
      {std::string(100000, '%'), {}, "link too long"},
  };
  for (const auto& c : cases) {
    // Cut to 80 bytes because one link in the table is 100000 bytes long.
    SCOPED_TRACE(c.link.substr(0, 80));
    // The length rule comes before the others: the row of percent signs is reported as too long,
    // not as a malformed link, while the 512-byte link gets as far as the install rule and fails
    // there on its id.
    auto got = Parse(c.link);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      // All the fields are compared, including those the row leaves unset, so a parser that filled
      // in a Repo for a plain catalog install would fail here.
      EXPECT_EQ(got->Action, c.want.Action);
      EXPECT_EQ(got->Repo, c.want.Repo);
      EXPECT_EQ(got->ID, c.want.ID);
      EXPECT_EQ(got->URL, c.want.URL);
      EXPECT_EQ(got->Model, c.want.Model);
      EXPECT_EQ(got->GBID, c.want.GBID);
      continue;
    }
    // The message is built only when the assertion fails, which is when got holds a link, so
    // reading got->Action is valid there.
    ASSERT_FALSE(got.has_value()) << "accepted as " << got->Action;
    if (c.err.ends_with(' ')) {
      EXPECT_TRUE(got.error().text().starts_with(c.err)) << got.error().text();
      // The prefix alone is not enough: the reason the address was refused has to follow it.
      EXPECT_GT(got.error().text().size(), c.err.size());
    } else {
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

}  // namespace
}  // namespace tov::links
