#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "steam/steam.h"
#include "support/files.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

TEST(NewApp, SearchesSteamForTheGameWhenTheStoredFolderIsNoGame) {
  testing::TestApp t;
  EXPECT_EQ(t->GameDir(), "") << "no search without the hook";

  // A home folder with a Steam root holding the game.
  const std::string home = t.dir / "home";
  const std::string game = home + "/.steam/steam/steamapps/common/Deadlock";
  testing::WriteTestFile(home + "/.steam/steam/steamapps/appmanifest_1422450.acf", "AppState { StateFlags 4 }");
  testing::WriteTestFile(game + "/game/citadel/gameinfo.gi",
                         testing::ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  int searches = 0;
  auto hooks = t.Hooks();
  // Searched in that root alone: the machine's own Steam (on Windows its
  // registry values) stays out of the test.
  hooks.findGame = [&] {
    ++searches;
    return steam::FindGameInRoots({home + "/.steam/steam"});
  };
  auto a = NewApp(AppConfig{.dataDir = t.dir / "data2"}, hooks, t.clock);
  EXPECT_EQ(std::filesystem::path(a.app->GameDir()), std::filesystem::path(game));
  EXPECT_EQ(searches, 1);

  // Stored and still a game folder: no search. Gone: searched again, and a
  // failed search keeps the stored folder.
  a.app.reset();
  a = NewApp(AppConfig{.dataDir = t.dir / "data2"}, hooks, t.clock);
  EXPECT_EQ(searches, 1);
  a.app.reset();
  std::filesystem::remove_all(home + "/.steam");
  a = NewApp(AppConfig{.dataDir = t.dir / "data2"}, hooks, t.clock);
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(std::filesystem::path(a.app->GameDir()), std::filesystem::path(game));
}

// "Find it for me" (an empty folder text) asks the same finder start-up
// used, so the answer never depends on where the process happens to look.
TEST(SetGameDir, EmptyTextSearchesWithTheGivenFinder) {
  testing::TestApp t;
  const std::string game = t.dir / "Games/Deadlock";
  testing::WriteTestFile(game + "/game/citadel/gameinfo.gi",
                         testing::ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  const Error notFound = Error::New("Deadlock is not installed in any Steam library");
  Result<std::string> answer = Fail(notFound);
  auto hooks = t.Hooks();
  hooks.findGame = [&] { return answer; };
  auto a = NewApp(AppConfig{.dataDir = t.dir / "data2"}, hooks, t.clock);
  EXPECT_EQ(a.app->GameDir(), "");

  answer = game;
  ASSERT_FALSE(a.app->SetGameDir("  "));
  EXPECT_EQ(a.app->GameDir(), game);

  answer = Fail(notFound);
  EXPECT_TRUE(a.app->SetGameDir("").Is(notFound));
  EXPECT_EQ(a.app->GameDir(), game) << "a failed search keeps the folder";
}

}  // namespace
}  // namespace tov::app
