// The real binary against the fake project site and a fake Steam home: an
// update found while the game runs goes in once it has closed, and a mod
// made for another game build stays parked (also across kill -9) until a
// build for the running game is published.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <httplib.h>

#include "base/json.h"
#include "fakes/fake_gamebanana.h"
#include "fsutil/fsutil.h"
#include "mods/placeholder.h"
#include "support/files.h"
#include "support/process.h"
#ifdef _WIN32
#include "windows/fake_steam.h"
#include "windows/registry_backup.h"
#endif

namespace tov {
namespace {

namespace fs = std::filesystem;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteTestFile;

std::string sha256(const std::string& data) {
  fsutil::Sha256 h;
  h.Update(data);
  return h.Hex();
}

// Read from disk at the first call and kept for the rest of the run. The two fixtures serve as old
// and new content: a test sees which one is installed by comparing the pak's bytes.
const std::string& vpkA() {
  static const std::string d = ReadFixture("vpk/deadlock_citadel_turkish_pak01_dir.vpk");
  return d;
}
const std::string& vpkB() {
  static const std::string d = ReadFixture("vpk/fall_2025_rewardfx.vpk");
  return d;
}

// A Steam home with Deadlock on build 6405, the fake site and GameBanana,
// and the loader started and stopped on them.
class World {
 public:
  World() {
#ifdef _WIN32
    // Steam is found through its registry value there.
    game = testing::MakeSteamWithGame(dir / "Steam");
#else
    const std::string steamapps = dir / "home/.steam/steam/steamapps";
    game = steamapps + "/common/Deadlock";
    // Gives the app's number and the folder name under common, which has to match the path in game
    // above.
    WriteTestFile(steamapps + "/appmanifest_1422450.acf",
                  "\"AppState\"\n{\n\t\"appid\"\t\t\"1422450\"\n\t\"installdir\"\t\t\"Deadlock\"\n}\n");
    WriteTestFile(game + "/game/citadel/gameinfo.gi", ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
    WriteTestFile(game + "/game/citadel/steam.inf", ReadFixture("gameinfo/steam_2026-03-22_build6405.inf"));
#endif
    addons = game + "/game/citadel/addons";
    fs::create_directories(addons);
    data = dir / "local/TovLoader";
    site.SetFile("/dl/a.vpk", vpkA());
    site.SetFile("/dl/b.vpk", vpkB());
  }
  // The loader goes first, while the fake servers and the folder it works with still exist.
  // gamePid is above 0 only between startGame and endGame, so a test that stops halfway still has
  // its game killed here.
  ~World() {
    loader.reset();
    if (gamePid > 0) {
      game_->Signal(testing::kKill);
      game_.reset();
    }
  }

  // Builds one catalog entry whose digest and size are computed from the bytes the site serves, so
  // the download passes its checks. A file name other than "a.vpk" gets B's digest and size. extra
  // is put in as it is before the closing brace, so it has to begin with a comma.
  std::string offer(const std::string& id, const std::string& version, const std::string& file,
                    const std::string& extra = "") {
    const std::string& d = file == "a.vpk" ? vpkA() : vpkB();
    return R"({"id": ")" + id + R"(", "name": ")" + id + R"(", "version": ")" + version + R"(", "url": ")" +
           site.Base() + "/dl/" + file + R"(", "sha256": ")" + sha256(d) + R"(", "size": )" +
           std::to_string(d.size()) + extra + "}";
  }
  void catalog(const std::string& offer) { site.SetCatalog(R"({"mods": [)" + offer + "]}"); }

  void start() {
    auto env = testing::IsolatedEnv(dir);
    env["TOVLOADER_CATALOG_URL"] = site.CatalogURL();
    env["TOVLOADER_GAMEBANANA_API"] = gb.API();
    // A killed loader has no chance to remove this file. Left in place, it would satisfy the wait
    // below at once and hand out the port of a process that is gone.
    fs::remove(data + "/instance.json");
    loader = std::make_unique<testing::Process>(testing::LoaderBinary(), std::vector<std::string>{"--background"}, env);
    ASSERT_TRUE(WaitUntil(30, [&] { return fs::exists(data + "/instance.json") && !ReadTestFile(data + "/token").empty(); }))
        << loader->Stderr();
    const JsonDoc inst = Json::parse(ReadTestFile(data + "/instance.json"));
    port = inst["port"].get<int>();
    // The token is sent as a header value, so a line break at its end has to come off.
    token = ReadTestFile(data + "/token");
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  }
  // Serves both for an orderly stop and for a kill, so the exit code is not checked. The process
  // has been waited for when this returns, and files read afterwards no longer change under the
  // test.
  void stop(int sig) {
    loader->Signal(sig);
    loader->Wait(20);
    loader.reset();
  }
  // Installs a catalog mod the way the page does: the catalog fetched first.
  Json install(const std::string& id) {
    post("/api/catalog/refresh", "");
    return post("/api/catalog/install", R"({"id": ")" + id + R"("})");
  }
  // Does not throw on a bad answer: without a response it gives null, and for a body that is not
  // JSON a discarded value. The long read timeout leaves room for an install, which is answered
  // after the pak is in place.
  Json post(const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60);
    auto r = c.Post(path, {{"X-Tov-Token", token}}, body, "application/json");
    if (!r) return Json();
    return Json::parse(r->body, nullptr, false);
  }
  // A copy of sleep named like the game, running until killed.
  void startGame() {
    const std::string exe = dir / "deadlock.exe";
#ifdef _WIN32
    const std::string sleep = TOV_WAIT_STDIN;  // sleeps as long as it is told
#else
    const std::string sleep = "/bin/sleep";
#endif
    fs::copy_file(sleep, exe, fs::copy_options::overwrite_existing);
    game_ = std::make_unique<testing::Process>(exe, std::vector<std::string>{"600"}, std::map<std::string, std::string>{});
    gamePid = game_->pid();
  }
  // Waits for the process to end, so the game is really gone when the caller begins to watch for
  // the update. The -1 tells the destructor that nothing is left to kill.
  void endGame() {
    game_->Signal(testing::kKill);
    game_->Wait(10);
    game_.reset();
    gamePid = -1;
  }
  std::string log() { return ReadTestFile(data + "/loader.log"); }
  // The log carries on across restarts of the loader, so a count covers all runs in this folder.
  // To see a line from the latest run, compare with a count taken before it.
  size_t logCount(const std::string& what) {
    const std::string l = log();
    size_t n = 0;
    for (size_t at = l.find(what); at != std::string::npos; at = l.find(what, at + 1)) n++;
    return n;
  }
  // Reads the saved state from disk, so it works while the loader is down as well. A missing or
  // unreadable file, or an unknown id, gives null; looking up a key in that gives null again, so a
  // polling condition is simply false and tries again.
  Json mod(const std::string& id) {
    JsonDoc st = Json::parse(ReadTestFile(data + "/state.json"), nullptr, false);
    if (!st.is_object() || !st["mods"].is_array()) return Json();
    for (const auto& m : st["mods"]) {
      if (m["id"] == id) return m;
    }
    return Json();
  }
  // Each test installs a single mod, so its file is expected under the first pak name.
  std::string pak() { return ReadTestFile(addons + "/pak01_dir.vpk"); }

#ifdef _WIN32
  // Before the game lock: the order every test takes them in.
  testing::KeyBackup steamUser{HKEY_CURRENT_USER, L"Software\\Valve\\Steam"};
  testing::KeyBackup steamMachine{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam"};
#endif
  testing::GameProcessLock gameLock;
  TempDir dir;
  tools::FakeSite site;
  tools::FakeGameBanana gb;
  std::string game, addons, data, token;
  int port = 0;
  // Members are destroyed in reverse order, so both processes are declared after the folder and
  // the fake servers they depend on.
  std::unique_ptr<testing::Process> loader;
  std::unique_ptr<testing::Process> game_;
  pid_t gamePid = -1;
};

TEST(UpdatesEndToEnd, UpdateFoundWhileTheGameRunsGoesInOnceItCloses) {
  World w;
  w.catalog(w.offer("hud", "1.0", "a.vpk"));
  w.start();
  const Json installed = w.install("hud");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  EXPECT_EQ(w.pak(), vpkA());

  // The game has to be up before the loader restarts; otherwise the check at start would find
  // nothing in the way and install 1.1 at once.
  w.startGame();
  w.catalog(w.offer("hud", "1.1", "b.vpk"));
  w.stop(SIGTERM);
  w.start();
  // The check at start finds the update and waits for the game.
  ASSERT_TRUE(WaitUntil(60, [&] { return w.logCount("1 update(s) waiting: Close Deadlock first") >= 1; })) << w.log();
  EXPECT_EQ(w.mod("hud")["version"], "1.0");
  EXPECT_EQ(w.pak(), vpkA());
  // The page's check lists it and installs nothing.
  Json check = w.post("/api/check", "");
  // Compares the whole list, so a second entry or another version would fail as well.
  EXPECT_EQ(check["result"]["mods"], Json::array({"hud 1.1"})) << check.dump();
  EXPECT_EQ(w.mod("hud")["version"], "1.0");

  w.endGame();
  // The state file and the pak are two separate files, so the wait goes on until both show the new
  // version.
  ASSERT_TRUE(WaitUntil(60, [&] { return w.mod("hud")["version"] == "1.1" && w.pak() == vpkB(); })) << w.log();
  // The log spans both loader runs. A count of one shows that neither the check at start nor the
  // page's check had begun the update while the game was open.
  EXPECT_EQ(w.logCount("updating hud 1.1"), 1u);
  w.stop(SIGTERM);
}

TEST(UpdatesEndToEnd, ParkedModStaysParkedAcrossAKillUntilItsBuildIsOut) {
  World w;
  // The file for build 6405 is served from the start but the list of builds is empty, so only a
  // change of the list can release the mod.
  w.site.SetFile("/b/fx.json", R"({"format": 1, "builds": {}})");
  w.site.SetFile("/b/fx-6405.vpk", vpkB());
  // The offer says it was made for game 6000 while the installed game is 6405. That mismatch is
  // what parks the mod and puts the placeholder in the pak's place.
  w.catalog(w.offer("fx", "1.0", "a.vpk", R"(, "game": "6000", "builds": ")" + w.site.Base() + R"(/b/fx.json")"));
  w.start();
  const Json installed = w.install("fx");
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  EXPECT_EQ(w.mod("fx")["parked"], true);
  EXPECT_EQ(w.pak(), mods::PlaceholderVPK());
  ASSERT_TRUE(WaitUntil(60, [&] { return w.logCount("fx: no build for game 6405 yet") >= 1; })) << w.log();

  w.stop(testing::kKill);
  // Taken after the loader is dead, so only the next run can raise the count. Merely looking for
  // the line would find the one from before the kill.
  const size_t before = w.logCount("fx: no build for game 6405 yet");
  w.start();
  ASSERT_TRUE(WaitUntil(60, [&] { return w.logCount("fx: no build for game 6405 yet") > before; })) << w.log();
  EXPECT_EQ(w.mod("fx")["parked"], true);
  EXPECT_EQ(w.pak(), mods::PlaceholderVPK());

  // The key "6405" matches the installed game, and the digest and size are those of B. The mod's
  // version therefore changes from 1.0 to 1.0-6405.
  w.site.SetFile("/b/fx.json", R"({"format": 1, "builds": {"6405": {"version": "1.0-6405", "file": "fx-6405.vpk", )"
                               R"("sha256": ")" + sha256(vpkB()) + R"(", "size": )" + std::to_string(vpkB().size()) +
                                   R"(, "published": true}}})");
  w.stop(testing::kKill);
  w.start();
  ASSERT_TRUE(WaitUntil(60, [&] { return w.pak() == vpkB(); })) << w.log();
  // The pak can be in place a moment before the state is saved, so the version gets a short wait
  // of its own.
  ASSERT_TRUE(WaitUntil(10, [&] { return w.mod("fx")["version"] == "1.0-6405"; }));
  // The key has to be gone, not merely false.
  EXPECT_FALSE(w.mod("fx").contains("parked"));
  EXPECT_EQ(w.mod("fx")["game"], "6405");
  w.stop(SIGTERM);
}

}  // namespace
}  // namespace tov
