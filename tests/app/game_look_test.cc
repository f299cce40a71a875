// The status view's "gameRunning": taken from the match watcher's look of
// the last moments, so that a page polling the view adds no scans of every
// process to the watcher's own, and looked up afresh once that look is old.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "support/app_test_peer.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

using namespace std::chrono_literals;

// A loader with a game folder, so that the match watcher runs its rounds.
class StatusGameLook : public ::testing::Test {
 protected:
  StatusGameLook() {
    const std::string game = t.dir / "Deadlock";
    std::filesystem::create_directories(game + "/game/citadel");
    AppTestPeer::EditState(*t, [&](mods::State& st) { st.GameDir = game; });
  }
  testing::TestApp t;
  AppTestPeer::QueueWatch q;
};

TEST_F(StatusGameLook, SharesTheWatchersLookWhileItIsRecent) {
  // A page polling while the watcher looks once a second: the polls cost
  // no look of their own.
  t.fake.gameRunning = true;
  for (int second = 0; second < 6; second++) {
    AppTestPeer::QueueTick(*t, q);
    EXPECT_TRUE(t->Status()["gameRunning"].get<bool>()) << second;
    EXPECT_TRUE(t->Status()["gameRunning"].get<bool>()) << second;
    t.Advance(1s);
  }
  EXPECT_EQ(t.fake.gameLooks, 6);

  // The game ends just after the watcher's look: the view says so once that
  // look is two seconds old, by looking itself.
  const int before = t.fake.gameLooks;
  AppTestPeer::QueueTick(*t, q);
  t.fake.gameRunning = false;
  t.Advance(1s);
  EXPECT_TRUE(t->Status()["gameRunning"].get<bool>());
  t.Advance(1s);
  EXPECT_FALSE(t->Status()["gameRunning"].get<bool>());
  EXPECT_EQ(t.fake.gameLooks, before + 2);
}

// Operations that must not run beside the game never take a remembered
// answer: a game started a moment after the watcher's look stops them.
TEST_F(StatusGameLook, OperationsLookThemselves) {
  AppTestPeer::QueueTick(*t, q);
  EXPECT_FALSE(t->Status()["gameRunning"].get<bool>());
  t.fake.gameRunning = true;
  EXPECT_TRUE(t->ImportUnknown().Is(ErrGameRunning));
}

}  // namespace
}  // namespace tov::app
