/*
 * Tests the application object against a fake platform, a fake window and a test clock, with its
 * state file in a temporary folder. TestApp builds and owns the application; its arrow reaches the
 * application's calls, and AppTestPeer opens inner parts such as the progress record. Many tests
 * check the effect twice, in memory and in state.json or the fake. An Error that tests true is a
 * failure, so EXPECT_FALSE around a call means that it succeeded. Delays pass when a test advances
 * the clock, which makes limits exact to the millisecond.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "support/process.h"
#include "support/app_test_peer.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

using tov::testing::ReadTestFile;
using tov::testing::TestApp;
using tov::testing::WriteTestFile;

TEST(NewApp, FirstRunSavesStateWithStartSeenHalfAnHourBack) {
  TestApp t;
  ASSERT_FALSE(t.firstSaveErr);
  // Loaded from disk and not asked of the application, so this shows that the first start really
  // wrote the file.
  auto loaded = mods::LoadState(t.dataDir + "/state.json");
  ASSERT_FALSE(loaded.err);
  EXPECT_EQ(loaded.state.StartSeen.Format(), "2026-06-01T11:30:00Z");
  EXPECT_TRUE(loaded.state.Settings.StartWithWindows);
}

TEST(NewApp, BrokenStateIsKeptAsideAndDefaultsUsed) {
  tov::testing::TempDir dir;
  // The JSON breaks off inside the array. The gameDir before the break is readable, but nothing of
  // a broken file is taken over, hence the empty GameDir below.
  WriteTestFile(dir / "state.json", R"({"gameDir": "/x", "mods": [)");
  TestApp t(dir.path());
  EXPECT_EQ(ReadTestFile(dir / "state.json.broken"), R"({"gameDir": "/x", "mods": [)");
  EXPECT_EQ(t->GameDir(), "");
  EXPECT_FALSE(mods::LoadState(dir / "state.json").err) << "a fresh file replaced it";
  bool logged = false;
  for (const auto& line : UILog().Tail()) {
    logged |= line.find("state: state.json is corrupt: ") != std::string::npos &&
              line.find("(starting fresh, old file kept as state.json.broken)") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST(BeginOp, SecondOperationWaitsAndStatusShowsTheFirst) {
  TestApp t;
  auto first = t->beginOp("Installing a");
  std::atomic<bool> firstEnded{false}, secondRan{false};
  std::thread second([&] {
    auto op = t->beginOp("Installing b");
    EXPECT_TRUE(firstEnded) << "the second operation ran while the first held the lock";
    EXPECT_EQ(t->Progress().busy, "Installing b");
    secondRan = true;
  });
  // The second caller is inside beginOp, waiting: the status still shows
  // the first operation.
  EXPECT_TRUE(tov::testing::WaitUntil(20, [&] { return AppTestPeer::OpWaiters(*t) == 1; }));
  EXPECT_EQ(t->Progress().busy, "Installing a");
  // Set before End, not after: the second thread may run the moment the lock is free and would
  // then still read false.
  firstEnded = true;
  first.End();
  second.join();
  EXPECT_TRUE(secondRan);
  EXPECT_EQ(AppTestPeer::OpWaiters(*t), 0);
  EXPECT_EQ(t->Progress().busy, "");
  // The lock is free again after every way out, also an early return.
  auto leave = [&]() -> Error {
    // Never ended by hand: leaving the scope has to release the lock.
    auto op = t->beginOp("Applying mods");
    return Error::New("failed half-way");
  };
  EXPECT_TRUE(leave());
  EXPECT_TRUE(AppTestPeer::OpFree(*t));
}

TEST(Settings, SwitchingTheAlertOnNeedsCondebug) {
  TestApp t;
  mods::Settings s = t->StateCopy().Settings;
  s.QueueAlert = true;
  // A second change in the same call, to show that a refused save is refused as a whole.
  s.ShowMature = true;
  Error err = t->SetSettings(s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "Add -condebug to Deadlock's launch options in Steam first");
  EXPECT_FALSE(t->StateCopy().Settings.ShowMature) << "nothing else changed either";

  // Upper case and placed between other options: the search must ignore case and look at the whole
  // line.
  t.launchOptions = "-novid -CONDEBUG +fps_max 200";
  t.launchOptionsFound = true;
  t.Advance(std::chrono::seconds(11));  // the last look is stale
  ASSERT_FALSE(t->SetSettings(s));
  EXPECT_TRUE(t->StateCopy().Settings.QueueAlert);

  // Saving while it stays on needs no check.
  t.launchOptions = "";
  // Makes the last look stale again. Otherwise the save could pass on the remembered options and
  // would not show that the check is skipped.
  t.Advance(std::chrono::seconds(11));
  s.ShowMature = false;
  // Answers to questions are changed through SetDontAsk and ResetDontAsk, so a settings save must
  // leave them alone.
  s.DontAsk = {{"ignored", true}};
  EXPECT_FALSE(t->SetSettings(s));
  EXPECT_TRUE(t->StateCopy().Settings.DontAsk.empty()) << "the body's answers are ignored";
}

TEST(Settings, StartWithWindowsRewritesTheRunEntry) {
  TestApp t;
  mods::Settings s = t->StateCopy().Settings;
  s.StartWithWindows = false;
  // Starts as on, so that switching the setting off has something visible to change.
  t.fake.runAtStartup = true;
  ASSERT_FALSE(t->SetSettings(s));
  EXPECT_FALSE(t.fake.runAtStartup);
  s.StartWithWindows = true;
  ASSERT_FALSE(t->SetSettings(s));
  // The program's path is in quotes, which keeps a path with spaces in one piece.
  EXPECT_EQ(t.fake.runCommand, "\"/opt/tovloader/tovloader\" --background");
  t.fake.runKeyError = Error::New("denied");
  s.StartWithWindows = false;
  EXPECT_EQ(t->SetSettings(s).text(), "denied");
}

TEST(Settings, DontAskKeys) {
  TestApp t;
  EXPECT_EQ(t->SetDontAsk("", true).text(), "bad question key");
  // Keys may have 1 to 40 characters: "" and 41 are refused, 40 is accepted.
  EXPECT_EQ(t->SetDontAsk(std::string(41, 'k'), true).text(), "bad question key");
  EXPECT_FALSE(t->SetDontAsk(std::string(40, 'k'), true));
  EXPECT_FALSE(t->SetDontAsk("quit", true));
  EXPECT_FALSE(t->SetDontAsk("quit", false));
  // Of the two accepted keys, "quit" was taken back by the call with false, which leaves the one
  // of 40 characters.
  EXPECT_EQ(t->StateCopy().Settings.DontAsk.size(), 1u);
  EXPECT_FALSE(t->ResetDontAsk());
  // After a reset the field is left out of the file, not written as an empty object.
  EXPECT_EQ(ReadTestFile(t.dataDir + "/state.json").find("dontAsk"), std::string::npos);
}

TEST(InitRunKey, FirstStartWritesLaterStartsOnlyWhileOn) {
  TestApp t;
  t->InitRunKey();
  EXPECT_EQ(t.fake.runKeyWrites, 1) << "first start registers even untouched";
  EXPECT_TRUE(t->StateCopy().RunKeyInit);

  // A later start with the setting off writes nothing.
  mods::Settings s = t->StateCopy().Settings;
  s.StartWithWindows = false;
  ASSERT_FALSE(t->SetSettings(s));
  const int writes = t.fake.runKeyWrites;
  // A second start on the same folder: it loads the saved state, in which the first registration
  // is done and the setting is off.
  TestApp again(t.dataDir);
  again.fake.runAtStartup = false;
  again->InitRunKey();
  EXPECT_EQ(again.fake.runKeyWrites, 0);
  EXPECT_EQ(t.fake.runKeyWrites, writes);
}

TEST(Quit, RunsOnceFromManyThreads) {
  TestApp t;
  // The log ring is the process's: count only what came after this line.
  const std::string mark = "quit test: four callers";
  LogLine(mark);
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; i++) callers.emplace_back([&] { t->Quit(); });
  for (auto& c : callers) c.join();
  EXPECT_EQ(t.window->quits, 1);
  EXPECT_TRUE(t->Done().IsClosed());
  const auto tail = UILog().Tail();
  // Searches from the newest line back to the mark, so the range from rbegin to from holds just
  // the lines logged after it.
  auto from = std::find_if(tail.rbegin(), tail.rend(), [&](const std::string& l) { return l.ends_with(mark); });
  ASSERT_NE(from, tail.rend());
  EXPECT_EQ(std::count_if(tail.rbegin(), from, [](const std::string& l) { return l.ends_with(" quitting"); }), 1);
}

TEST(Quit, AfterTheDelayOnTheAppClockOrAtOnceFromElsewhere) {
  // The delayed quit fires on the application's clock; a quit from
  // elsewhere (the tray, a signal) during the delay drops the timer and
  // returns with no thread of the application left running.
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "quit from elsewhere first" : "timer fires");
    TestApp t;
    t->QuitAfter(std::chrono::milliseconds(300));
    // The timer must be asleep before the clock moves, or the 299 ms would not count against its
    // delay.
    ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
    t.clock.Advance(std::chrono::milliseconds(299));
    // Still asleep at 299 of 300 ms, so the check below doesn't just run ahead of a timer that has
    // already fired.
    ASSERT_TRUE(t.clock.BlockUntilSleeping(1));
    EXPECT_FALSE(t->Done().IsClosed()) << "a millisecond early";
    if (early) {
      t->Quit();
      EXPECT_EQ(t->Tasks().Threads(), 0u) << "Quit joins the timer";
    } else {
      t.clock.Advance(std::chrono::milliseconds(1));
      ASSERT_TRUE(t->Done().WaitFor(std::chrono::seconds(60)));
      EXPECT_TRUE(t.WaitTasks());
    }
    EXPECT_TRUE(t->Done().IsClosed());
    EXPECT_EQ(t.window->quits, 1);
    EXPECT_FALSE(t->Tasks().Go([](const Ctx&) {})) << "nothing starts after quit";
  }
}

TEST(Window, ShownThroughTheLayerGivenAtConstruction) {
  TestApp t;
  t->ShowWindow();
  t->ShowWindowAt("mods");
  EXPECT_EQ(t.window->shows, 2);
  // The window is handed the application itself as its host, so the pointers must be equal, not
  // just the contents.
  EXPECT_EQ(t.window->lastHost, static_cast<app::Host*>(&*t));
  EXPECT_EQ(t.window->quits, 0);
  // The no-window layer of a loader without a desktop shell takes both calls.
  auto none = app::NoWindow();
  none->Show(*t);
  none->Quit();
}

TEST(Events, NumberedQueueOfTwenty) {
  TestApp t;
  for (int i = 1; i <= 25; i++) t->toastEvent("ok", "event " + std::to_string(i));
  auto got = t->TakeEvents();
  // Of 25 events the queue keeps the newest 20; the first five are dropped, which leaves numbers 6
  // to 25.
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.front().seq, 6);
  EXPECT_EQ(got.back().seq, 25);
  EXPECT_TRUE(t->TakeEvents().empty());
  t->ShowWindowAt("mods");
  auto nav = t->TakeEvents();
  ASSERT_EQ(nav.size(), 1u);
  // Taking the events empties the queue but doesn't restart the numbers: 26 follows 25.
  EXPECT_EQ(nav[0].seq, 26);
  EXPECT_EQ(DumpJSON(nav[0].ToJSON()), R"({"seq":26,"kind":"nav","level":"","text":"mods"})");
}

TEST(Progress, StopOnlyDuringDownloadOrUnpack) {
  TestApp t;
  EXPECT_FALSE(t->Cancel()) << "nothing running";
  auto op = t->beginOp("Installing x");
  auto [ctx, cancel] = Context::WithCancel(nullptr);
  // Hands the record the function that Cancel will call; that is how a stop reaches the context of
  // the running work.
  AppTestPeer::Record(*t).start(cancel);
  AppTestPeer::Record(*t).name("X");
  AppTestPeer::Record(*t).set("download", 10, 100);
  EXPECT_EQ(DumpJSON(t->Progress().ToJSON()),
            R"({"busy":"Installing x","item":"X","phase":"download","done":10,"total":100,"canStop":true})");
  EXPECT_TRUE(t->Cancel());
  EXPECT_TRUE(ctx->Cancelled());
  EXPECT_FALSE(t->Progress().canStop);
  // One start can be stopped once: after that, canStop is off and a second Cancel finds nothing to
  // do.
  EXPECT_FALSE(t->Cancel());
  // A cancellation error on a cancelled context becomes ErrStopped, the user's own stop. Work that
  // ended without an error stays a success, even if the context was cancelled.
  EXPECT_TRUE(t->stopped(ctx, ErrCanceled).SameAs(ErrStopped));
  EXPECT_FALSE(t->stopped(ctx, Error()));

  // A new start makes stopping possible again, so the refusal below comes from the "apply" phase
  // and not from the earlier stop.
  AppTestPeer::Record(*t).start([] {});
  AppTestPeer::Record(*t).set("apply", 0, 0);
  EXPECT_FALSE(t->Progress().canStop);
  EXPECT_FALSE(t->Cancel());
  op.End();
  // Ending the operation clears the record, and the empty texts are left out of the JSON.
  EXPECT_EQ(DumpJSON(t->Progress().ToJSON()), R"({"done":0,"total":0,"canStop":false})");
}

TEST(DropDownload, KeepsAStoppedDownloadAsPart) {
  tov::testing::TempDir dir;
  WriteTestFile(dir / "a.zip", "partial");
  WriteTestFile(dir / "b.zip", "failed");
  // The context decides what happens to the file: cancelled means that it is renamed to .part with
  // its content kept, and otherwise it is deleted.
  auto [stoppedCtx, cancel] = Context::WithCancel(nullptr);
  cancel();
  dropDownload(stoppedCtx, dir / "a.zip");
  dropDownload(Context::Background(), dir / "b.zip");
  EXPECT_EQ(ReadTestFile(dir / "a.zip.part"), "partial");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.zip"));
}

}  // namespace
}  // namespace tov::app
