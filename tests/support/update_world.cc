/*
 * Builds the world that update tests run in: a game folder on disk, two fake sites and an App
 * whose configuration points at them. The constructor leaves the catalog empty, and a test then
 * fills it with offer and serveCatalog, or puts entries in repoOffers and calls useRepos. The path
 * given to an offer picks the VPK whose hash and size it states, so the offer agrees with the
 * bytes the site serves. After an update, versionOf and paks show what the App's state and the
 * addons folder hold.
 */
#include "support/update_world.h"

#include <algorithm>
#include <filesystem>

#include "fsutil/fsutil.h"
#include "gamebanana/gamebanana.h"
#include "steam/steam.h"
#include "support/app_test_peer.h"
#include "support/files.h"

namespace tov::testing {

namespace {

app::AppConfig worldConfig(const tools::FakeSite& site, const tools::FakeGameBanana& gb) {
  return app::AppConfig{
      .fetchConfig = {.retryDelays = {std::chrono::milliseconds(5), std::chrono::milliseconds(5),
                                      std::chrono::milliseconds(5)}},
      .sites = {site.CatalogURL(), gb.API(), "https://gamebanana.com"}};
}

}  // namespace

// site and gb are declared before t, so they are already built when worldConfig asks them for
// their addresses. Moving t above them in the class would read unbuilt members.
UpdateWorld::UpdateWorld() : t(worldConfig(site, gb)) {
  gamebanana::gbCache().Clear();
  game = t.dir / "Deadlock";
  WriteTestFile(game + "/game/citadel/gameinfo.gi", ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  WriteTestFile(game + "/game/citadel/steam.inf", ReadFixture("gameinfo/steam_2026-03-22_build6405.inf"));
  addons = steam::Paths(game).addons;
  EXPECT_FALSE(t->SetGameDir(game));
  site.SetFile("/dl/hud.vpk", vpkA());
  site.SetFile("/dl/hud2.vpk", vpkB());
  serveCatalog({});
}

void UpdateWorld::TearDown() {
  // Quit comes first, then the wait for the App's tasks, while the fake sites they may be talking
  // to still exist.
  t->Quit();
  ASSERT_TRUE(t.WaitTasks());
}

const std::string& UpdateWorld::vpkA() {
  // Read once, on first use, and kept for the life of the process, so the returned reference stays
  // valid between tests.
  static const std::string data = ReadFixture("vpk/deadlock_citadel_turkish_pak01_dir.vpk");
  return data;
}

const std::string& UpdateWorld::vpkB() {
  static const std::string data = ReadFixture("vpk/fall_2025_rewardfx.vpk");
  return data;
}

std::string UpdateWorld::sha256(const std::string& data) {
  fsutil::Sha256 h;
  h.Update(data);
  return h.Hex();
}

std::string UpdateWorld::offer(const std::string& id, const std::string& name, const std::string& version,
                               const std::string& path, const std::string& extra) {
  // A path other than /dl/hud.vpk gets vpkB's hash and size, even if the site serves nothing
  // there.
  const std::string& data = path == "/dl/hud.vpk" ? vpkA() : vpkB();
  // The values are pasted in unescaped, so a quote or backslash in one would break the JSON. extra
  // must bring its own leading comma.
  return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "version": ")" + version + R"(", "url": ")" +
         site.Base() + path + R"(", "sha256": ")" + sha256(data) + R"(", "size": )" + std::to_string(data.size()) +
         extra + "}";
}

void UpdateWorld::serveCatalog(const std::vector<std::string>& offers) {
  std::string list;
  // The comma goes before an entry unless the list is still empty: two offers give "a, b", and
  // none gives an empty mods array.
  for (const auto& o : offers) list += (list.empty() ? "" : ", ") + o;
  site.SetCatalog(R"({"mods": [)" + list + "]}");
}

size_t UpdateWorld::catalogFetches() { return site.server().RequestsFor("/loader/catalog.json").size(); }

catalog::Mod UpdateWorld::repoOffer(const std::string& id, const std::string& name, const std::string& version,
                                    const std::string& path) {
  const std::string& data = path == "/dl/hud.vpk" ? vpkA() : vpkB();
  catalog::Mod m;
  m.ID = id;
  m.Name = name;
  m.Version = version;
  m.URL = site.Base() + path;
  m.SHA256 = sha256(data);
  m.Size = static_cast<int64_t>(data.size());
  return m;
}

void UpdateWorld::useRepos() {
  // Both callbacks hold this and read the fixture when called, so a test may still change
  // repoOffers after useRepos.
  app::AppTestPeer::SetRepos(
      *t,
      [this](const std::string& repo, const std::string& mod) {
        app::RepoOffer out;
        // r1 and r2 count as found even without an offer, which keeps "repository lacks this mod"
        // apart from "no such repository".
        out.repoFound = repo == "r1" || repo == "r2";
        out.repoName = repo;
        if (auto it = repoOffers.find(repo + "/" + mod); it != repoOffers.end()) out.offer = it->second;
        return out;
      },
      [this](const Ctx&) {
        refreshes++;
        return std::vector<std::string>{};
      });
}

void UpdateWorld::addGBItem(int64_t id, const std::string& name) {
  gb.AddItem("Mod", {{"_idRow", id},
                     {"_sName", name},
                     {"_sVersion", "2"},
                     {"_tsDateModified", 77},
                     {"_aRootCategory", {{"_idRow", 1}, {"_sName", "HUD"}}},
                     {"_aSubmitter", nlohmann::ordered_json::array()}});
  gb.AddFile("Mod", id, 11, "old.vpk", vpkA(), 100);
  gb.AddFile("Mod", id, 12, "turkish.vpk", vpkB(), 200);
}

mods::Mod UpdateWorld::installed(const std::string& id, const std::string& source, const std::string& version) {
  mods::Mod m;
  m.ID = id;
  m.Source = source;
  m.Name = id;
  m.Version = version;
  m.Enabled = true;
  return m;
}

mods::Mod UpdateWorld::gbInstalled(int64_t id, int64_t fileID, bool pinned) {
  // Version "1" is behind the "2" that addGBItem publishes.
  mods::Mod m = installed(gamebanana::ModID("Mod", id), "gamebanana", "1");
  m.GBID = id;
  m.GBModel = "Mod";
  m.GBFileID = fileID;
  m.GBPinned = pinned;
  return m;
}

std::string UpdateWorld::versionOf(const std::string& id) {
  // The copy must stay in a local, because FindMod's pointer is used after the call.
  auto st = t->StateCopy();
  const mods::Mod* m = st.FindMod(id);
  return m ? m->Version : "<none>";
}

std::vector<std::string> UpdateWorld::paks() {
  std::vector<std::string> out;
  std::error_code ec;
  // With ec, a folder that can't be opened gives an empty list instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(addons, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

void UpdateWorld::setGameBuild(const std::string& build) {
  WriteTestFile(game + "/game/citadel/steam.inf", "ClientVersion=" + build + "\nServerVersion=" + build +
                                                      "\nProductName=citadel\nappID=1422450\n");
}

}  // namespace tov::testing
