// The mods switch, the repair, the run without mods and the start watch, on
// the fake clock and the fake platform: every tick is driven by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/app.h"
#include "crashdump/crashdump.h"
#include "fsutil/fsutil.h"
#include "steam/steam.h"
#include "support/app_test_peer.h"
#include "support/archives.h"
#include "support/files.h"
#include "support/game_files.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::FakeVPK;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::TestApp;
using testing::WriteTestFile;

// Tests compare these with the last link the fake platform opened: a run without mods must end in
// the first, a repair in the second.
constexpr const char* kRun = "steam://rungameid/1422450";
constexpr const char* kValidate = "steam://validate/1422450";

// Holds the operation lock on a thread of its own, as a running user
// operation does, until released.
class OpHolder {
 public:
  explicit OpHolder(App& a) : a_(a) {
    std::promise<void> held;
    auto heldF = held.get_future();
    // The lambda borrows the local promise by reference, which works only because the constructor
    // does not return before set_value has been called. It also captures this, so the holder must
    // stay where it was built.
    th_ = std::thread([this, &held] {
      // Taking and releasing happen on the same thread, with the wait for release_ between them,
      // so the test thread itself never owns the lock.
      AppTestPeer::HoldOp(a_);
      held.set_value();
      release_.get_future().wait();
      AppTestPeer::ReleaseOp(a_);
    });
    // Without this wait a tick right after construction could run before the lock is taken, and
    // the test would pass or fail by chance.
    heldF.wait();
  }
  ~OpHolder() { Release(); }
  void Release() {
    // Makes a second call harmless: after an explicit Release the destructor finds nothing to
    // join, where another set_value on the same promise would throw.
    if (!th_.joinable()) return;
    release_.set_value();
    th_.join();
  }

 private:
  // Held by reference, so the app must outlive the holder; the tests ensure that with an inner
  // scope.
  App& a_;
  std::promise<void> release_;
  std::thread th_;
};

// An App with a game in a Steam library (a real gameinfo.gi and a real
// app manifest whose flags and last-update text the test sets) and two
// mods applied.
struct WatchApp : ::testing::Test {
  TestApp t;
  // Members initialise in declaration order: the folder of t comes first, then game, then the two
  // paths derived from it. Reordering them would read unset strings.
  std::string game = t.dir / "lib/steamapps/common/Deadlock";
  std::string addons = steam::Paths(game).addons;
  std::string gameinfoPath = steam::Paths(game).gameinfo;
  std::string patched;  // gameinfo.gi with the loader's lines
  std::string original = ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi");

  // Leaves each test with two enabled mods in place and the manifest at flags 4 and "1750000000",
  // the baseline the later manifest changes are measured against.
  void SetUp() override {
    WriteTestFile(gameinfoPath, original);
    manifest(4, "1750000000");
    ASSERT_FALSE(t->SetGameDir(game));
    add("one_dir.vpk", "one");
    add("two_dir.vpk", "two");
    patched = ReadTestFile(gameinfoPath);
    // Guards the later checks: if both texts were equal, comparing gameinfo.gi with original or
    // patched could not tell whether the search path is in or out.
    ASSERT_NE(patched, original);
    ASSERT_EQ(paks(), (std::vector<std::string>{"pak01_dir.vpk", "pak02_dir.vpk"}));
  }
  void add(const std::string& name, const std::string& tag) {
    const std::string src = t.dir / ("drop-" + tag);
    WriteTestFile(src, FakeVPK(tag));
    // A fatal assertion leaves only this helper, not SetUp. SetUp's own check of the pak names
    // then stops a test whose mods did not go in.
    ASSERT_FALSE(t->AddLocal(src, name));
  }
  // Steam's manifest for the game with these values.
  void manifest(int flags, const std::string& lastUpdated) {
    WriteTestFile(steam::ManifestPath(game), testing::AppManifest(flags, lastUpdated));
  }
  // Lists every entry of the addons folder, not just paks, so a stray file also breaks the size
  // checks. With the error_code overload a missing folder gives an empty list instead of an
  // exception, and sorting removes the unspecified directory order.
  std::vector<std::string> paks() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(addons, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // True only for the complete applied state: exactly two entries, each with the bytes of its own
  // mod, and gameinfo.gi identical to the text saved in SetUp. The size is tested first, so the
  // paks are not read when they are gone.
  bool modsIn() {
    return paks().size() == 2 && ReadTestFile(addons + "/pak01_dir.vpk") == FakeVPK("one") &&
           ReadTestFile(addons + "/pak02_dir.vpk") == FakeVPK("two") && ReadTestFile(gameinfoPath) == patched;
  }
  // A crash dump written at `at` holding a fatal error text.
  void dump(const std::string& name, Time at, const std::string& message = "Could not create device") {
    const std::string path = crashdump::Dir(game) + "/" + name;
    // The message sits after 100 filler bytes and ends in a NUL, so it has to be found inside
    // binary data. The NUL is built by count because a plain literal would end before it.
    WriteTestFile(path, std::string(100, '\x01') + "FATAL ERROR: " + message + std::string(1, '\0'));
    // Must follow the write, which would otherwise stamp the file with the real clock instead of
    // the fake time.
    testing::SetFileTime(path, at);
  }
  // Runs one pass of the watch on the calling thread, so its effects can be checked as soon as it
  // returns.
  void tick() { AppTestPeer::Tick(*t); }
  void running(bool on) { t.fake.gameRunning = on; }
  std::vector<std::string> opened() {
    // The list is copied under the fake's mutex, so callers can inspect the result without holding
    // it.
    std::lock_guard lock(t.fake.mu);
    return t.fake.openedURLs;
  }
  std::optional<StartFail> fail() { return AppTestPeer::Fail(*t); }
};

TEST_F(WatchApp, SwitchOffAndOnPutsTheSameBytesBack) {
  ASSERT_FALSE(t->SetModsOn(false));
  EXPECT_TRUE(paks().empty());
  EXPECT_EQ(ReadTestFile(gameinfoPath), original) << "the search path is out";
  EXPECT_FALSE(t->ModsOn());
  tick();
  EXPECT_TRUE(paks().empty()) << "the watch keeps them out";
  EXPECT_EQ(ReadTestFile(gameinfoPath), original);
  ASSERT_FALSE(t->SetModsOn(true));
  EXPECT_TRUE(modsIn());

  // Off while the game runs: the search path goes at once, the paks stay
  // until the first tick after the game closed.
  running(true);
  ASSERT_FALSE(t->SetModsOn(false));
  EXPECT_EQ(ReadTestFile(gameinfoPath), original);
  EXPECT_EQ(paks().size(), 2u);
  // A tick while the game still runs must leave the paks alone; only the one after running(false)
  // may remove them and clear PendingApply.
  tick();
  EXPECT_EQ(paks().size(), 2u);
  running(false);
  tick();
  EXPECT_TRUE(paks().empty());
  EXPECT_FALSE(t->StateCopy().PendingApply);
  ASSERT_FALSE(t->SetModsOn(true));
  EXPECT_TRUE(modsIn());
}

TEST_F(WatchApp, NoModsRunEndsWhenTheGameClosesOrNeverComes) {
  struct Case {
    const char* what;
    bool gameShows;
    // The two waits pin the boundary: at exactly 180 s the run still waits, at 181 s it has timed
    // out. A game that was seen and then closed ends it after 5 s, without that wait.
    Duration wait;  // after the launch, with the game closed
    bool ended;
  } cases[] = {
      {"the game ran and closed", true, seconds(5), true},
      {"the game never came: still waiting", false, seconds(180), false},
      {"the game never came: time-out", false, seconds(181), true},
  };
  // The cases share one app, so each has to leave the run ended and the mods back before the next
  // PlayWithoutMods.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(t->PlayWithoutMods());
    EXPECT_EQ(opened().back(), kRun);
    EXPECT_EQ(ReadTestFile(gameinfoPath), original);
    EXPECT_EQ(paks().size(), 2u) << "the paks stay; the game does not read them";
    EXPECT_TRUE(t->StateCopy().NoModsRun.has_value());
    if (c.gameShows) {
      running(true);
      // This tick is what records SawRunning; without it the watch would see only a closed game
      // and go on waiting for the time-out.
      tick();
      EXPECT_TRUE(t->StateCopy().NoModsRun->SawRunning);
      EXPECT_EQ(ReadTestFile(gameinfoPath), original) << "kept out while the game runs";
      running(false);
    }
    t.Advance(c.wait);
    tick();
    EXPECT_EQ(t->StateCopy().NoModsRun.has_value(), !c.ended);
    EXPECT_EQ(ReadTestFile(gameinfoPath), c.ended ? patched : original);
    if (!c.ended) {
      // Takes the waiting case from 180 s to 181 s, past the limit, which also cleans up for the
      // next case.
      t.Advance(seconds(1));
      tick();
      EXPECT_EQ(ReadTestFile(gameinfoPath), patched);
    }
    EXPECT_TRUE(modsIn());
  }
  running(true);
  EXPECT_TRUE(t->PlayWithoutMods().Is(ErrGameRunning));
}

TEST_F(WatchApp, RepairEndsWhenSteamIsDone) {
  struct Case {
    const char* what;
    // With flags back at 4, either an earlier sighting of other flags or a changed last-update
    // text ends the repair. In the last case the text changes to "1750000900" but the flags stay
    // 1030, so it goes on.
    std::vector<std::pair<int, std::string>> manifests;  // one per tick
    bool done;
  } cases[] = {
      {"seen checking, then idle", {{4, "1750000000"}, {1030, "1750000000"}, {4, "1750000000"}}, true},
      {"too quick to see, but the manifest changed", {{4, "1750000000"}, {4, "1750000900"}}, true},
      {"nothing happened yet", {{4, "1750000000"}, {4, "1750000000"}}, false},
      {"still checking", {{1030, "1750000000"}, {1030, "1750000900"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the baseline before Repair, since an earlier case may have left another last-update
    // text behind.
    manifest(4, "1750000000");
    ASSERT_FALSE(t->Repair());
    EXPECT_EQ(opened().back(), kValidate);
    EXPECT_TRUE(paks().empty());
    EXPECT_EQ(ReadTestFile(gameinfoPath), original);
    // While a repair is recorded the switch, the run without mods and a normal start are all
    // refused with the same error, so none of them can touch the files Steam is checking.
    EXPECT_TRUE(t->SetModsOn(false).Is(ErrRepairing));
    EXPECT_TRUE(t->PlayWithoutMods().Is(ErrRepairing));
    EXPECT_TRUE(t->Play(false).Is(ErrRepairing));
    for (const auto& [flags, updated] : c.manifests) {
      manifest(flags, updated);
      t.Advance(seconds(5));
      tick();
      if (flags != 4) {
        EXPECT_TRUE(t->StateCopy().Repair->SawCheck);
      }
    }
    EXPECT_EQ(t->StateCopy().Repair.has_value(), !c.done);
    EXPECT_EQ(modsIn(), c.done);
    if (!c.done) {
      EXPECT_TRUE(paks().empty()) << "nothing goes back while Steam works";
      manifest(4, "1750000000");
      // Ends the repair by hand where the watch would keep waiting, and must restore the mods just
      // as an automatic end does.
      ASSERT_FALSE(t->FinishRepair());
      EXPECT_TRUE(modsIn());
    }
    EXPECT_EQ(t->StateCopy().StartSeen, t.Now()) << "dumps of the repair are ignored";
  }
  // Steam's link cannot be opened: the repair ends at once.
  t.fake.openError = Error::New("no handler");
  EXPECT_EQ(t->Repair().text(), "no handler");
  EXPECT_FALSE(t->StateCopy().Repair.has_value());
  EXPECT_TRUE(modsIn());
}

TEST_F(WatchApp, CrashDumpsAfterALaunchAreFailedStarts) {
  const Time launch = t.Now();
  struct Case {
    const char* what;
    std::string name;
    // A plain dump counts only from about the launch up to 60 s after it: 61 s is too late and 2 s
    // before is too early, while half a second before is tolerated. A name ending in "_error"
    // counts without a launch too.
    Duration after;  // dump time after the launch
    bool launched;
    bool fails;
  } cases[] = {
      {"plain dump within a minute", "deadlock_a.mdmp", seconds(60), true, true},
      {"plain dump 61 s after", "deadlock_b.mdmp", seconds(61), true, false},
      {"plain dump before the launch", "deadlock_c.mdmp", seconds(-2), true, false},
      {"stamped just before the launch by a coarse file clock", "deadlock_f.mdmp", std::chrono::milliseconds(-500),
       true, true},
      {"error dump an hour after", "deadlock_2024_error.mdmp", hours(1), true, true},
      {"plain dump without a launch", "deadlock_d.mdmp", seconds(10), false, false},
      {"error dump without a launch", "deadlock_e_error.mdmp", seconds(10), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app per case keeps a dump, a dismissal or a launch time of one case from deciding the
    // next.
    TestApp fresh;
    const std::string g = fresh.dir / "Deadlock";
    WriteTestFile(steam::Paths(g).gameinfo, original);
    ASSERT_FALSE(fresh->SetGameDir(g));
    if (c.launched) AppTestPeer::SetLaunchedAt(*fresh, launch);
    const std::string path = crashdump::Dir(g) + "/" + c.name;
    // Here the text is UTF-16LE with a two-byte terminator, while the fixture's dump() writes
    // single bytes; both forms must yield a message.
    WriteTestFile(path, testing::UTF16LE("FATAL ERROR: Shader cache is damaged") + std::string(2, '\0'));
    const Time at = launch.Add(c.after);
    testing::SetFileTime(path, at);
    // Moves past the latest dump time in the table, one hour after the launch, so no dump lies in
    // the future when the tick looks.
    fresh.Advance(hours(2));
    AppTestPeer::Tick(*fresh);
    auto f = AppTestPeer::Fail(*fresh);
    ASSERT_EQ(f.has_value(), c.fails);
    if (f) {
      EXPECT_EQ(f->Dump, c.name);
      EXPECT_EQ(f->Message, "Shader cache is damaged");
      // Compared in whole seconds, as file times may be coarser than the fake clock.
      EXPECT_EQ(f->Time.Unix(), at.Unix());
      EXPECT_FALSE(f->Corrupt);
      EXPECT_FALSE(f->WithoutMods);
      const Json s = fresh->Status();
      EXPECT_EQ(s["startFail"]["dump"], c.name);
      EXPECT_EQ(s["startFail"]["message"], "Shader cache is damaged");
      ASSERT_FALSE(fresh->DismissStartFail());
      // The dump file is still on disk, so this tick shows that the dismissal is remembered rather
      // than just clearing the current failure.
      AppTestPeer::Tick(*fresh);
      EXPECT_FALSE(AppTestPeer::Fail(*fresh).has_value()) << "dismissed for good";
      EXPECT_FALSE(fresh->Status().contains("startFail"));
    }
  }
}

TEST_F(WatchApp, DumpHorizonIsTwelveHours) {
  // A first start looks back 30 minutes; an old StartSeen never reaches
  // further than 12 hours.
  AppTestPeer::EditState(*t, [&](mods::State& st) { st.StartSeen = t.Now().Add(-hours(48)); });
  dump("deadlock_old_error.mdmp", t.Now().Add(-hours(12)));
  tick();
  EXPECT_FALSE(fail().has_value());
  // The limit is exclusive: a dump exactly 12 hours old was passed over above, and one a second
  // younger is reported, though StartSeen lies 48 hours back.
  dump("deadlock_new_error.mdmp", t.Now().Add(-hours(12) + seconds(1)));
  tick();
  ASSERT_TRUE(fail().has_value());
  EXPECT_EQ(fail()->Dump, "deadlock_new_error.mdmp");
}

TEST_F(WatchApp, FailureIsDroppedOnceTheGameRunsFine) {
  const Time launch = t.Now();
  ASSERT_FALSE(t->Play(false));
  dump("deadlock_crash.mdmp", launch.Add(seconds(20)));
  t.Advance(seconds(30));
  tick();
  ASSERT_TRUE(fail().has_value());
  // Started again: the failure stays for the first minute of the new run.
  running(true);
  // The first tick that sees the game starts the minute. Counted from the launch, that is 30 s; at
  // 90 s the failure still shows, and at 91 s it is dropped.
  tick();
  t.Advance(seconds(60));
  tick();
  EXPECT_TRUE(fail().has_value()) << "60 s is not yet more than a minute";
  t.Advance(seconds(1));
  tick();
  EXPECT_FALSE(fail().has_value());
  // StartSeen moves to the time of the dump, 20 s after the launch, not to the current time, so a
  // later dump can still be reported.
  EXPECT_EQ(t->StateCopy().StartSeen.Unix(), launch.Unix() + 20);
  running(false);
  tick();
  EXPECT_FALSE(fail().has_value()) << "that dump is dealt with";
}

TEST_F(WatchApp, FailuresDuringARunWithoutModsAreMarked) {
  struct Case {
    const char* what;
    // The run lasts 40 s, so -30 falls 10 s into it. Dumps up to 5 s after the end still count as
    // part of the run; at 6 s they do not.
    Duration afterEnd;  // dump time after the run ended; negative: during it
    bool withoutMods;
  } cases[] = {
      {"during the run", seconds(-30), true},
      {"5 s after it ended", seconds(5), true},
      {"6 s after it ended", seconds(6), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(t->PlayWithoutMods());
    running(true);
    t.Advance(seconds(40));
    // The game must be seen running once, so that the tick after it closes ends the run at once
    // and ended is its exact end.
    tick();
    running(false);
    tick();  // the run ends now
    const Time ended = t.Now();
    ASSERT_FALSE(t->StateCopy().NoModsRun.has_value());
    // A new number for each case gives a new file name, so an earlier dump is not overwritten.
    dump("deadlock_" + std::to_string(n++) + "_error.mdmp", ended.Add(c.afterEnd));
    t.Advance(seconds(10));
    tick();
    ASSERT_TRUE(fail().has_value());
    EXPECT_EQ(fail()->WithoutMods, c.withoutMods);
    EXPECT_EQ(t->Status()["startFail"]["withoutMods"], c.withoutMods);
    ASSERT_FALSE(t->DismissStartFail());
  }
}

TEST_F(WatchApp, CorruptFilesShowUntilDismissed) {
  manifest(4 | 128, "1750000100");
  tick();
  ASSERT_TRUE(fail().has_value());
  EXPECT_TRUE(fail()->Corrupt);
  EXPECT_EQ(fail()->Dump, "");
  // Compares the text and not just the values: key order counts, and "dump" and "message" are left
  // out when there is no dump.
  EXPECT_EQ(t->Status()["startFail"].dump(), R"({"time":")" + t.Now().Format() + R"(","corrupt":true,"withoutMods":false})");
  running(true);
  tick();
  EXPECT_FALSE(fail().has_value()) << "not while the game runs";
  running(false);
  tick();
  ASSERT_TRUE(fail().has_value());
  ASSERT_FALSE(t->DismissStartFail());
  // The dismissal stores the manifest's last-update text. The same text stays silent on the next
  // tick, and "1750000200" brings the failure back.
  EXPECT_EQ(t->StateCopy().CorruptSeen, "1750000100");
  tick();
  EXPECT_FALSE(fail().has_value());
  manifest(4 | 128, "1750000200");
  tick();
  EXPECT_TRUE(fail().has_value()) << "Steam found damage again";
}

TEST_F(WatchApp, WatchNeverOverlapsAUserOperation) {
  // A pending change (made while the game ran), a run without mods that
  // has ended and a repair Steam finished all wait while an operation runs.
  running(true);
  ASSERT_FALSE(t->SetEnabled(t->StateCopy().Mods[0].ID, false));
  running(false);
  {
    OpHolder op(*t);
    // The lock is released only at the end of this scope, so a tick that waited for it would hang
    // here; it has to skip its work and leave the pending change recorded.
    tick();
    EXPECT_TRUE(t->StateCopy().PendingApply);
    EXPECT_EQ(paks().size(), 2u);
  }
  tick();
  EXPECT_FALSE(t->StateCopy().PendingApply);
  EXPECT_EQ(paks().size(), 1u);

  ASSERT_FALSE(t->Repair());
  // The text differs from the one present when Repair began, so the repair counts as finished and
  // only the held lock delays its end.
  manifest(4, "1750009999");
  {
    OpHolder op(*t);
    tick();
    EXPECT_TRUE(t->StateCopy().Repair.has_value());
  }
  tick();
  EXPECT_FALSE(t->StateCopy().Repair.has_value());
  EXPECT_EQ(paks().size(), 1u);
  // The tick that ended the repair must also give back the lock and clear the progress, or later
  // user operations would be blocked.
  EXPECT_TRUE(AppTestPeer::OpFree(*t));
  EXPECT_EQ(t->Progress().busy, "");
}

TEST_F(WatchApp, LoopTicksEveryFiveSeconds) {
  running(true);
  ASSERT_FALSE(t->SetModsOn(false));
  EXPECT_EQ(paks().size(), 2u);
  AppTestPeer::WatchGameinfo(*t);
  // Waits until the loop sleeps on the fake clock, which means its tick is complete. That first
  // tick still saw the game running, so both paks are left for the next one.
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));  // the first tick ran at once
  running(false);
  t.Advance(seconds(4));
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(paks().size(), 2u) << "no tick before 5 s";
  t.Advance(seconds(1));
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_TRUE(paks().empty());
  // Something rewrites gameinfo.gi: the next tick takes the lines out again.
  WriteTestFile(gameinfoPath, patched);
  t.Advance(seconds(5));
  ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
  EXPECT_EQ(ReadTestFile(gameinfoPath), original);
}

TEST_F(WatchApp, SavedRecordsCarryOnAfterARestart) {
  // A run without mods and a repair left behind by a loader that died.
  ASSERT_FALSE(t->PlayWithoutMods());
  const std::string data = t.dataDir;
  // Destroys the app but keeps its data folder, so the next one has only the saved state to go on.
  t.app.reset();
  // More than the 180 s a run waits for a game that never shows, so the new app's first tick ends
  // it.
  t.Advance(seconds(200));
  {
    auto again = NewApp(AppConfig{.dataDir = data}, t.Hooks(), t.clock);
    AppTestPeer::Tick(*again.app);
    EXPECT_FALSE(again.app->StateCopy().NoModsRun.has_value());
    EXPECT_TRUE(modsIn()) << "the search path is back";
    ASSERT_FALSE(again.app->Repair());
  }
  manifest(1030, "1750000000");
  {
    auto again = NewApp(AppConfig{.dataDir = data}, t.Hooks(), t.clock);
    AppTestPeer::Tick(*again.app);
    EXPECT_TRUE(again.app->StateCopy().Repair->SawCheck);
  }
  // The last-update text never changed, so the repair can end only because the SawCheck of the
  // previous app was saved and loaded again.
  manifest(4, "1750000000");
  auto again = NewApp(AppConfig{.dataDir = data}, t.Hooks(), t.clock);
  AppTestPeer::Tick(*again.app);
  EXPECT_FALSE(again.app->StateCopy().Repair.has_value());
  EXPECT_TRUE(modsIn());
}

}  // namespace
}  // namespace tov::app
