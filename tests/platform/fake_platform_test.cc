// The core reaches the platform through App's hooks; wired to the fake, they
// reach the fake and nothing else.
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "wiring/platform_hooks.h"

namespace tov::platform {
namespace {

TEST(FakePlatform, AppHooksReachTheGivenPlatform) {
  FakePlatform fake;
  app::Hooks h = wiring::PlatformHooks(fake);

  EXPECT_FALSE(h.gameRunning());
  fake.gameRunning = true;
  fake.gamePids = {7, 9};
  EXPECT_TRUE(h.gameRunning());
  EXPECT_EQ(fake.GamePIDs(), (std::set<uint32_t>{7, 9}));

  EXPECT_FALSE(h.flashGame()) << "no window";
  fake.hasWindow = true;
  EXPECT_TRUE(h.flashGame());
  EXPECT_EQ(fake.flashes, 1);

  EXPECT_FALSE(h.openURL("https://example.org/"));
  EXPECT_FALSE(h.openFolder("/tmp/mods"));
  EXPECT_EQ(fake.openedURLs, std::vector<std::string>{"https://example.org/"});
  EXPECT_EQ(fake.openedFolders, std::vector<std::string>{"/tmp/mods"});

  EXPECT_FALSE(h.setRunAtStartup(true, "tovloader --background"));
  EXPECT_FALSE(h.setRunAtStartup(true, "tovloader --background"));
  EXPECT_EQ(fake.runKeyWrites, 1);
  EXPECT_TRUE(h.getRunAtStartup());
}

}  // namespace
}  // namespace tov::platform
