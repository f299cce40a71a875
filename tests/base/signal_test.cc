/*
 * Exercises Kick, Signal and Waker, and the system clock's waits on a Waker. A table drives Kick
 * from one thread; the blocking waits run in a second thread while the test thread changes the
 * state and then joins it. The waiting thread writes a plain bool, and the join is what makes
 * reading it afterwards free of a race.
 */
#include "base/signal.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"

namespace tov {
namespace {

using std::chrono::hours;

TEST(Kick, HoldsAtMostOneAndSendsNeverBlock) {
  enum Op { Send, Take, Pending };
  struct Step {
    Op op;
    bool want;
  };
  // Send answers true only when it fills the empty slot: of the three sends before the first
  // successful take, one gives true and two give false, and the take after that finds nothing.
  const Step steps[] = {
      {Pending, false}, {Take, false}, {Send, true},  {Pending, true}, {Send, false},
      {Send, false},    {Take, true},  {Take, false}, {Send, true},   {Take, true},
  };
  Kick k;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    bool got = steps[i].op == Send ? k.Send() : steps[i].op == Take ? k.Take() : k.Pending();
    EXPECT_EQ(got, steps[i].want);
  }
}

TEST(Signal, ClosesOnceAndReleasesWaiters) {
  Signal s;
  EXPECT_FALSE(s.IsClosed());
  EXPECT_FALSE(s.WaitFor(Duration::zero()));
  bool woke = false;
  std::thread waiter([&] { woke = s.WaitFor(hours(24)); });
  EXPECT_TRUE(s.Close());
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(s.Close()) << "the second close reports it was closed already";
  EXPECT_TRUE(s.IsClosed());
  EXPECT_TRUE(s.WaitFor(hours(24)));
}

TEST(Waker, ASharedWakerWakesOnQuitOrKick) {
  // A loop waiting for "quit or check now" on one waker: either wakes it,
  // and the other stays as it was.
  for (bool byKick : {true, false}) {
    SCOPED_TRACE(byKick ? "kick" : "quit");
    auto waker = std::make_shared<Waker>();
    Signal quit(waker);
    Kick checkNow(waker);
    bool woke = false;
    std::thread loop([&] {
      woke = waker->WaitFor(hours(24), [&] { return quit.IsClosed() || checkNow.Pending(); });
    });
    if (byKick) {
      EXPECT_TRUE(checkNow.Send());
    } else {
      EXPECT_TRUE(quit.Close());
    }
    loop.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(checkNow.Pending(), byKick);
    EXPECT_EQ(quit.IsClosed(), !byKick);
  }
}

TEST(SystemClock, WaitEndsOnReadyOrDeadline) {
  const Clock& clock = SystemClock();
  Waker waker;
  // Ready at once, or a deadline already past: no wait at all.
  EXPECT_TRUE(clock.WaitUntil(waker, Instant::max(), [] { return true; }));
  EXPECT_FALSE(clock.WaitUntil(waker, clock.Steady(), [] { return false; }));
  EXPECT_FALSE(clock.WaitFor(waker, -hours(1), [] { return false; }));
  // "Never" ends only when woken.
  Kick kick;
  bool woke = false;
  std::thread waiter([&] { woke = clock.WaitUntil(waker, Instant::max(), [&] { return kick.Pending(); }); });
  kick.Send();
  // This kick was built without the waker, so the sleeper needs its own Notify, sent after Send so
  // that the predicate already holds when it is checked again.
  waker.Notify();
  waiter.join();
  EXPECT_TRUE(woke);
  // Deadlines saturate instead of overflowing.
  EXPECT_EQ(clock.After(Duration::max()), Instant::max());
  // Two clock readings around the call show that a negative delay is clamped to now instead of
  // landing an hour back.
  Instant before = clock.Steady();
  Instant atOnce = clock.After(-hours(1));
  EXPECT_GE(atOnce, before);
  EXPECT_LE(atOnce, clock.Steady());
}

}  // namespace
}  // namespace tov
