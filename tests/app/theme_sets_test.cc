// Theme sets against the fake project site: a link's set built and swapped
// in, every answer of the builder, and rebuilds after a game update that
// keep the set in place until a new build is ready.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "base/json.h"
#include "fakes/fake_gamebanana.h"
#include "steam/steam.h"
#include "support/app_test_peer.h"
#include "support/files.h"
#include "support/test_app.h"
#include "themes/themes.h"

namespace tov::app {
namespace {

namespace fs = std::filesystem;

// Each key is 64 characters long, 63 equal lower-case letters and a digit, and no two share a
// character at any position. kLinkKey is the key a link carries; kBuilt and kRebuilt are keys the
// fake builder answers with, so a test can tell the set asked for from the set received.
const std::string kLinkKey = std::string(63, 'a') + "1";
const std::string kBuilt = std::string(63, 'b') + "2";
const std::string kRebuilt = std::string(63, 'c') + "3";

// Every test starts from an enabled Wisket 2.0 whose set file holds the starter bytes. Tests then
// choose the builder's answer through site.Themes() and read the outcome from three places: the
// bytes of setFile(), the mod's Set fields and the leftovers in tmp.
class ThemeSets : public ::testing::Test {
 protected:
  // The game's files are written before SetGameDir, which must succeed. The mod's two files go
  // into its store directory before the state lists them, and the events of this preparation are
  // taken at the end so that events() returns only what a test causes.
  void SetUp() override {
    testing::WriteTestFile(game + "/game/citadel/gameinfo.gi",
                           testing::ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
    setGameVersion("gameinfo/steam_2026-03-22_build6405.inf");
    ASSERT_FALSE(t->SetGameDir(game));
    const std::string dir = AppTestPeer::StoreDir(*t) + "/wisket";
    testing::WriteTestFile(dir + "/wisket.vpk", testing::ReadFixture("vpk/platform_misc_dir.vpk"));
    testing::WriteTestFile(setFile(), starter);
    AppTestPeer::EditState(*t, [&](mods::State& st) {
      mods::Mod m;
      m.ID = "wisket";
      m.Source = "catalog";
      m.Name = "Wisket";
      m.Version = "2.0";
      m.Enabled = true;
      m.Files = {"wisket.vpk", "wisket_set_dir.vpk"};
      m.filesNull = false;
      // This game number and the Version above form the pair that the tests meet again as
      // "6405/2.0" in SetFailed and as core and game in the rebuild request.
      m.Game = "6405";
      m.Builds = site.Base() + "/builds/wisket.json";
      st.Mods.push_back(m);
    });
    (void)t->TakeEvents();
  }
  // Background tasks must end here, because gtest destroys the fixture's members, the app and the
  // fake site among them, right after TearDown.
  void TearDown() override { ASSERT_TRUE(t.WaitTasks()); }

  // Only the game's steam.inf changes here. A test that simulates a full game update must also
  // move the mod's own Game field.
  void setGameVersion(const std::string& fixture) {
    testing::WriteTestFile(game + "/game/citadel/steam.inf", testing::ReadFixture(fixture));
  }
  std::string setFile() { return AppTestPeer::StoreDir(*t) + "/wisket/wisket_set_dir.vpk"; }
  // The mod must exist, since the result of FindMod is dereferenced unchecked. It is returned by
  // value because StateCopy() yields a temporary that is gone when the statement ends.
  mods::Mod wisket() { return *t->StateCopy().FindMod("wisket"); }
  std::vector<std::string> tempSets() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overload a missing tmp directory gives an empty list instead of an
    // exception, so "no leftovers" also holds when the directory was never made.
    for (const auto& e : fs::directory_iterator(t.dataDir + "/tmp", ec)) {
      if (e.path().filename().string().starts_with("set-")) out.push_back(e.path().filename().string());
    }
    return out;
  }
  std::string events() {
    std::string out;
    for (const auto& e : t->TakeEvents()) out += e.level + ": " + e.text + "\n";
    return out;
  }

  // The three sets need different contents, as the tests recognise the set in place by comparing
  // whole files.
  const std::string starter = testing::ReadFixture("vpk/pyvpk_test_001.vpk");
  const std::string built = testing::ReadFixture("vpk/preload.vpk");
  const std::string rebuilt = testing::ReadFixture("vpk/fall_2025_rewardfx.vpk");
  // The order of these members matters: t takes the catalog address from site, and game takes its
  // path from t. Destruction runs the other way, so the site outlives the app that talks to it.
  tools::FakeSite site;
  testing::TestApp t{AppConfig{.fetchConfig = {.retryDelays = {}}, .sites = {site.CatalogURL()}}};
  std::string game = t.dir / "Deadlock";
};

TEST_F(ThemeSets, ALinksSetIsBuiltAndSwappedIn) {
  site.Themes().Build(kBuilt, built);
  t->HandleURL(Context::Background(), "tovmod://wisket-set/" + kLinkKey);
  EXPECT_EQ(events(), "info: Installing your themes…\nok: Your themes are installed.\n");
  EXPECT_EQ(testing::ReadTestFile(setFile()), built);
  const mods::Mod m = wisket();
  EXPECT_EQ(m.Set, kBuilt);
  // SetGame and SetCore record the pair the set was built for, which is what a later game or mod
  // update is measured against. SetNext is empty because no key is waiting any more.
  EXPECT_EQ(m.SetGame, "6405");
  EXPECT_EQ(m.SetCore, "2.0");
  EXPECT_EQ(m.SetNext, "");
  EXPECT_EQ(site.Rebuilds(), std::vector<std::string>{R"({"core":"2.0","game":"6405"})"});
  std::vector<std::string> posted;
  // Only POST requests are collected, and the list must match exactly, so asking the builder twice
  // for one link would fail the test.
  for (const auto& r : site.server().Requests()) {
    if (r.method == "POST") posted.push_back(r.path);
  }
  EXPECT_EQ(posted, std::vector<std::string>{"/api/wisket/sets/" + kLinkKey + "/rebuild"});
  EXPECT_TRUE(tempSets().empty());
  EXPECT_EQ(t->Progress().busy, "");
  // The built set is what the game gets.
  const std::string addons = steam::Paths(game).addons;
  bool placed = false;
  // The file's name in addons is not assumed; one file with the built bytes is enough.
  for (const auto& e : fs::directory_iterator(addons)) placed |= testing::ReadTestFile(e.path().string()) == built;
  EXPECT_TRUE(placed);
}

// The answers fall into two groups. Waiting ones give errSetLater and leave no note; final ones
// (422, 400, 410) give errSetBroken, a note and a failed pair. SetNext keeps the link's key in
// both. The cases share one state, and the waiting ones run first, before a failure has been
// recorded.
TEST_F(ThemeSets, BuilderAnswersKeepTheStarterSet) {
  struct Case {
    int status;
    std::string body;
    std::string err;
    bool later;
    std::string note;  // SetNote afterwards
    bool failed;       // SetFailed set for this pair
  };
  const std::string waitFor = "Your themes go in once they're built for game 6405 (";
  const std::vector<Case> cases = {
      {202, "{}", waitFor + "the site is still building your themes for game 6405).", true, "", false},
      {404, "{}", waitFor + "the site can't build themes for game 6405 yet).", true, "", false},
      {409, R"({"core":"2.1"})", waitFor + "the site builds themes for Wisket 2.1, this is Wisket 2.0).", true, "",
       false},
      {200, R"({"key":"nope"})", waitFor + "the site answered an unreadable key).", true, "", false},
      {500, R"({"error":"database down"})", waitFor + "the site answered HTTP 500: database down).", true, "",
       false},
      {502, "<html>bad gateway</html>", waitFor + "the site answered HTTP 502).", true, "", false},
      {422,
       R"({"problems":[{"file":"hud/colors.txt","line":3,"message":"unknown colour"},{"message":"too many fonts"}]})",
       "your themes don't build for game 6405: hud/colors.txt:3: unknown colour; too many fonts", false,
       "Your themes don't build for game 6405: fix them on 127.0.0.1/themes", true},
      {400, R"({"error":"empty set"})", "your themes don't build for game 6405: empty set", false,
       "Your themes don't build for game 6405: fix them on 127.0.0.1/themes", true},
      {410, "{}", "the site no longer has this theme set", false,
       "Your theme set is gone from the site: open a new link on 127.0.0.1/themes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    site.Themes().Reply(c.status, c.body);
    // InstallSet asks the builder even when the pair is already marked as failed: the 400 case
    // follows the 422 case and still gets its own answer. rebuildSet differs here.
    Error err = t->InstallSet(Context::Background(), kLinkKey);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(err.Is(themes::errSetLater), c.later);
    EXPECT_EQ(err.Is(themes::errSetBroken), !c.later);
    EXPECT_EQ(testing::ReadTestFile(setFile()), starter) << "the starter set stays";
    const mods::Mod m = wisket();
    EXPECT_EQ(m.Set, "");
    EXPECT_EQ(m.SetNext, kLinkKey);
    EXPECT_EQ(m.SetNote, c.note);
    EXPECT_EQ(m.SetFailed, c.failed ? "6405/2.0" : "");
    EXPECT_TRUE(tempSets().empty());
  }
  // A built file that is not a VPK replaces nothing.
  site.Themes().Build(kBuilt, "<html>not a set</html>");
  EXPECT_EQ(t->InstallSet(Context::Background(), kLinkKey).text(), "the site's theme set is not a VPK file");
  EXPECT_EQ(testing::ReadTestFile(setFile()), starter);
  // The rejected download must not stay behind in tmp either.
  EXPECT_TRUE(tempSets().empty());
  // Keys the grammar does not accept never reach the site.
  site.server().ClearRequests();
  // The length of 64 is right and only the upper case is wrong, so this checks the alphabet of the
  // key. The request log was cleared first because the cases above filled it.
  EXPECT_EQ(t->InstallSet(Context::Background(), std::string(64, 'A')).text(),
            "\"" + std::string(64, 'A') + "\" is not a theme set");
  EXPECT_TRUE(site.server().Requests().empty());
}

// rebuildSet returns no error even when the site answers 503 or 422, so the test reads each
// outcome from the set file, the mod's fields and the status line.
TEST_F(ThemeSets, GameUpdateRebuildKeepsThePreviousSetUntilReady) {
  site.Themes().Build(kBuilt, built);
  ASSERT_FALSE(t->InstallSet(Context::Background(), kLinkKey));
  ASSERT_FALSE(t->rebuildSet(Context::Background(), "6405")) << "up to date: nothing to do";
  // The one request counted is that of InstallSet above.
  EXPECT_EQ(site.Rebuilds().size(), 1u);

  // The game updates and Wisket follows with a build for it.
  setGameVersion("gameinfo/steam_newest_build6858.inf");
  AppTestPeer::EditState(*t, [](mods::State& st) { st.FindMod("wisket")->Game = "6858"; });
  // A rebuild is due because the set in place is still recorded for game 6405 while the mod is now
  // at 6858.
  EXPECT_TRUE(setRebuildDue(t->StateCopy(), "6858"));
  // The status is kept in a named value so that it lives as long as the loop over its "mods". A
  // missing mod or missing line gives an empty string, which matches none of the expected texts.
  const auto themesLine = [&] {
    const Json status = t->Status();
    for (const auto& m : status["mods"]) {
      if (m["id"] == "wisket") return m.value("themes", std::string());
    }
    return std::string();
  };

  // The site fails for now: the previous build stays in place.
  site.Themes().Reply(503, R"({"error":"busy"})");
  EXPECT_FALSE(t->rebuildSet(Context::Background(), "6858"));
  EXPECT_EQ(testing::ReadTestFile(setFile()), built);
  EXPECT_EQ(wisket().Set, kBuilt);
  EXPECT_EQ(themesLine(),
            "Your themes come back once they're built for game 6858; your previous themes run meanwhile");

  // Ready: the new build replaces it and the pair is current.
  site.Themes().Build(kRebuilt, rebuilt);
  // The 503 did not mark the pair as failed, so this call asks the site again.
  EXPECT_FALSE(t->rebuildSet(Context::Background(), "6858"));
  EXPECT_EQ(testing::ReadTestFile(setFile()), rebuilt);
  const mods::Mod m = wisket();
  EXPECT_EQ(m.Set, kRebuilt);
  EXPECT_EQ(m.SetGame, "6858");
  EXPECT_EQ(site.Rebuilds().back(), R"({"core":"2.0","game":"6858"})");
  EXPECT_EQ(themesLine(), "Your themes are on");

  // A set that stops building is reported once for the pair, not asked again.
  AppTestPeer::EditState(*t, [](mods::State& st) { st.FindMod("wisket")->Version = "2.1"; });
  site.Themes().Reply(422, R"({"error":"bad font"})");
  EXPECT_FALSE(t->rebuildSet(Context::Background(), "6858"));
  // The new version 2.1 makes a new pair, 6858/2.1, so the first call asked and got the 422. The
  // count is taken after it, and the second call must leave it unchanged.
  const size_t asked = site.Rebuilds().size();
  EXPECT_FALSE(t->rebuildSet(Context::Background(), "6858"));
  EXPECT_EQ(site.Rebuilds().size(), asked);
  EXPECT_EQ(wisket().SetFailed, "6858/2.1");
  EXPECT_EQ(testing::ReadTestFile(setFile()), rebuilt) << "the previous build keeps running";
}

}  // namespace
}  // namespace tov::app
