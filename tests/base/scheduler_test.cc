#include "base/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace tov {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::FakeClock;

// What a loop's rounds saw, for the test thread to wait on.
class Rounds {
 public:
  struct Round {
    Duration at;  // since the clock's start
    Wake why;
  };
  void Add(Duration at, Wake why) {
    {
      std::lock_guard lock(mu_);
      rounds_.push_back({at, why});
    }
    cv_.notify_all();
  }
  // Waits until n rounds have started; false after a minute (a stuck loop).
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, minutes(1), [&] { return rounds_.size() >= n; });
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return rounds_.size();
  }
  Round Last() {
    std::lock_guard lock(mu_);
    return rounds_.back();
  }
  Duration At(size_t i) {
    std::lock_guard lock(mu_);
    return rounds_.at(i).at;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Round> rounds_;
};

// A gate a round can be held at until the test opens it.
class Gate {
 public:
  void Close() { set(false); }
  void Open() { set(true); }
  void Pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  void set(bool open) {
    {
      std::lock_guard lock(mu_);
      open_ = open;
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
};

TEST(Scheduler, EachRoundWaitsTheDelayTheRoundBeforeReturned) {
  // The update loop's shape: a gap that backs off while the site is away,
  // a round at once for "no wait", and an hour once things are fine.
  const std::vector<Duration> delays = {seconds(60), seconds(120), Duration::zero(), seconds(240),
                                        seconds(-5), minutes(15),  minutes(15),      hours(1)};
  FakeClock clock;
  const Instant start = clock.Steady();
  Rounds rounds;
  Scheduler s(clock);
  std::atomic<size_t> next{0};
  s.Loop([&](const Ctx&, Wake why) {
    rounds.Add(clock.Steady() - start, why);
    size_t i = next++;
    return i < delays.size() ? delays[i] : hours(24);
  });

  ASSERT_TRUE(rounds.WaitFor(1));
  EXPECT_EQ(rounds.Last().at, Duration::zero()) << "the first round runs at once";
  Duration expected{};
  for (size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "delay " << i << ": " << FormatDuration(delays[i]));
    if (delays[i] > Duration::zero()) {
      ASSERT_TRUE(clock.BlockUntilSleeping(1));
      clock.Advance(delays[i] - milliseconds(1));
      ASSERT_TRUE(clock.BlockUntilSleeping(1));
      EXPECT_EQ(rounds.Count(), i + 1) << "a millisecond early";
      clock.Advance(milliseconds(1));
      expected += delays[i];
    }
    ASSERT_TRUE(rounds.WaitFor(i + 2));
    EXPECT_EQ(rounds.Last().at, expected);
    EXPECT_EQ(rounds.Last().why, Wake::Due);
  }
  ASSERT_TRUE(clock.BlockUntilSleeping(1));
  EXPECT_EQ(rounds.Count(), delays.size() + 1);
}

TEST(Scheduler, EveryKeepsItsRateFromTheStartOfEachRound) {
  // How long each round works (it moves the fake clock itself) and when the
  // next round must start: a round longer than the period is followed at
  // once, and the missed round is not made up.
  struct Case {
    Duration work;
    Duration nextStart;
  };
  const std::vector<Case> cases = {
      {seconds(2), seconds(5)},
      {Duration::zero(), seconds(10)},
      {seconds(7), seconds(17)},
      {seconds(1), seconds(22)},
  };
  FakeClock clock;
  const Instant start = clock.Steady();
  Rounds rounds;
  Scheduler s(clock);
  std::atomic<size_t> round{0};
  s.Every(seconds(5), [&](const Ctx&) {
    rounds.Add(clock.Steady() - start, Wake::Due);
    size_t i = round++;
    if (i < cases.size()) clock.Advance(cases[i].work);
  });

  ASSERT_TRUE(rounds.WaitFor(1));
  EXPECT_EQ(rounds.At(0), Duration::zero());
  Duration roundStart{};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Duration roundEnd = roundStart + cases[i].work;
    if (cases[i].nextStart > roundEnd) {
      ASSERT_TRUE(clock.BlockUntilSleeping(1));
      clock.Advance(cases[i].nextStart - roundEnd - milliseconds(1));
      ASSERT_TRUE(clock.BlockUntilSleeping(1));
      EXPECT_EQ(rounds.Count(), i + 1);
      clock.Advance(milliseconds(1));
    }
    ASSERT_TRUE(rounds.WaitFor(i + 2));
    EXPECT_EQ(rounds.At(i + 1), cases[i].nextStart);
    roundStart = cases[i].nextStart;
  }
}

TEST(Scheduler, KicksMergeAndALoopNeverOverlapsItself) {
  FakeClock clock;
  const Instant start = clock.Steady();
  Rounds rounds;
  Gate gate;
  std::atomic<int> inRound{0}, mostAtOnce{0};
  Scheduler s(clock);
  LoopHandle loop = s.Loop([&](const Ctx&, Wake why) {
    int now = ++inRound;
    mostAtOnce = std::max(mostAtOnce.load(), now);
    rounds.Add(clock.Steady() - start, why);
    gate.Pass();
    --inRound;
    return hours(1);
  });
  ASSERT_TRUE(rounds.WaitFor(1));
  ASSERT_TRUE(clock.BlockUntilSleeping(1));

  // A kick runs a round now, without any time passing.
  EXPECT_TRUE(loop.Kick());
  ASSERT_TRUE(rounds.WaitFor(2));
  EXPECT_EQ(rounds.Last().why, Wake::Kicked);
  EXPECT_EQ(rounds.Last().at, Duration::zero());

  // Kicks during a round (and time passing meanwhile) give exactly
  // one more round after it.
  ASSERT_TRUE(clock.BlockUntilSleeping(1));
  gate.Close();
  EXPECT_TRUE(loop.Kick());
  ASSERT_TRUE(rounds.WaitFor(3));
  EXPECT_TRUE(loop.Kick());
  EXPECT_FALSE(loop.Kick());
  EXPECT_FALSE(loop.Kick());
  clock.Advance(hours(2));
  gate.Open();
  ASSERT_TRUE(rounds.WaitFor(4));
  EXPECT_EQ(rounds.Last().why, Wake::Kicked);
  ASSERT_TRUE(clock.BlockUntilSleeping(1));
  EXPECT_EQ(rounds.Count(), 4u);
  EXPECT_EQ(mostAtOnce.load(), 1);

  // The delay the kicked round returned counts from that round.
  clock.Advance(hours(1) - milliseconds(1));
  ASSERT_TRUE(clock.BlockUntilSleeping(1));
  EXPECT_EQ(rounds.Count(), 4u);
  clock.Advance(milliseconds(1));
  ASSERT_TRUE(rounds.WaitFor(5));
  EXPECT_EQ(rounds.Last().why, Wake::Due);
  EXPECT_EQ(rounds.Last().at, hours(3));

  EXPECT_FALSE(LoopHandle().Kick()) << "an empty handle ignores kicks";
}

TEST(Scheduler, AfterRunsOnceWhenItsDelayIsUp) {
  FakeClock clock;
  const Instant start = clock.Steady();
  Rounds rounds;
  Scheduler s(clock);
  ASSERT_TRUE(s.After(seconds(10), [&](const Ctx&) { rounds.Add(clock.Steady() - start, Wake::Due); }));
  ASSERT_TRUE(clock.BlockUntilSleeping(1));
  clock.Advance(seconds(10) - milliseconds(1));
  ASSERT_TRUE(clock.BlockUntilSleeping(1));
  EXPECT_EQ(rounds.Count(), 0u);
  clock.Advance(hours(1));
  ASSERT_TRUE(rounds.WaitFor(1));
  EXPECT_EQ(rounds.Last().at, hours(1) + seconds(10) - milliseconds(1));
  s.Stop();
  EXPECT_EQ(rounds.Count(), 1u);
}

TEST(Scheduler, StopEndsWaitsCancelsTasksAndJoinsEveryThread) {
  FakeClock clock;
  Scheduler s(clock);
  Rounds started;
  // Plain fields, written by the tasks and read after Stop: a thread still
  // running after Stop would be a data race ThreadSanitizer reports.
  bool sawCancel = false, loopEnded = false, lateRan = false;
  s.Loop([&](const Ctx&, Wake) { return hours(1); });
  s.Loop([&](const Ctx& ctx, Wake) {
    started.Add({}, Wake::Due);
    sawCancel = ctx->WaitFor(hours(24));  // a long request, ended by Stop
    loopEnded = true;
    return hours(1);
  });
  ASSERT_TRUE(s.After(hours(1), [&](const Ctx&) { lateRan = true; }));
  ASSERT_TRUE(started.WaitFor(1));
  ASSERT_TRUE(clock.BlockUntilSleeping(2));
  EXPECT_EQ(s.Threads(), 3u);

  s.Stop();  // no time passes: the waits end because of Stop alone
  EXPECT_TRUE(s.Stopped());
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(loopEnded);
  EXPECT_FALSE(lateRan);
  EXPECT_EQ(s.Threads(), 0u);

  bool ranAfterStop = false;
  EXPECT_FALSE(s.Go([&](const Ctx&) { ranAfterStop = true; }));
  EXPECT_FALSE(s.Loop([&](const Ctx&, Wake) {
                  ranAfterStop = true;
                  return hours(1);
                }).Kick());
  EXPECT_EQ(s.Threads(), 0u);
  EXPECT_FALSE(ranAfterStop);
  s.Stop();  // a second Stop is harmless
}

TEST(Scheduler, StopFromItsOwnTaskLeavesTheJoinToTheOwner) {
  // Quitting runs on one of the scheduler's threads (a delayed quit); that
  // thread cannot join itself.
  FakeClock clock;
  Scheduler s(clock);
  Rounds asked;
  bool returned = false;
  ASSERT_TRUE(s.Go([&](const Ctx& ctx) {
    s.Stop();
    returned = ctx->Cancelled();
    asked.Add({}, Wake::Due);
  }));
  ASSERT_TRUE(asked.WaitFor(1));
  s.Stop();
  EXPECT_TRUE(returned);
  EXPECT_EQ(s.Threads(), 0u);
}

TEST(Scheduler, FinishedTasksDoNotPileUp) {
  FakeClock clock;
  Scheduler s(clock);
  Rounds done;
  for (size_t i = 1; i <= 50; ++i) {
    ASSERT_TRUE(s.Go([&](const Ctx&) { done.Add({}, Wake::Due); }));
    ASSERT_TRUE(done.WaitFor(i));
  }
  // Each thread ends a moment after its task signalled; then it is joined
  // and no longer held.
  const auto giveUp = std::chrono::steady_clock::now() + minutes(1);
  while (s.Threads() != 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  EXPECT_EQ(s.Threads(), 0u);
  s.Stop();
  EXPECT_EQ(s.Threads(), 0u);
}

}  // namespace
}  // namespace tov
