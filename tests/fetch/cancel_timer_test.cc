#include <gtest/gtest.h>

#include "fetch/fetch.h"

namespace tov::fetch {
namespace {

using std::chrono::hours;

TEST(CancelTimer, TellsItsOwnDeadlineFromTheParentsCancel) {
  struct Case {
    const char* name;
    Duration d;
    bool cancelParent;
    bool wantCancelled, wantFired;
  };
  const Case cases[] = {
      {"deadline passes", Duration::zero(), false, true, true},
      {"parent cancelled first", hours(1), true, true, false},
      {"neither", hours(1), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancel] = Context::WithCancel(Context::Background());
    Ctx ctx;
    {
      CancelTimer t(parent, c.d);
      ctx = t.ctx();
      if (c.cancelParent) cancel();
      // The requests look at their timers as they go; a look after the
      // moment ends the context.
      EXPECT_EQ(CancelTimer::Poll(ctx), c.wantCancelled);
      t.Reset();  // pushes an unfired deadline on; never revives a fired one
      EXPECT_EQ(ctx->Cancelled(), c.wantCancelled);
      EXPECT_EQ(t.Fired(), c.wantFired);

      const Error request = Wrapf(ErrCanceled, "get https://example.com/x: {}");
      Error got = DeadlineError(t, request);
      if (c.wantFired) {
        EXPECT_EQ(got.text(), "get https://example.com/x: context deadline exceeded");
        EXPECT_TRUE(got.Is(ErrCanceled)) << "the cause stays testable";
        EXPECT_EQ(DeadlineError(t, Error::New("boom")).text(), "context deadline exceeded");
      } else {
        EXPECT_EQ(got.text(), request.text());
      }
      EXPECT_FALSE(DeadlineError(t, Error())) << "success stays success";
    }
    // The timer is gone; its context stays as it was.
    EXPECT_EQ(ctx->Cancelled(), c.wantCancelled);
  }
}

}  // namespace
}  // namespace tov::fetch
