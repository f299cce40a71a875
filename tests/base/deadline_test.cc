#include "base/deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace tov {
namespace {

using namespace std::chrono_literals;

// Let go in time, the action never runs and letting go does not wait for the
// time to be up (else this test would wait an hour); otherwise the action
// runs once the time is up.
TEST(Deadline, RunsOnlyWhenNotLetGoInTime) {
  std::atomic<int> ran{0};
  {
    Deadline d;
    ASSERT_FALSE(d.Start(std::chrono::hours(1), [&] { ran++; }));
    EXPECT_TRUE(d.Start(1ms, [&] { ran++; })) << "one start only";
  }
  EXPECT_EQ(ran, 0);

  std::promise<void> done;
  Deadline d;
  ASSERT_FALSE(d.Start(1ms, [&] {
    ran++;
    done.set_value();
  }));
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tov
