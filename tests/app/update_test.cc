// Update checks: the loop on the fake clock, the three sources, the reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "fakes/fake_gamebanana.h"
#include "fakes/fake_repo.h"
#include "fsutil/fsutil.h"
#include "gamebanana/gamebanana.h"
#include "steam/steam.h"
#include "support/app_test_peer.h"
#include "support/test_app.h"
#include "support/update_world.h"

namespace tov::app {
namespace {

using testing::UpdateWorld;

// Version 1.0 is installed, then the catalog moves to 1.1 and the game is marked as running before
// the loop starts. From there only the fake clock moves time on, so each check happens at a known
// moment.
TEST_F(UpdateWorld, HourlyLoopInstallsOnlyWhileTheGameIsClosed) {
  serveCatalog({offer("hud", "Clean HUD", "1.0", "/dl/hud.vpk")});
  ASSERT_FALSE(t->RefreshCatalog(Context::Background()));
  ASSERT_FALSE(t->InstallCatalogMod(Context::Background(), "hud"));
  serveCatalog({offer("hud", "Clean HUD", "1.1", "/dl/hud2.vpk")});
  t.fake.gameRunning = true;

  AppTestPeer::StartUpdateLoop(*t);
  // This returns once the loop sleeps on the fake clock, which means its check is finished;
  // reading the counters earlier would race with it. The catalog has then been fetched twice, by
  // RefreshCatalog above and by the first check.
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  // The first check runs at start: it finds the update and waits.
  EXPECT_EQ(catalogFetches(), 2u);
  EXPECT_EQ(versionOf("hud"), "1.0");
  EXPECT_EQ(t->UpdateLabels().at("hud"), "Clean HUD 1.1");
  EXPECT_TRUE(t.Notices().empty()) << "an automatic check that only waits says nothing";

  // advance is relative to the step before, while fetches is the total since the start of the
  // test.
  struct Step {
    Duration advance;
    bool running;
    size_t fetches;
    std::string version;
  };
  // A look at the game costs no fetch while the game runs: 5 seconds in, the total stays 2. Once
  // the game is found closed, the loop checks again before installing, which brings the total from
  // 3 to 4.
  const Step steps[] = {
      {std::chrono::seconds(5), true, 2, "1.0"},      // the game still runs: only looked at
      {std::chrono::minutes(5), true, 3, "1.0"},      // the retry after a wait is 5 minutes
      {std::chrono::seconds(5), false, 4, "1.1"},     // closed: installed at the next look
      {std::chrono::minutes(59), false, 4, "1.1"},    // then hourly
      {std::chrono::minutes(1), false, 5, "1.1"},
  };
  for (const Step& s : steps) {
    // The flag is set before the clock moves, so the loop sees it when it wakes.
    t.fake.gameRunning = s.running;
    t.Advance(s.advance);
    ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
    EXPECT_EQ(catalogFetches(), s.fetches) << "after " << s.advance.count();
    EXPECT_EQ(versionOf("hud"), s.version);
  }
  // One notice for all steps: the waiting checks and the later check that finds nothing new add
  // none.
  EXPECT_EQ(t.Notices(), std::vector<std::string>{"Mods updated | Updated: Clean HUD 1.1. | updates"});
  // The update takes over the old version's pack name instead of adding a second pack.
  EXPECT_EQ(paks(), std::vector<std::string>{"pak01_dir.vpk"});
  EXPECT_EQ(testing::ReadTestFile(addons + "/pak01_dir.vpk"), vpkB());
}

// Each failed check doubles the wait, starting at one minute. After 480 seconds a doubling would
// give 960, and the limit makes it 900.
TEST_F(UpdateWorld, WithoutACatalogChecksBackOffToFifteenMinutes) {
  site.server().RemoveFile("/loader/catalog.json");
  AppTestPeer::StartUpdateLoop(*t);
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(catalogFetches(), 1u);
  // Gaps of 60, 120, 240, 480 and then 900 seconds.
  struct Step {
    int seconds;
    size_t fetches;
  };
  // Pairs such as {59, 1}, {1, 2} test both sides of a boundary: nothing at 59 seconds, a fetch at
  // 60. The steps of 240, 480 and the last 900 only test that the fetch has happened by then.
  const Step steps[] = {{59, 1}, {1, 2}, {119, 2}, {1, 3}, {240, 4}, {480, 5}, {899, 5}, {1, 6}, {900, 7}};
  for (const Step& s : steps) {
    t.Advance(std::chrono::seconds(s.seconds));
    ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
    EXPECT_EQ(catalogFetches(), s.fetches) << "after +" << s.seconds << " s";
  }
  // Once the site answers, the gap is an hour again.
  serveCatalog({offer("hud", "Clean HUD", "1.0", "/dl/hud.vpk")});
  // The catalog's return is noticed only when the pending wait of 900 seconds ends. That fetch,
  // the eighth, succeeds and sets the gap to an hour, so 59 minutes add nothing and one more gives
  // the ninth.
  t.Advance(std::chrono::seconds(900));
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(catalogFetches(), 8u);
  t.Advance(std::chrono::minutes(59));
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(catalogFetches(), 8u);
  t.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(catalogFetches(), 9u);
}

// Every source, updates and the cases that are not updates; then all of
// them installed at once.
TEST_F(UpdateWorld, FindsAndInstallsUpdatesOfEverySource) {
  // Of the eight mods set up below, three have an update: hud, gb-4242 and r1/pack. The others
  // each stand for a reason to have none: an equal version, an entry for game 6000, a pinned file,
  // a repository switched off and a local file.
  serveCatalog({offer("hud", "Clean HUD", "1.1", "/dl/hud2.vpk"), offer("same", "Same", "1.0", "/dl/hud.vpk"),
                offer("fx", "Other Build FX", "2.0", "/dl/hud2.vpk",
                      R"(, "game": "6000", "builds": ")" + site.Base() + R"(/b/fx.json")")});
  addGBItem(4242, "Turkish HUD");
  addGBItem(4243, "Pinned HUD");
  repoOffers["r1/pack"] = repoOffer("pack", "Repo Pack", "2", "/dl/hud2.vpk");
  repoOffers["r2/off"] = repoOffer("off", "Off Repo", "9", "/dl/hud2.vpk");
  useRepos();
  AppTestPeer::EditState(*t, [&](mods::State& st) {
    st.Repos = {{.ID = "r1", .URL = site.Base() + "/r1.json", .Name = "One", .Enabled = true},
                {.ID = "r2", .URL = site.Base() + "/r2.json", .Name = "Two", .Enabled = false}};
    st.Mods = {installed("hud", "catalog", "1.0"),
               installed("same", "catalog", "1.0"),
               installed("fx", "catalog", "1.0"),
               gbInstalled(4242, 11, false),
               gbInstalled(4243, 11, true),
               installed("r1/pack", "repo", "1"),
               installed("r2/off", "repo", "1"),
               installed("local-abc", "local", "")};
    // The indexes here, and the 3 used on the status below, depend on the order of the list above.
    // A mod inserted in the middle would shift them.
    st.Mods[5].Repo = "r1";
    st.Mods[5].RepoMod = "pack";
    st.Mods[6].Repo = "r2";
    st.Mods[6].RepoMod = "off";
  });

  App::CheckResult r;
  // With false the check only collects what it finds; r.installed stays empty and the versions are
  // left for UpdateAll.
  ASSERT_FALSE(t->CheckUpdates(Context::Background(), false, r));
  // Catalog and repository updates are labelled by name and version, GameBanana ones by name and
  // file name. UpdateAll must later return the same labels in the same order.
  const std::vector<std::string> want = {"Clean HUD 1.1", "Turkish HUD (turkish.vpk)", "Repo Pack 2"};
  EXPECT_EQ(r.mods, want);
  EXPECT_TRUE(r.installed.empty());
  EXPECT_EQ(r.current, "0.0.0-dev");
  // The raw strings need the x delimiter because the text itself contains a closing bracket
  // followed by a quote, after turkish.vpk, which would end a plain raw string.
  EXPECT_EQ(DumpJSON(r.ToJSON()),
            R"x({"current":"0.0.0-dev","mods":["Clean HUD 1.1","Turkish HUD (turkish.vpk)","Repo Pack 2"],)x"
            R"x("installed":[],"waiting":false})x");
  // The value compared with is the zero time, so this shows that the check recorded when it ran.
  EXPECT_NE(t->Status()["lastCheck"].get<std::string>(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(t->Status()["mods"][3]["update"], "Turkish HUD (turkish.vpk)");

  auto done = t->UpdateAll(Context::Background());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, want);
  auto st = t->StateCopy();
  EXPECT_EQ(st.FindMod("hud")->Version, "1.1");
  EXPECT_EQ(st.FindMod("gb-4242")->GBFileID, 12);
  EXPECT_EQ(st.FindMod("gb-4243")->GBFileID, 11) << "a pinned file stays";
  EXPECT_EQ(st.FindMod("r1/pack")->Version, "2");
  EXPECT_EQ(st.FindMod("r2/off")->Version, "1") << "a switched-off repository gives no updates";
  // Installing clears the labels, and UpdateMod then answers for hud that there is nothing to
  // update.
  EXPECT_TRUE(t->UpdateLabels().empty());
  EXPECT_EQ(t->UpdateMod(Context::Background(), "hud").text(), "no update available for that mod");
}

// A failed catalog must not hide what other sources deliver: while something gets installed the
// check returns no error, and the catalog's failure comes out only when nothing was installed.
TEST_F(UpdateWorld, RepositoryUpdatesInstallWhileTheSiteIsDown) {
  site.server().RemoveFile("/loader/catalog.json");
  repoOffers["r1/pack"] = repoOffer("pack", "Repo Pack", "2", "/dl/hud2.vpk");
  useRepos();
  AppTestPeer::EditState(*t, [&](mods::State& st) {
    st.Repos = {{.ID = "r1", .URL = site.Base() + "/r1.json", .Name = "One", .Enabled = true}};
    st.Mods = {installed("r1/pack", "repo", "1")};
    st.Mods[0].Repo = "r1";
    st.Mods[0].RepoMod = "pack";
  });
  App::CheckResult r;
  EXPECT_FALSE(t->CheckUpdates(Context::Background(), true, r));
  EXPECT_EQ(r.installed, std::vector<std::string>{"Repo Pack 2"});
  EXPECT_TRUE(r.mods.empty());
  EXPECT_EQ(versionOf("r1/pack"), "2");
  // One check refreshes the repositories once, even though it both searches and installs.
  EXPECT_EQ(refreshes.load(), 1);

  // With nothing to install, the unreachable site is the answer.
  Error err = t->CheckUpdates(Context::Background(), true, r);
  EXPECT_TRUE(err.text().starts_with("couldn't reach 127.0.0.1: ")) << err.text();

  // And the game running holds every install back.
  t.fake.gameRunning = true;
  // The pack is already at version 2, so nothing is left to install, and the answer is still
  // ErrGameRunning rather than an empty list.
  EXPECT_TRUE(t->UpdateAll(Context::Background()).error().Is(ErrGameRunning));
}

// A check names the repositories it couldn't check, counts as their
// refresh, and one repository mod's check asks only its own repository and
// answers with its failure.
TEST_F(UpdateWorld, ChecksSayWhichRepositoriesFailed) {
  // The repository documents get a server of their own, while the mod file they point to stays on
  // site.
  tools::FakeServer repoSite;
  tools::RepoDocument one{repoSite, "/one.json", ""}, two{repoSite, "/two.json", ""};
  // Both repositories offer a mod with the same ID, "hud". The repository's ID in front is what
  // tells them apart in the check of one mod below.
  auto doc = [&](const std::string& name) {
    return R"({"format": 1, "name": ")" + name + R"(", "mods": [{"id": "hud", "name": "Repo HUD", "version": "1", "url": ")" +
           site.Base() + R"(/dl/hud.vpk", "sha256": ")" + sha256(vpkA()) + R"("}]})";
  };
  one.Set(doc("One"));
  two.Set(doc("Two"));
  auto a = t->AddRepo(Context::Background(), repoSite.Base() + "/one.json", "");
  auto b = t->AddRepo(Context::Background(), repoSite.Base() + "/two.json", "");
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(t->InstallRepoMod(Context::Background(), a->ID, "hud"));
  auto asked = [&](const char* path) { return repoSite.RequestsFor(path).size(); };

  // The second repository fails only now, since AddRepo above needed an answer from both.
  two.Set("", 503);
  App::CheckResult r;
  ASSERT_FALSE(t->CheckUpdates(Context::Background(), false, r));
  // A repository's failure does not fail the check. It is listed in repoErrors with the
  // repository's name in front, and the notice below quotes it.
  ASSERT_EQ(r.repoErrors.size(), 1u);
  EXPECT_TRUE(r.repoErrors[0].starts_with("Two: the server answered HTTP 503")) << r.repoErrors[0];
  AppTestPeer::ReportCheck(*t, Error(), true, r);
  EXPECT_EQ(t.Notices().back(), "You're up to date | Tovrik Mod Loader 0.0.0-dev, all mods current. Couldn't check " +
                                    r.repoErrors[0] + ". | ");

  // Showing the window right after the check fetches no repository again.
  const size_t oneAsked = asked("/one.json"), twoAsked = asked("/two.json");
  t->refreshCatalogIfStale();
  // A fetch started in the background has to finish before the counts are compared, or it would be
  // missed.
  ASSERT_TRUE(t.WaitTasks());
  EXPECT_EQ(asked("/one.json"), oneAsked);
  EXPECT_EQ(asked("/two.json"), twoAsked);

  // One mod's check: its repository only, and its failure is the answer.
  one.Set("", 503);
  // The second repository answers again, so the failure expected here can only come from the
  // first.
  two.Set(doc("Two"));
  auto check = t->CheckMod(Context::Background(), a->ID + "/hud");
  ASSERT_FALSE(check) << "an unreachable repository is no \"up to date\"";
  EXPECT_TRUE(check.error().text().starts_with("the server answered HTTP 503")) << check.error().text();
  EXPECT_GT(asked("/one.json"), oneAsked) << "its own repository is asked (a 503 is tried again)";
  EXPECT_EQ(asked("/two.json"), twoAsked) << "the other repository is not asked";
}

// A check of one mod ends in one of three ways: an update label, a note saying why there is
// nothing to look for, or an error. Both texts empty means the mod is current.
TEST_F(UpdateWorld, OneModsCheck) {
  serveCatalog({offer("hud", "Clean HUD", "1.1", "/dl/hud2.vpk")});
  addGBItem(4242, "Turkish HUD");
  AppTestPeer::EditState(*t, [&](mods::State& st) {
    st.Mods = {installed("hud", "catalog", "1.1"), gbInstalled(4242, 11, false), gbInstalled(4242, 11, true),
               installed("local-abc", "local", "")};
    // This mod is turned into one without a GameBanana page. It is also unpinned, so that its note
    // is about the missing page and not about a pinned file.
    st.Mods[2].ID = "gb-9";
    st.Mods[2].GBID = 0;
    st.Mods[2].GBPinned = false;
    st.Mods.push_back(gbInstalled(4242, 11, true));
    st.Mods.back().ID = "gb-4242-pinned";
  });
  struct Case {
    std::string id;
    std::string update, note, err;
  };
  // hud is installed at 1.1, the version offered, and so gets neither update nor note.
  const Case cases[] = {
      {"hud", "", "", ""},
      {"gb-4242", "Turkish HUD (turkish.vpk)", "", ""},
      {"gb-9", "", "It has no GameBanana page to check.", ""},
      {"gb-4242-pinned", "",
       "You picked one of its older files, so it stays on that one. Pick another file in its details.", ""},
      {"local-abc", "", "It's a file you added yourself, so there is nowhere to look for a newer one.", ""},
      {"nope", "", "", "no such mod"},
  };
  for (const Case& c : cases) {
    auto r = t->CheckMod(Context::Background(), c.id);
    // Cases that expect an error stop here, before the result's value is read.
    if (!c.err.empty()) {
      EXPECT_EQ(r.error().text(), c.err) << c.id;
      continue;
    }
    ASSERT_TRUE(r) << c.id << ": " << r.error().text();
    EXPECT_EQ(r->update, c.update) << c.id;
    EXPECT_EQ(r->note, c.note) << c.id;
  }
  // The same hud was just found current. With the catalog gone the answer has to be an error, not
  // the earlier result.
  site.server().RemoveFile("/loader/catalog.json");
  auto down = t->CheckMod(Context::Background(), "hud");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text().starts_with("couldn't reach 127.0.0.1: ")) << down.error().text();
}

// The tray's check runs beside the tray and always reports; it installs
// only when the setting allows.
TEST_F(UpdateWorld, TrayCheckReportsWhatItFound) {
  serveCatalog({offer("hud", "Clean HUD", "1.1", "/dl/hud2.vpk")});
  AppTestPeer::EditState(*t, [&](mods::State& st) {
    // With AutoUpdate off, the second check below reports the update but leaves hud at 1.0.
    st.Settings.AutoUpdate = false;
    st.Mods = {installed("hud", "catalog", "1.1")};
  });
  t->CheckFromTray();
  // The check runs as a background task, so its notice is there only after the wait.
  ASSERT_TRUE(t.WaitTasks());
  EXPECT_EQ(t.Notices(), std::vector<std::string>{
                             "You're up to date | Tovrik Mod Loader 0.0.0-dev, all mods current. | "});
  // The catalog stays as it is; lowering the installed version turns its 1.1 into an update.
  AppTestPeer::EditState(*t, [&](mods::State& st) { st.Mods[0].Version = "1.0"; });
  t->CheckFromTray();
  ASSERT_TRUE(t.WaitTasks());
  EXPECT_EQ(t.Notices().back(), "Updates found | Clean HUD 1.1. Open the loader to install. | updates");
  EXPECT_EQ(versionOf("hud"), "1.0");
}

// The cases run in order on one app, and the loader cases depend on it: the first automatic one
// announces 0.12.0 and stores it, the next automatic one therefore stays silent, and the manual
// one reports it all the same.
TEST_F(UpdateWorld, ReportsSayWhatACheckFoundOnce) {
  struct Case {
    std::string name;
    Error err;
    bool manual;
    App::CheckResult r;
    bool autoUpdate;
    std::vector<std::string> notices;
  };
  const Error down = Error::New("couldn't reach example.org: no answer");
  // An automatic check stays silent about failures, about finding nothing and about mods found
  // while AutoUpdate is on. A manual one gives a notice each time, and installed mods are reported
  // either way.
  const Case cases[] = {
      {"manual failure", down, true, {}, true, {"Couldn't check for updates | couldn't reach example.org: no answer. | "}},
      {"automatic failure", down, false, {}, true, {}},
      {"installed", {}, false, {.installed = {"A 2", "B 3"}}, true, {"Mods updated | Updated: A 2, B 3. | updates"}},
      {"found while the game runs", Wrapf(ErrGameRunning, "1 update(s) waiting: {}"), true,
       {.mods = {"A 2"}, .waiting = true}, true,
       {"Updates found | A 2. They install when you close Deadlock. | updates"}},
      {"found, automatic", {}, false, {.mods = {"A 2"}}, true, {}},
      {"loader, automatic, first time", {}, false, {.loader = "0.12.0", .mods = {"A 2"}}, false,
       {"Updates found | Loader 0.12.0, A 2. Open the loader to install. | updates"}},
      {"loader, automatic, announced before", {}, false, {.loader = "0.12.0"}, false, {}},
      {"loader, manual", {}, true, {.loader = "0.12.0"}, false,
       {"Updates found | Loader 0.12.0. Open the loader to install. | updates"}},
      {"nothing, manual", {}, true, {}, true, {"You're up to date | Tovrik Mod Loader 0.0.0-dev, all mods current. | "}},
      {"nothing, manual, repositories failed", {}, true, {.repoErrors = {"One: no answer", "Two: bad key"}}, true,
       {"You're up to date | Tovrik Mod Loader 0.0.0-dev, all mods current. Couldn't check One: no answer; Two: "
        "bad key. | "}},
      {"nothing, automatic", {}, false, {}, true, {}},
  };
  // The notices pile up over the cases. seen is the number already compared, so each case is held
  // against only the notices it added, and an unexpected extra one fails its own case.
  size_t seen = 0;
  for (const Case& c : cases) {
    AppTestPeer::EditState(*t, [&](mods::State& st) { st.Settings.AutoUpdate = c.autoUpdate; });
    AppTestPeer::ReportCheck(*t, c.err, c.manual, c.r);
    auto all = t.Notices();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()), c.notices) << c.name;
    seen = all.size();
  }
  EXPECT_EQ(t->StateCopy().NotifiedLoader, "0.12.0");
  // Out of all the cases only the one with installed mods leaves an event, and its text has no
  // full stop, unlike the notice.
  auto events = t->TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Updated: A 2, B 3");
  EXPECT_EQ(events[0].level, "ok");
}

}  // namespace
}  // namespace tov::app
