// The real binary with a fake Steam home, a program that sleeps named
// deadlock.exe as the game and a stand-in for what opens steam:// addresses
// that writes down what it was asked to open (xdg-open on PATH on Linux,
// the scheme's registered program on Windows): the mods switch, a run
// without mods, a Steam repair and a failed start, end to end; and the
// loader killed at random moments of them, restarted each time, always
// ending with the game as it should be.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "base/json.h"
#include "crashdump/crashdump.h"
#include "steam/steam.h"
#include "support/archives.h"
#include "support/files.h"
#include "support/game_files.h"
#include "support/process.h"
#ifdef _WIN32
#include "platform/windows/windows_platform.h"
#include "windows/fake_steam.h"
#include "windows/registry_backup.h"
#else
#include "platform/linux/proc_scan.h"
#endif

namespace tov {
namespace {

namespace fs = std::filesystem;
using testing::FakeVPK;
using testing::IsolatedEnv;
using testing::LoaderBinary;
using testing::Process;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteTestFile;

constexpr const char* kRun = "steam://rungameid/1422450";
constexpr const char* kValidate = "steam://validate/1422450";
// Long enough for a few ticks of the 5 s watch on a slow machine.
constexpr double kTicks = 40;

// Other tests on this machine may run a game of their own; a step that
// needs the game closed waits until none is left.
bool noGameAnywhere() {
#ifdef _WIN32
  return WaitUntil(120, [] { return platform::WindowsPlatform().GamePIDs().empty(); });
#else
  return WaitUntil(120, [] { return platform::ScanGamePIDs().empty(); });
#endif
}

class WatchedGame {
 public:
  WatchedGame() {
    env_ = IsolatedEnv(dir_);
    const std::string bin = dir_ / "bin";
#ifdef _WIN32
    fs::create_directories(bin);
    fs::copy_file(TOV_RECORD_URL, bin + "/record_url.exe");
    testing::RegisterSteamLinks(bin + "/record_url.exe", opened_);
    fs::copy_file(TOV_WAIT_STDIN, bin + "/deadlock.exe");  // sleeps as long as it is told
#else
    WriteTestFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_ + "'\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    env_["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    fs::copy_file("/usr/bin/sleep", bin + "/deadlock.exe");
#endif
    WriteTestFile(gameinfo, original);
    WriteTestFile(steam::Paths(game).citadel + "/steam.inf", ReadFixture("gameinfo/steam_2026-03-22_build6405.inf"));
    // A file of the user's in the addons folder and one of the game's
    // beside the dumps: never touched.
    WriteTestFile(addons + "/mine.vpk", "the user's own");
    WriteTestFile(crashdump::Dir(game) + "/deadlock.exe.manifest", "the game's");
    Manifest(4, "1750000000");
  }
  ~WatchedGame() { StopGame(); }

  void Manifest(int flags, const std::string& lastUpdated) {
    WriteTestFile(steam::ManifestPath(game), testing::AppManifest(flags, lastUpdated));
  }

  // Starts the loader and waits until it serves.
  void Start() {
    fs::remove(data + "/instance.json");
    // The last loader's end first: on Windows it gives back the registry
    // keys it held, which the next one must not take as they were then.
    loader_.reset();
    loader_ = std::make_unique<Process>(LoaderBinary(), std::vector<std::string>{"--background"}, env_);
    ASSERT_TRUE(WaitUntil(30, [&] { return fs::exists(data + "/instance.json"); })) << loader_->Stderr();
    auto doc = ParseJSON(ReadTestFile(data + "/instance.json"));
    ASSERT_TRUE(doc);
    port_ = (*doc)["port"].get<int>();
    token_ = ReadTestFile(data + "/token");
  }
  void Kill() {
    loader_->Signal(testing::kKill);
    loader_->Wait(20);
  }
  void Stop() {
    loader_->Signal(SIGTERM);
    EXPECT_EQ(loader_->Wait(20), 0);
  }

  std::unique_ptr<httplib::Client> client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(60);
    c->set_default_headers({{"X-Tov-Token", token_}});
    return c;
  }
  // Posts a JSON operation; the answer's body ("" when there was none).
  std::string Post(const std::string& route, const std::string& body = "{}") {
    auto r = client()->Post("/api/" + route, body, "application/json");
    return r ? r->body : "";
  }
  JsonDoc Status() {
    auto r = client()->Get("/api/status");
    if (!r) return JsonDoc::object();
    auto doc = ParseJSON(r->body);
    return doc ? *doc : JsonDoc::object();
  }
  JsonDoc State() {
    auto doc = ParseJSON(ReadTestFile(data + "/state.json"));
    return doc ? *doc : JsonDoc::object();
  }
  void Upload(const std::string& name, const std::string& bytes) {
    httplib::MultipartFormDataItems items{{"files", bytes, name, "application/octet-stream"}};
    auto r = client()->Post("/api/mods/upload", items);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }

  std::vector<std::string> Opened() {
    std::vector<std::string> out;
    std::string text = ReadTestFile(opened_), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  void StartGame() {
    game_ = std::make_unique<Process>(dir_ / "bin/deadlock.exe", std::vector<std::string>{"1000"}, env_);
  }
  void StopGame() {
    if (!game_) return;
    game_->Signal(testing::kKill);
    game_->Wait(20);
    game_.reset();
  }

  // The paks the loader placed and gameinfo.gi, as they are now.
  std::map<std::string, std::string> Placed() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(addons)) out[e.path().filename().string()] = ReadTestFile(e.path().string());
    out["gameinfo.gi"] = ReadTestFile(gameinfo);
    return out;
  }
  std::map<std::string, std::string> Unmodded() {
    return {{"mine.vpk", "the user's own"}, {"gameinfo.gi", original}};
  }

#ifdef _WIN32
  // Steam and its steam:// handler are found through the registry there.
  // Before the game lock: the order every test takes them in.
  testing::KeyBackup steamUser{HKEY_CURRENT_USER, L"Software\\Valve\\Steam"};
  testing::KeyBackup steamMachine{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam"};
  testing::KeyBackup linksUser{HKEY_CURRENT_USER, L"Software\\Classes\\steam"};
  testing::KeyBackup linksMachine{HKEY_LOCAL_MACHINE, L"Software\\Classes\\steam"};
#endif
  testing::GameProcessLock gameLock;  // this test starts a stand-in game
  TempDir dir_;
  std::string opened_ = dir_ / "opened.txt";
  std::map<std::string, std::string> env_;
#ifdef _WIN32
  std::string game = testing::MakeSteamWithGame(dir_ / "Steam");
#else
  std::string game = dir_ / "home/.steam/steam/steamapps/common/Deadlock";
#endif
  std::string addons = steam::Paths(game).addons;
  std::string gameinfo = steam::Paths(game).gameinfo;
  std::string data = dir_ / "local/TovLoader";
  std::string original = ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi");
  std::unique_ptr<Process> loader_;
  std::unique_ptr<Process> game_;
  int port_ = 0;
  std::string token_;
};

// A loader with two mods in the game; the files as they are with mods on.
std::map<std::string, std::string> withMods(WatchedGame& w) {
  w.Start();
  w.Upload("one_dir.vpk", FakeVPK("one"));
  w.Upload("two_dir.vpk", FakeVPK("two"));
  auto placed = w.Placed();
  EXPECT_EQ(placed.size(), 4u) << "two paks, the user's file and gameinfo.gi";
  EXPECT_TRUE(placed["gameinfo.gi"] != w.original) << "the search path is in";
  return placed;
}

TEST(StartWatchE2E, SwitchNoModsRunRepairAndFailedStart) {
  WatchedGame w;
  ASSERT_TRUE(noGameAnywhere());
  const auto modded = withMods(w);

  // The switch takes the paks and the search path out and puts the same
  // bytes back.
  // (A game another test runs at the same moment only delays the paks to
  // the first tick after it closed.)
  ASSERT_NE(w.Post("mods/switch", R"({"enabled":false})").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Placed() == w.Unmodded(); }));
  EXPECT_EQ(w.Status()["modsOn"], false);
  ASSERT_NE(w.Post("mods/switch", R"({"enabled":true})").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Placed() == modded; }));

  // Without mods: the run link, the search path out while the game runs,
  // back once it has closed.
  ASSERT_TRUE(noGameAnywhere());
  ASSERT_NE(w.Post("play-without-mods").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(WaitUntil(10, [&] { return !w.Opened().empty(); }));
  EXPECT_EQ(w.Opened().back(), kRun);
  EXPECT_TRUE(w.Placed()["gameinfo.gi"] == w.original);
  EXPECT_EQ(w.Status()["noModsRun"], true);
  w.StartGame();
  ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.State()["noModsRun"]["sawRunning"] == true; }));
  EXPECT_TRUE(w.Placed()["gameinfo.gi"] == w.original);
  w.StopGame();
  ASSERT_TRUE(noGameAnywhere());
  ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Placed() == modded; }));
  EXPECT_EQ(w.Status()["noModsRun"], false);

  // Repair: the verify link, the mods out while Steam works, back when the
  // manifest shows it done.
  ASSERT_TRUE(noGameAnywhere());
  ASSERT_NE(w.Post("repair").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(WaitUntil(10, [&] { return w.Opened().back() == kValidate; }));
  EXPECT_TRUE(w.Placed() == w.Unmodded());
  EXPECT_EQ(w.Status()["repair"]["checking"], false);
  w.Manifest(1030, "1750000000");
  ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Status()["repair"]["checking"] == true; }));
  EXPECT_TRUE(w.Placed() == w.Unmodded()) << "nothing goes back while Steam works";
  w.Manifest(4, "1750000000");
  ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Placed() == modded; }));
  EXPECT_FALSE(w.Status().contains("repair"));

  // A dump with a fatal error written after a launch is a failed start.
  ASSERT_NE(w.Post("play").find("\"ok\":true"), std::string::npos);
  WriteTestFile(crashdump::Dir(w.game) + "/deadlock_2026_crash.mdmp",
                std::string(512, '\x07') + testing::UTF16LE("FATAL ERROR: Failed to create the render device") +
                    std::string(2, '\0'));
  ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Status().contains("startFail"); })) << w.Status()["log"].dump(1);
  const JsonDoc fail = w.Status()["startFail"];
  EXPECT_EQ(fail["message"], "Failed to create the render device");
  EXPECT_EQ(fail["dump"], "deadlock_2026_crash.mdmp");
  EXPECT_EQ(fail["withoutMods"], false);
  ASSERT_NE(w.Post("start-fail/dismiss").find("\"ok\":true"), std::string::npos);
  EXPECT_FALSE(w.Status().contains("startFail"));
  w.Stop();
  EXPECT_EQ(ReadTestFile(crashdump::Dir(w.game) + "/deadlock.exe.manifest"), "the game's");
}

// The loader killed at once (SIGKILL, TerminateProcess) at random moments
// of a switch, a run without mods and a repair, and started again: every
// time the game ends up as the saved state says, and nothing but the
// loader's own files changes.
// TOV_KILL_ROUNDS sets the rounds of each kind (one by default).
TEST(StartWatchE2E, KilledAtRandomMomentsConverges) {
  WatchedGame w;
  ASSERT_TRUE(noGameAnywhere());
  const char* env = std::getenv("TOV_KILL_ROUNDS");
  const int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 1;
  std::mt19937 rng(1622);
  auto pause = [&] { return std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)); };
  const auto modded = withMods(w);
  // Posts without waiting for the answer, then kills after a random pause.
  // A route that opens a steam:// address starts a program for it; Wine
  // leaves a program half-started for good when its starter ends inside
  // CreateProcess (and it keeps the test's output open), so on Windows such
  // a kill comes after the address was handed on.
  auto killDuring = [&](const std::string& route, const std::string& body, [[maybe_unused]] bool opens) {
    [[maybe_unused]] const size_t opened = w.Opened().size();
    std::thread post([&w, route, body] { (void)w.Post(route, body); });
#ifdef _WIN32
    if (opens) EXPECT_TRUE(WaitUntil(kTicks, [&] { return w.Opened().size() > opened; }));
#endif
    std::this_thread::sleep_for(pause());
    w.Kill();
    post.join();
  };

  for (int round = 0; round < rounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The switch, several times a round: it is quick.
    for (int i = 0; i < 4; i++) {
      killDuring("mods/switch", i % 2 == 0 ? R"({"enabled":false})" : R"({"enabled":true})", false);
      w.Start();
      ASSERT_TRUE(WaitUntil(kTicks, [&] {
        return w.Placed() == (w.State()["modsOff"] == true ? w.Unmodded() : modded);
      })) << "switch kill " << i;
    }
    w.Post("mods/switch", R"({"enabled":true})");
    ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Placed() == modded; }));

    // A run without mods: the game starts while the loader is down and
    // closes after it is back; the search path must come back.
    killDuring("play-without-mods", "{}", true);
    w.StartGame();
    w.Start();
    ASSERT_TRUE(WaitUntil(kTicks, [&] {
      const JsonDoc st = w.State();
      return !st.contains("noModsRun") || st["noModsRun"]["sawRunning"] == true;
    }));
    w.StopGame();
    ASSERT_TRUE(noGameAnywhere());
    ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Placed() == modded && !w.State().contains("noModsRun"); }));

    // A repair: Steam checks while the loader is down; the repair is
    // followed on after the restart and the mods come back.
    killDuring("repair", "{}", true);
    w.Manifest(1030, "1750000000");
    w.Start();
    const bool recorded = w.State().contains("repair");
    if (recorded) {
      // Also when the loader died before it took the files out.
      ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Placed() == w.Unmodded(); })) << "a recorded repair means mods out";
      ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.State()["repair"]["sawCheck"] == true; }));
    }
    w.Manifest(4, "1750000000");
    ASSERT_TRUE(WaitUntil(kTicks, [&] { return w.Placed() == modded && !w.State().contains("repair"); }));
    w.Kill();
    w.Start();
  }
  w.Stop();
  EXPECT_EQ(ReadTestFile(crashdump::Dir(w.game) + "/deadlock.exe.manifest"), "the game's");
}

}  // namespace
}  // namespace tov
