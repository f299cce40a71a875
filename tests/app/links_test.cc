// What the loader does with a tovmod: link: the page events of each action,
// refused links that change nothing, and catalog installs from a link.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "base/strings.h"
#include "fakes/fake_gamebanana.h"
#include "steam/steam.h"
#include "support/app_test_peer.h"
#include "support/digests.h"
#include "support/files.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

// Runs links through a real App against a local fake site and compares the page events they leave
// behind, flattened to text. The fixture serves one catalog mod, points the App at that site and
// at a game folder, and drops the events of its own setup. A test then passes a link to handle(),
// which runs it and drains the event queue, so each result holds that link's events alone. Later
// checks read saved state, the site's request log and the window's show count, which add up over a
// whole test.
std::string describe(const std::vector<Event>& events) {
  std::string out;
  for (const auto& e : events) {
    out += e.kind + "|" + e.level + "|" + e.text + "|" + e.model + "|" + std::to_string(e.gbId) + "\n";
  }
  return out;
}

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    site.SetFile("/dl/hud.vpk", vpk);
    // Hash and size are computed from the bytes served at /dl/hud.vpk, so the catalog entry agrees
    // with its download whatever the fixture file holds.
    site.SetCatalog(R"({"mods": [{"id": "hud", "name": "Clean HUD", "version": "1.0", "url": ")" + site.Base() +
                    R"(/dl/hud.vpk", "sha256": ")" + testing::Sha256Hex(vpk) + R"(", "size": )" + std::to_string(vpk.size()) +
                    "}]}");
    testing::WriteTestFile(game + "/game/citadel/gameinfo.gi",
                           testing::ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
    // Needs gameinfo.gi written first: a folder without it is refused as not a Deadlock folder.
    // Events from this setup are then discarded so the first link's result starts empty.
    ASSERT_FALSE(t->SetGameDir(game));
    (void)t->TakeEvents();
  }
  void TearDown() override { ASSERT_TRUE(t.WaitTasks()); }
  std::string handle(const std::string& link) {
    t->HandleURL(Context::Background(), link);
    return describe(t->TakeEvents());
  }

  const std::string vpk = testing::ReadFixture("vpk/deadlock_citadel_turkish_pak01_dir.vpk");
  tools::FakeSite site;
  // Declared after site because it takes the catalog URL from it, and before game, which needs its
  // temporary folder. Members are destroyed in reverse, so the site outlives the App.
  testing::TestApp t{AppConfig{.fetchConfig = {.retryDelays = {}}, .sites = {site.CatalogURL()}}};
  std::string game = t.dir / "Deadlock";
};

TEST_F(Links, RefusedLinksChangeNothing) {
  const std::string stateBefore = testing::ReadTestFile(t.dataDir + "/state.json");
  // The first expected text needs the x delimiter because it contains a parenthesis followed by a
  // quote, which would end a plain raw string. In the newline case the link holds a real line
  // break while the raw expected text holds a backslash and an n: the toast must show it escaped.
  // The overlong link is not echoed at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"javascript:alert(document.cookie)",
       R"x(Unknown link: not a tovmod:// link: "javascript:alert(document.cookie)")x"},
      {"tovmod://uninstall/hud", R"(Unknown link: unknown tovmod:// action "uninstall")"},
      {"tovmod://install/a/b/c", R"(Unknown link: bad install link "tovmod://install/a/b/c")"},
      {"tovmod://install/%2e%2e", R"(Unknown link: bad install link "tovmod://install/%2e%2e")"},
      {"tovmod://install/hud\nmods removed", R"(Unknown link: not a tovmod:// link: "tovmod://install/hud\nmods removed")"},
      {"tovmod://install/" + std::string(600, 'a'), "Unknown link: link too long"},
      {"tovmod://wisket-set/" + std::string(64, 'F'),
       "Unknown link: bad theme set link \"tovmod://wisket-set/" + std::string(64, 'F') + "\""},
  };
  for (const auto& [link, toast] : cases) {
    // Comparing the whole text also proves that no second event follows the toast. The tail is an
    // empty model and a gbId of 0.
    EXPECT_EQ(handle(link), "toast|error|" + toast + "||0\n");
  }
  EXPECT_EQ(testing::ReadTestFile(t.dataDir + "/state.json"), stateBefore);
  // Showing the window may refresh the catalog; nothing else is fetched.
  for (const auto& r : site.server().Requests()) EXPECT_EQ(r.path, "/loader/catalog.json");
  EXPECT_EQ(t.window->shows.load(), static_cast<int>(cases.size())) << "the page comes to the front";
}

TEST_F(Links, PageActionsAndAMissingRepository) {
  // An install link with one segment names a catalog mod; with two, the first is a repository id,
  // here one that was never added. The repo-add event carries the percent-decoded address.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tovmod://gb/sound/12", "open|||Sound|12\n"},
      {"tovmod://gamebanana/4242", "open|||Mod|4242\n"},
      {"tovmod://repo/add?url=https%3A%2F%2Fmods.example.com%2Frepo.json",
       "repo-add||https://mods.example.com/repo.json||0\n"},
      {"tovmod://install/mods.example.com-1a2b3c4d/cool-hud",
       "toast|error|This mod comes from a repository you haven't added yet (mods.example.com-1a2b3c4d). Get the "
       "repository's link from its author and add it in Settings > Repositories first.||0\n"},
  };
  for (const auto& [link, events] : cases) EXPECT_EQ(handle(link), events) << link;
  EXPECT_TRUE(t->StateCopy().Repos.empty()) << "a repository is only added by the user";
  for (const auto& r : site.server().Requests()) EXPECT_EQ(r.path, "/loader/catalog.json");
}

TEST_F(Links, CatalogInstallFromALink) {
  EXPECT_EQ(handle("tovmod://install/hud"),
            "toast|info|Installing hud…||0\ntoast|ok|Clean HUD 1.0 installed.||0\n");
  EXPECT_EQ(handle("tovmod://install/hud"),
            "toast|info|Installing hud…||0\ntoast|ok|Clean HUD 1.0 is already installed.||0\n");
  EXPECT_EQ(site.server().RequestsFor("/dl/hud.vpk").size(), 1u) << "nothing downloaded the second time";
  // Switched off but still in the store, the mod takes a third path: the link enables it again,
  // and the running game only delays applying that.
  ASSERT_FALSE(t->SetEnabled("hud", false));
  t.fake.gameRunning = true;
  EXPECT_EQ(handle("tovmod://install/hud"),
            "toast|info|Installing hud…||0\ntoast|ok|Clean HUD 1.0 enabled. It will be applied when you close "
            "Deadlock.||0\n");
  EXPECT_TRUE(t->StateCopy().FindMod("hud")->Enabled);
  t.fake.gameRunning = false;
  EXPECT_EQ(handle("tovmod://install/nope"),
            "toast|info|Installing nope…||0\ntoast|error|\"nope\" is not a Tovrik mod||0\n");
  EXPECT_EQ(t->Progress().busy, "");
}

// Links for mods the catalog lacks fetch it again only once it is older
// than the refresh period, also when many arrive at the same moment.
TEST_F(Links, RepeatedLinksReuseTheCatalogWithinTheRefreshPeriod) {
  auto fetches = [&] { return site.server().RequestsFor("/loader/catalog.json").size(); };
  // The first link fetches the catalog (and so may the window it shows).
  EXPECT_NE(handle("tovmod://install/nope-0").find("is not a Tovrik mod"), std::string::npos);
  // A refresh started by the window may still be running; counting before it ends would make the
  // baseline too low and the later equality fail.
  ASSERT_TRUE(t.WaitTasks());
  const size_t first = fetches();
  ASSERT_GE(first, 1u);
  for (int i = 1; i < 200; i++) {
    EXPECT_NE(handle("tovmod://install/nope-" + std::to_string(i)).find("is not a Tovrik mod"), std::string::npos);
  }
  t.Advance(std::chrono::minutes(4));
  handle("tovmod://install/nope");
  ASSERT_TRUE(t.WaitTasks());
  EXPECT_EQ(fetches(), first) << "200 links within the refresh period share one catalog";

  // Four minutes plus this one make five since the baseline, enough for the catalog to count as
  // stale.
  t.Advance(std::chrono::minutes(1));
  std::vector<std::thread> burst;
  for (int i = 0; i < 20; i++) {
    // The index is captured by value because the loop changes it while the threads run; each
    // thread asks for a different missing mod.
    burst.emplace_back([&, i] { t->HandleURL(Context::Background(), "tovmod://install/late-" + std::to_string(i)); });
  }
  for (auto& th : burst) th.join();
  ASSERT_TRUE(t.WaitTasks());
  // One fetch for the links, and perhaps the window's own refresh.
  EXPECT_GE(fetches(), first + 1);
  EXPECT_LE(fetches(), first + 2) << "a stale catalog is fetched once for a burst of links";
  (void)t->TakeEvents();
}

TEST_F(Links, AFaultWhileHandlingIsReported) {
  // With the lookup claiming the repository is known, the link gets past the "haven't added yet"
  // refusal and reaches the refresher replaced below.
  AppTestPeer::SetRepoLookup(*t, [](const std::string&, const std::string&) {
    return RepoOffer{.repoFound = true, .repoName = "Cool mods"};
  });
  // An exception must end as a general toast without its text, so "boom" does not appear. An Error
  // returned by the refresher, as in the second half, is shown after the repository's name
  // instead.
  t->SetRepoRefresher([](const Ctx&, const std::string&) -> Error { throw std::runtime_error("boom"); });
  EXPECT_EQ(handle("tovmod://install/mods.example.com-1a2b3c4d/cool-hud"),
            "toast|info|Installing cool-hud from Cool mods…||0\n"
            "toast|error|That link couldn't be handled.||0\n");
  t->SetRepoRefresher([](const Ctx&, const std::string&) { return Error::New("HTTP 503"); });
  EXPECT_EQ(handle("tovmod://install/mods.example.com-1a2b3c4d/cool-hud"),
            "toast|info|Installing cool-hud from Cool mods…||0\ntoast|error|Cool mods: HTTP 503||0\n");
}

}  // namespace
}  // namespace tov::app
