// A test world for update checks and game builds: an App with a game folder
// on build 6405 (the real steam.inf), the fake project site with two real
// VPKs to download, the fake GameBanana, and stand-in repositories.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "fakes/fake_gamebanana.h"
#include "support/test_app.h"

namespace tov::testing {

class UpdateWorld : public ::testing::Test {
 protected:
  UpdateWorld();
  void TearDown() override;

  // Two real VPKs, served at /dl/hud.vpk and /dl/hud2.vpk.
  static const std::string& vpkA();
  static const std::string& vpkB();
  static std::string sha256(const std::string& data);
  // One catalog entry as JSON text for a file served by the site; extra
  // is appended inside the object (", \"game\": ...").
  std::string offer(const std::string& id, const std::string& name, const std::string& version,
                    const std::string& path, const std::string& extra = "");
  void serveCatalog(const std::vector<std::string>& offers);
  size_t catalogFetches();
  // A repository offer of a file served by the site.
  catalog::Mod repoOffer(const std::string& id, const std::string& name, const std::string& version,
                         const std::string& path);
  // Repositories answer from repoOffers ("repo/mod"); refreshes are counted.
  void useRepos();
  // A GameBanana item with an older file 11 (vpkA) and the newest 12 (vpkB).
  void addGBItem(int64_t id, const std::string& name);
  static mods::Mod installed(const std::string& id, const std::string& source, const std::string& version);
  static mods::Mod gbInstalled(int64_t id, int64_t fileID, bool pinned);

  std::string versionOf(const std::string& id);
  std::vector<std::string> paks();
  // Sets the game's build (steam.inf's ClientVersion).
  void setGameBuild(const std::string& build);

  tools::FakeSite site;
  tools::FakeGameBanana gb;
  TestApp t;
  std::string game;
  std::string addons;
  std::map<std::string, catalog::Mod> repoOffers;
  std::atomic<int> refreshes{0};
};

}  // namespace tov::testing
