// Game builds: catalog mods made for another build are parked until a file
// for the running build is published, and a game update is noticed.
#include <gtest/gtest.h>

#include "app/app.h"
#include "mods/placeholder.h"
#include "support/app_test_peer.h"
#include "support/files.h"
#include "support/process.h"
#include "support/update_world.h"

namespace tov::app {
namespace {

using testing::ReadTestFile;

// Each test serves a catalog with the one offer "fx" and installs it through the app, then changes
// what the site publishes or which build the game is on. The offer's own file holds vpkA and the
// published build file holds vpkB, so the bytes in pak01_dir.vpk tell which one is in place, or
// whether the placeholder is.
class Builds : public testing::UpdateWorld {
 protected:
  void SetUp() override {
    site.SetFile("/b/fx-6405.vpk", vpkB());
    serveBuilds("");
  }
  std::string fxOffer(const std::string& version, const std::string& gameBuild) {
    // The extra fields are spliced in after the offer's own, hence the leading comma. "game" is
    // the build the file was made for, "builds" the address of the list to look in.
    return offer("fx", "FX", version, "/dl/hud.vpk",
                 R"(, "game": ")" + gameBuild + R"(", "builds": ")" + site.Base() + R"(/b/fx.json")");
  }
  // The builds file, with a published file for 6405 when version is given.
  void serveBuilds(const std::string& version) {
    // With no version the list stays empty: the document still loads, but has no entry for 6405.
    std::string builds;
    if (!version.empty()) {
      builds = R"("6405": {"version": ")" + version + R"(", "file": "fx-6405.vpk", "sha256": ")" + sha256(vpkB()) +
               R"(", "size": )" + std::to_string(vpkB().size()) + R"(, "published": true})";
    }
    site.SetFile("/b/fx.json", R"({"format": 1, "builds": {)" + builds + "}}");
  }
  size_t buildsFetches() { return site.server().RequestsFor("/b/fx.json").size(); }
  // The record is copied before the temporary state goes away at the end of the statement. fx must
  // be installed, as the lookup's result is dereferenced unchecked.
  mods::Mod fx() { return *t->StateCopy().FindMod("fx"); }
  void install(const std::string& gameBuild) {
    serveCatalog({fxOffer("1.0", gameBuild)});
    // An Error is true when something failed. A failed ASSERT here leaves install(), not the test
    // that called it.
    ASSERT_FALSE(t->RefreshCatalog(Context::Background()));
    ASSERT_FALSE(t->InstallCatalogMod(Context::Background(), "fx"));
  }
};

TEST_F(Builds, ParkedModIsUnparkedWhenItsBuildAppears) {
  install("6000");
  EXPECT_TRUE(fx().Parked);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), mods::PlaceholderVPK());
  EXPECT_EQ(t->Status()["mods"][0]["waiting"], "waiting for a build for game 6405");

  AppTestPeer::StartUpdateLoop(*t);
  // The loop runs on the fake clock. Advancing before it sleeps could move time past a round that
  // is still at work, so each step waits for the sleeper first.
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  const size_t first = buildsFetches();
  EXPECT_GE(first, 1u);
  EXPECT_TRUE(fx().Parked);
  EXPECT_TRUE(AppTestPeer::WaitingForBuilds(*t));

  // Published before the clock moves: after 9 minutes the count must still be unchanged, and the
  // tenth minute brings the look that finds it.
  serveBuilds("1.0-6405");
  t.Advance(std::chrono::minutes(9));
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(buildsFetches(), first) << "builds are looked for every 10 minutes";
  t.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(buildsFetches(), first + 1);
  const mods::Mod m = fx();
  EXPECT_FALSE(m.Parked);
  EXPECT_EQ(m.Version, "1.0-6405");
  EXPECT_EQ(m.Game, "6405");
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), vpkB());
  EXPECT_FALSE(AppTestPeer::WaitingForBuilds(*t));

  // Nothing waits any more: no more looks for builds.
  t.Advance(std::chrono::minutes(30));
  // Thirty minutes would be three more looks at one every 10 minutes.
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(buildsFetches(), first + 1);
}

TEST_F(Builds, GameUpdateIsNoticedByTheLoop) {
  install("6405");
  EXPECT_FALSE(fx().Parked);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), vpkA());
  AppTestPeer::StartUpdateLoop(*t);
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  const size_t before = buildsFetches();

  setGameBuild("6500");
  t.Advance(std::chrono::minutes(10));
  // Parking kicks a check, which looks for a build at once.
  ASSERT_TRUE(testing::WaitUntil(60, [&] { return buildsFetches() == before + 1; }));
  // The fetch is counted while the round is still running; state and files are read once it sleeps
  // again.
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_TRUE(fx().Parked);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), mods::PlaceholderVPK());
  EXPECT_EQ(buildsFetches(), before + 1) << "a new build is looked for at once";
  const auto log = t->Status()["log"].dump();
  EXPECT_NE(log.find("game updated: 6405 -> 6500"), std::string::npos) << log;
  EXPECT_NE(log.find("fx is built for game 6405, the game is on 6500: parked until a build for it is out"),
            std::string::npos);
  EXPECT_NE(log.find("fx: no build for game 6500 yet"), std::string::npos);

  // Back on the build it was made for: unparked, its own file back.
  setGameBuild("6405");
  // Called directly, so the clock need not move and no round of the loop is involved.
  EXPECT_TRUE(t->parkOnGameChange());
  EXPECT_FALSE(fx().Parked);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), vpkA());
}

// What is never parked or looked for.
TEST_F(Builds, NothingIsParkedOrFetchedWithoutReason) {
  struct Case {
    std::string name;
    std::function<void(mods::State&)> edit;
    bool parked;
    size_t fetches;
  };
  // The last row is the control: the same record, unedited, brings one fetch, so the zeros above
  // come from their edits. The row without builds starts parked like the rest and must end
  // unparked, as there is no list to wait for.
  const Case cases[] = {
      {"no game folder", [](mods::State& st) { st.GameDir.clear(); }, true, 0},
      {"an offer without builds", [](mods::State& st) { st.Mods[0].Builds.clear(); }, false, 0},
      {"switched off while parked", [](mods::State& st) { st.Mods[0].Enabled = false; }, true, 0},
      {"the built-in catalog turned off", [](mods::State& st) { st.TovrikDisabled = true; }, true, 0},
      {"parked and on", [](mods::State&) {}, true, 1},
  };
  for (const Case& c : cases) {
    site.server().ClearRequests();
    AppTestPeer::EditState(*t, [&](mods::State& st) {
      // Edits stay in the app's state from one row to the next, so everything a row may change is
      // set again before its own edit is applied.
      st.GameDir = game;
      st.TovrikDisabled = false;
      mods::Mod m = installed("fx", "catalog", "1.0");
      m.Game = "6000";
      m.Builds = site.Base() + "/b/fx.json";
      m.Parked = true;
      st.Mods = {m};
      c.edit(st);
    });
    // No catalog is loaded, so the record alone decides.
    EXPECT_FALSE(AppTestPeer::CheckGameBuilds(*t, Context::Background())) << c.name;
    EXPECT_EQ(fx().Parked, c.parked) << c.name;
    EXPECT_EQ(buildsFetches(), c.fetches) << c.name;
  }
}

}  // namespace
}  // namespace tov::app
