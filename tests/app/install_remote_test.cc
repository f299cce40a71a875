/*
 * Installs catalog, GameBanana and repository mods through the app against local fake servers,
 * then checks the stored records, the requests the servers saw and the files left on disk. A
 * catalog install looks the mod up in the catalog already loaded, so those tests refresh first.
 * Several tests change what a server answers between two calls, which makes the order of their
 * steps matter. Catalog refreshes may run in the background, so tests that start them wait before
 * they look at the results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "fakes/fake_gamebanana.h"
#include "fetch/fetch.h"
#include "fetch/sites.h"
#include "support/app_test_peer.h"
#include "support/digests.h"
#include "support/process.h"
#include "support/test_app.h"
#include "support/threads.h"

namespace tov::app {
namespace {

namespace fs = std::filesystem;
using tools::Fault;


class RemoteInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // This cache lives outside the fixture. Answers kept from an earlier test would otherwise
    // stand in for this test's own server, as the tests share item 4242.
    gamebanana::gbCache().Clear();
    site.SetFile("/dl/hud.vpk", testing::RealVPK());
    setCatalog("1.0", "");
    gb.AddItem("Mod", {{"_idRow", 4242},
                       {"_sName", "Turkish HUD"},
                       {"_sVersion", "2"},
                       {"_tsDateModified", 77},
                       {"_aRootCategory", {{"_idRow", 1}, {"_sName", "HUD"}}},
                       {"_aSubmitter", Json::array()}});
    gb.AddFile("Mod", 4242, 11, "old.vpk", testing::RealVPK(), 100);
    // Both files have the same bytes and differ in id, name and date: 12, dated 200, is newer than
    // 11, dated 100, and so is the one taken when no file is asked for.
    gb.AddFile("Mod", 4242, 12, "turkish.vpk", testing::RealVPK(), 200);
  }
  void TearDown() override {
    // Runs before the members are destroyed, so no background task is left using them.
    ASSERT_TRUE(t.WaitTasks());
  }
  // extra goes in after the last field and must bring its own leading comma. Hash and size are
  // taken from the bytes SetUp serves, so the download passes its checks.
  void setCatalog(const std::string& version, const std::string& extra) {
    site.SetCatalog(R"({"mods": [{"id": "hud", "name": "Clean HUD", "version": ")" + version +
                    R"(", "url": ")" + site.Base() + R"(/dl/hud.vpk", "sha256": ")" + testing::Sha256Hex(testing::RealVPK()) +
                    R"(", "size": )" + std::to_string(testing::RealVPK().size()) +
                    R"(, "image": "https://img/hud.png", "page": "https://site/hud")" + extra +
                    "}]}");
  }
  // The Range headers in the order the requests came; an empty string is a request for the whole
  // file.
  std::vector<std::string> ranges(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& s : gb.server().RequestsFor(path)) out.push_back(s.range);
    return out;
  }
  std::vector<std::string> partFiles() {
    std::vector<std::string> out;
    // Throws if the tmp folder does not exist, so call it once the app has made one.
    for (const auto& e : fs::directory_iterator(t.dataDir + "/tmp")) {
      if (e.path().extension() == ".part") out.push_back(e.path().string());
    }
    return out;
  }

  tools::FakeSite site;
  tools::FakeGameBanana gb;
  // Declared after both servers because it takes their addresses. The short delays keep retries to
  // milliseconds.
  testing::TestApp t{app::AppConfig{
      .fetchConfig = {.retryDelays = {std::chrono::milliseconds(5), std::chrono::milliseconds(5),
                                      std::chrono::milliseconds(5)}},
      .sites = {site.CatalogURL(), gb.API(), "https://gamebanana.com"}}};
};

TEST_F(RemoteInstall, CatalogInstallAndUpdateMarker) {
  // The site already serves the mod, but no refresh has loaded the catalog.
  EXPECT_EQ(t->InstallCatalogMod(Context::Background(), "hud").text(),
            "hud is not in the catalog (check for updates first)");
  ASSERT_FALSE(t->RefreshCatalog(Context::Background()));
  ASSERT_FALSE(t->InstallCatalogMod(Context::Background(), "hud"));
  auto st = t->StateCopy();
  const mods::Mod* m = st.FindMod("hud");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Source, "catalog");
  EXPECT_EQ(m->Name, "Clean HUD");
  EXPECT_EQ(m->Image, "https://img/hud.png");
  EXPECT_TRUE(m->Enabled);
  EXPECT_FALSE(m->Parked);
  // Installing again replaces an installed file: the site's /dl/ address
  // gets the update marker.
  ASSERT_FALSE(t->InstallCatalogMod(Context::Background(), "hud"));
  auto seen = site.server().RequestsFor("/dl/hud.vpk");
  // The second install downloads again although the version is the same. The first had nothing to
  // replace and so carries no marker.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query, "");
  EXPECT_EQ(seen[1].query, "update=1");
  EXPECT_EQ(t->Progress().busy, "");
  EXPECT_TRUE(partFiles().empty());
}

TEST_F(RemoteInstall, FailedRefreshKeepsTheLoadedCatalog) {
  // With nothing loaded yet, a failed refresh is recorded as the catalog's error. After a good
  // one, the same failure is returned to the caller but leaves both the catalog and its empty
  // error as they were.
  site.server().RemoveFile("/loader/catalog.json");
  EXPECT_TRUE(t->RefreshCatalog(Context::Background()));
  EXPECT_NE(AppTestPeer::Catalog(*t).err, "");
  setCatalog("1.0", "");
  ASSERT_FALSE(t->RefreshCatalog(Context::Background()));
  site.server().RemoveFile("/loader/catalog.json");
  EXPECT_TRUE(t->RefreshCatalog(Context::Background()));
  const auto remote = AppTestPeer::Catalog(*t);
  EXPECT_EQ(remote.err, "");
  ASSERT_TRUE(remote.catalog);
  EXPECT_NE(remote.catalog->FindMod("hud"), nullptr);
}

TEST_F(RemoteInstall, StaleRefreshStartsOnce) {
  t->refreshCatalogIfStale();
  ASSERT_TRUE(t.WaitTasks());
  // No time has passed since the first refresh, so this call starts nothing; six minutes on, the
  // catalog counts as stale again.
  t->refreshCatalogIfStale();
  ASSERT_TRUE(t.WaitTasks());
  EXPECT_EQ(site.server().RequestsFor("/loader/catalog.json").size(), 1u);
  t.Advance(std::chrono::minutes(6));
  t->refreshCatalogIfStale();
  ASSERT_TRUE(t.WaitTasks());
  EXPECT_EQ(site.server().RequestsFor("/loader/catalog.json").size(), 2u);
}

// Window shows with a stale catalog, with no Wait in between (the process
// never waits for its tasks): each refresh's thread is joined by a later one.
TEST_F(RemoteInstall, FinishedRefreshesLeaveNoThreadsBehind) {
  // Waits on the refreshing flag and not with WaitTasks, which would stand in for the clean-up
  // being tested.
  auto refresh = [&] {
    t.Advance(std::chrono::minutes(6));
    t->refreshCatalogIfStale();
    return tov::testing::WaitUntil(60, [&] { return !AppTestPeer::CatalogRefreshing(*t); });
  };
  // A few rounds first, so that threads and memory set up on first use are part of the baseline.
  for (int i = 0; i < 5; i++) ASSERT_TRUE(refresh());
  const size_t threads = tov::testing::LiveThreads();
  const size_t regions = tov::testing::MappedRegions();
  for (int i = 0; i < 100; i++) ASSERT_TRUE(refresh());
  // 5 + 100: every round really fetched, so the limits below are measured over real threads.
  EXPECT_EQ(site.server().RequestsFor("/loader/catalog.json").size(), 105u);
  // An ended thread that was never joined keeps its stack and guard page
  // mapped: 100 of them would add about 200 regions.
#if !defined(__SANITIZE_THREAD__)  // its shadow memory maps regions as the heap grows
  EXPECT_LE(tov::testing::MappedRegions(), regions + 40);
#endif
  // The slack leaves room for the last thread, which has ended but is joined by the next refresh.
  EXPECT_LE(tov::testing::LiveThreads(), threads + 2);
}

TEST_F(RemoteInstall, CatalogOfferForAnotherGameBuildIsParked) {
  tov::testing::TempDir game;
  fs::create_directories(game / "game/citadel");
  // The running build is read from this file: 6001, against the 6000 in the offer below.
  std::ofstream(game / "game/citadel/steam.inf") << "ClientVersion=6001\n";
  AppTestPeer::EditState(*t, [&](mods::State& st) { st.GameDir = game.path(); });
  t.fake.gameRunning = true;  // nothing is applied; the change stays pending
  setCatalog("1.0", R"(, "game": "6000", "builds": "https://site/builds.json")");
  ASSERT_FALSE(t->RefreshCatalog(Context::Background()));
  (void)AppTestPeer::CheckNow(*t).Take();
  // The line above used up any check already asked for, so one pending after this install was
  // asked for by the install.
  ASSERT_FALSE(t->InstallCatalogMod(Context::Background(), "hud"));
  auto st = t->StateCopy();
  EXPECT_TRUE(st.FindMod("hud")->Parked);
  EXPECT_TRUE(AppTestPeer::CheckNow(*t).Pending());
}

TEST_F(RemoteInstall, GameBananaFilesPinsAndVerdicts) {
  ASSERT_FALSE(t->AddGameBanana(Context::Background(), "https://gamebanana.com/mods/4242", "", 0, 0));
  // Looked up as "mods", the spelling in the page address, and further down as "Mod"; both find
  // the same record.
  auto m = t->InstalledGB("mods", 4242);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ID, "gb-4242");
  EXPECT_EQ(m->Source, "gamebanana");
  EXPECT_EQ(m->GBFileID, 12);
  EXPECT_EQ(m->GBFileName, "turkish.vpk");
  EXPECT_EQ(m->GBModified, 77);
  EXPECT_EQ(m->Category, "HUD");
  EXPECT_FALSE(m->GBPinned);
  // The older file pins the mod; the newest chosen by id does not.
  ASSERT_FALSE(t->AddGameBanana(Context::Background(), "", "Mod", 4242, 11));
  EXPECT_TRUE(t->InstalledGB("Mod", 4242)->GBPinned);
  ASSERT_FALSE(t->AddGameBanana(Context::Background(), "", "Mod", 4242, 12));
  EXPECT_FALSE(t->InstalledGB("Mod", 4242)->GBPinned);
  // An unknown file id is an error and does not fall back to the newest file.
  EXPECT_EQ(t->AddGameBanana(Context::Background(), "", "Mod", 4242, 99).text(),
            "file 99 not found on that item");
  EXPECT_EQ(t->AddGameBanana(Context::Background(), "", "Mod", 0, 0).text(), "no GameBanana item given");
  EXPECT_TRUE(AppTestPeer::KnownGB(*t, "Mod:4242").has_value());

  // Dated 300, it is now the newest and the one picked when no file is named. It was added after
  // the earlier installs, so the refusal also shows that the file list is asked for again.
  gb.AddFile("Mod", 4242, 13, "bad.zip", testing::RealVPK(), 300, false, "malware");
  const size_t before = gb.Count("/dl/13");
  EXPECT_EQ(t->AddGameBanana(Context::Background(), "", "Mod", 4242, 0).text(),
            "GameBanana flagged bad.zip (malware); not installing");
  // The verdict is checked before the download: the file was not requested.
  EXPECT_EQ(gb.Count("/dl/13"), before);
}

TEST_F(RemoteInstall, StoppedGameBananaDownloadResumesFromItsPartialFile) {
  Fault stall;
  // The server sends 300,000 bytes and then holds the connection, so the download can't finish
  // before it is stopped.
  stall.stallAfter = 300000;
  gb.server().SetFault("/dl/12", stall);
  // The install blocks this thread, so the stop has to come from another. It waits until all
  // 300,000 bytes are counted, which makes the partial file's size exact.
  std::thread stopper([&] {
    for (int i = 0; i < 2000; i++) {
      auto p = t->Progress();
      if (p.phase == "download" && p.done >= 300000) {
        EXPECT_TRUE(t->Cancel());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  Error err = t->AddGameBanana(Context::Background(), "", "Mod", 4242, 0);
  // Joined before any ASSERT can return: destroying a thread that is still joinable ends the whole
  // program.
  stopper.join();
  gb.server().ReleaseStalls();
  ASSERT_TRUE(err.Is(ErrStopped)) << err.text();
  auto parts = partFiles();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(fs::file_size(parts[0]), 300000u);
  EXPECT_FALSE(t->InstalledGB("Mod", 4242));

  ASSERT_FALSE(t->AddGameBanana(Context::Background(), "", "Mod", 4242, 0));
  // Offsets count from 0: bytes 0 to 299,999 are on disk, so the second request starts at 300000.
  EXPECT_EQ(ranges("/dl/12"), (std::vector<std::string>{"", "bytes=300000-"}));
  EXPECT_TRUE(partFiles().empty());
  EXPECT_TRUE(t->InstalledGB("Mod", 4242));
}

// Without an MD5 nothing can tell a partial file's bytes are the right
// ones: the file is fetched whole, past a stale partial file, and its
// declared size (which nothing then vouches for) is not held against it.
TEST_F(RemoteInstall, GameBananaFileWithoutDigestIsFetchedWhole) {
  gb.server().SetFile("/dl/14", testing::RealVPK());
  gb.AddItem("Mod", {{"_idRow", 4343},
                     {"_sName", "No Digest"},
                     {"_sVersion", "1"},
                     {"_tsDateModified", 5},
                     {"_aSubmitter", Json::array()},
                     {"_aFiles",
                      {{{"_idRow", 14},
                        {"_sFile", "nodigest.vpk"},
                        {"_nFilesize", testing::RealVPK().size() + 4096},
                        {"_tsDateAdded", 400},
                        {"_sDownloadUrl", gb.server().Base() + "/dl/14"},
                        {"_sMd5Checksum", ""},
                        {"_bIsArchived", false}}}}});
  // Where a stopped download of this file would have left its bytes: the
  // key "gb-14-" (file id, no MD5).
  const std::string part = t.dataDir + "/tmp/dl-" + testing::Sha256Hex("gb-14-").substr(0, 16) + ".download.part";
  // Wrong bytes on purpose. A resume would ask for "bytes=20000-" and leave them at the front of
  // the file, which the comparison at the end would show.
  testing::WriteTestFile(part, std::string(20000, 'x'));

  ASSERT_FALSE(t->AddGameBanana(Context::Background(), "", "Mod", 4343, 14));
  EXPECT_EQ(t->InstalledGB("Mod", 4343)->GBFileID, 14);
  EXPECT_EQ(ranges("/dl/14"), (std::vector<std::string>{""})) << "no resume";
  EXPECT_FALSE(fs::exists(part));
  const auto st = t->StateCopy();
  const mods::Mod* m = st.FindMod("gb-4343");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->Files.size(), 1u);
  // Compared in full, as neither a checksum nor the declared size, 4096 bytes too large here, can
  // vouch for the file.
  EXPECT_EQ(testing::ReadTestFile(t.dataDir + "/mods/gb-4343/" + m->Files[0]), testing::RealVPK());
}

TEST_F(RemoteInstall, RepositoryKeyStaysWithItsOrigin) {
  EXPECT_EQ(t->InstallRepoMod(Context::Background(), "r", "hud").text(), "repository r isn't added");
  tools::FakeServer repo, cdn;
  repo.SetFile("/files/hud.vpk", testing::RealVPK());
  // The repository's own address, but the bytes come from a second server, which is another
  // origin.
  repo.Redirect("/files/away.vpk", cdn.Base() + "/hud.vpk");
  cdn.SetFile("/hud.vpk", testing::RealVPK());
  std::string url = repo.Base() + "/files/hud.vpk";
  const std::string sealed = AppTestPeer::Seal(*t, "k-123").value_or("");
  // Captures by reference: the lookup reads url on each install, so assigning url below changes
  // the offer without setting the lookup again. Its locals must outlive the last install.
  AppTestPeer::SetRepoLookup(*t, [&](const std::string& repoID, const std::string& modID) {
    RepoOffer o;
    // A default offer, with repoFound left unset, stands for a repository that isn't added.
    if (repoID != "repo-1") return o;
    o.repoFound = true;
    o.repoName = "Repo One";
    o.origin = *fetch::ParseURL(repo.Base() + "/repo.json");
    o.sealedKey = sealed;
    if (modID == "hud") {
      catalog::Mod m;
      m.ID = "hud";
      m.Name = "Repo HUD";
      m.Version = "1";
      m.URL = url;
      m.SHA256 = testing::Sha256Hex(testing::RealVPK());
      m.Size = static_cast<int64_t>(testing::RealVPK().size());
      o.offer = m;
    }
    return o;
  });
  // The repository is found but has no such mod, so the message can use its name and not its id.
  EXPECT_EQ(t->InstallRepoMod(Context::Background(), "repo-1", "nope").text(), "nope isn't in Repo One");
  // 127.0.0.1 over http is allowed for local tests; another host is not.
  ASSERT_FALSE(t->InstallRepoMod(Context::Background(), "repo-1", "hud"));
  EXPECT_EQ(repo.RequestsFor("/files/hud.vpk").back().authorization, "Bearer k-123");
  // Stored with the repository's id in front, which keeps it apart from a catalog mod called
  // "hud".
  EXPECT_TRUE(t->StateCopy().FindMod("repo-1/hud")->Enabled);
  url = repo.Base() + "/files/away.vpk";
  ASSERT_FALSE(t->InstallRepoMod(Context::Background(), "repo-1", "hud"));
  // The key goes to the repository but is dropped when the redirect leaves its origin.
  EXPECT_EQ(cdn.RequestsFor("/hud.vpk").back().authorization, "");
  Fault forbidden;
  forbidden.status = 403;
  // The same file that installed a moment ago now answers 403, which is reported as a matter of
  // the key and not as a bare status.
  repo.SetFault("/files/hud.vpk", forbidden);
  url = repo.Base() + "/files/hud.vpk";
  EXPECT_EQ(t->InstallRepoMod(Context::Background(), "repo-1", "hud").text(),
            "Repo HUD: key not accepted for this download");
  // Plain http to a host that isn't local, refused for its address.
  url = "http://example.com/hud.vpk";
  EXPECT_EQ(t->InstallRepoMod(Context::Background(), "repo-1", "hud").text(),
            "Repo HUD: download address must use https (http only works for localhost)");
}

TEST_F(RemoteInstall, UpdateMarkerOnlyOnSiteDownloads) {
  const std::string base = site.Base();
  // The query is taken apart and put together again in name order, so b=2&a=1 comes back as
  // a=1&b=2 before the marker. The other three addresses must come back unchanged: a path outside
  // /dl/, another host and text that isn't an address.
  EXPECT_EQ(AppTestPeer::UpdateURL(*t, base + "/dl/x.vpk?b=2&a=1"), base + "/dl/x.vpk?a=1&b=2&update=1");
  EXPECT_EQ(AppTestPeer::UpdateURL(*t, base + "/files/x.vpk"), base + "/files/x.vpk");
  EXPECT_EQ(AppTestPeer::UpdateURL(*t, "https://other.example/dl/x.vpk"), "https://other.example/dl/x.vpk");
  EXPECT_EQ(AppTestPeer::UpdateURL(*t, "not a url"), "not a url");
}

}  // namespace
}  // namespace tov::app
