/*
 * Exercises how contexts form a tree: each is made from a parent with WithCancel or WithValue, and
 * cancellation travels down that tree while value lookups travel up it. The tests build small
 * trees, cancel one node and then ask Cancelled, Err, WaitFor and Value what each node sees.
 * Callbacks and threads blocked in WaitFor are covered as well, including registration that comes
 * after the cancel.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

namespace tov {
namespace {

using std::chrono::hours;

TEST(Context, CancelReachesTheContextAndItsDescendantsOnly) {
  // root ─┬─ a ─┬─ b
  //       │     └─ c (carries a value)
  //       └─ d
  const char key = 0;
  struct Case {
    const char* cancel;
    const char* cancelled;  // the contexts cancelled afterwards, in name order
  };
  const Case cases[] = {
      {"root", "abcdroot"},
      {"a", "abc"},
      {"b", "b"},
      {"c", "c"},
      {"d", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancel);
    // The map iterates in name order, so the names joined below can be compared with one string:
    // cancelling a yields "a", "b" and "c", hence "abc". The tree is rebuilt for each case because
    // a cancelled context stays cancelled.
    std::map<std::string, std::pair<Ctx, std::function<void()>>> n;
    n["root"] = Context::WithCancel(Context::Background());
    n["a"] = Context::WithCancel(n["root"].first);
    n["b"] = Context::WithCancel(n["a"].first);
    Ctx withValue = Context::WithValue(n["a"].first, &key, std::make_shared<int>(1));
    // WithValue returns only a context, with no cancel function beside it, so one is made here
    // from Cancel to give the node the same shape as the others.
    n["c"] = {withValue, [withValue] { withValue->Cancel(); }};
    n["d"] = Context::WithCancel(n["root"].first);

    n[c.cancel].second();
    std::string cancelled;
    for (const auto& [name, node] : n) {
      if (node.first->Cancelled()) {
        cancelled += name;
        EXPECT_TRUE(node.first->Err().Is(ErrCanceled)) << name;
        EXPECT_TRUE(node.first->WaitFor(hours(24))) << name << ": a cancelled context never waits";
      } else {
        EXPECT_FALSE(node.first->Err()) << name;
        // A zero wait only polls: it returns false at once for a live context instead of holding
        // up the test.
        EXPECT_FALSE(node.first->WaitFor(Duration::zero())) << name;
      }
    }
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_FALSE(Context::Background()->Cancelled());
  }
}

TEST(Context, ChildrenOfACancelledContextStartCancelled) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = Context::WithCancel(parent);
  EXPECT_TRUE(child->Cancelled());
  const char key = 0;
  EXPECT_TRUE(Context::WithValue(parent, &key, nullptr)->Cancelled());
  // The parent is cancelled by now, so a live result here shows that a null parent starts a tree
  // of its own.
  EXPECT_FALSE(Context::WithCancel(nullptr).first->Cancelled()) << "no parent: only its own cancel";
}

TEST(Context, OnCancelRunsOnceWhetherAddedBeforeOrAfter) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int before = 0, after = 0;
  ctx->OnCancel([&] { ++before; });
  EXPECT_EQ(before, 0);
  cancel();
  cancel();
  // Third cancel, this time through the context and not the returned function. Both routes share
  // one state, so the callback count must still be 1.
  ctx->Cancel();
  EXPECT_EQ(before, 1);
  ctx->OnCancel([&] { ++after; });
  EXPECT_EQ(after, 1) << "added to a cancelled context, it runs at once";

  // The cancel function outlives its context without effect.
  auto [gone, cancelGone] = Context::WithCancel(Context::Background());
  gone.reset();
  cancelGone();
}

TEST(Context, ValuesComeFromTheNearestContextCarryingTheKey) {
  // All three hold 0, so only their addresses tell them apart; Value must compare the pointers,
  // not what they point to.
  const char k1 = 0, k2 = 0, missing = 0;
  auto str = [](const char* s) { return std::make_shared<const std::string>(s); };
  Ctx v1 = Context::WithValue(Context::Background(), &k1, str("outer"));
  Ctx v2 = Context::WithValue(v1, &k2, str("second"));
  Ctx v3 = Context::WithValue(v2, &k1, str("inner"));
  auto [leaf, cancelLeaf] = Context::WithCancel(v3);
  cancelLeaf();  // values stay readable after cancellation

  struct Case {
    // Lookups start here and go towards the root. From leaf the path is v3, v2, v1, so k1 gives
    // "inner"; from v2 it misses v3 below it and gives "outer".
    Ctx from;
    const void* key;
    const char* want;  // nullptr: no value
  };
  const Case cases[] = {
      {leaf, &k1, "inner"}, {leaf, &k2, "second"}, {leaf, &missing, nullptr},
      {v2, &k1, "outer"},   {v1, &k2, nullptr},    {leaf, nullptr, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto v = cases[i].from->Value(cases[i].key);
    if (cases[i].want == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      // Value hands back an untyped pointer, so the cast must name the type that was stored, here
      // the const std::string made by str.
      EXPECT_EQ(*static_cast<const std::string*>(v.get()), cases[i].want);
    }
  }
}

TEST(Context, WaitersWakeWhenAnAncestorIsCancelled) {
  auto [root, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(root);
  const char key = 0;
  Ctx grandchild = Context::WithValue(child, &key, nullptr);
  bool woke[3] = {};
  std::thread waiters[3];
  const Ctx ctxs[3] = {root, child, grandchild};
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the loop changes it while the threads run. Each thread writes
    // its own element of woke, which is read only after the joins.
    waiters[i] = std::thread([&, i] { woke[i] = ctxs[i]->WaitFor(hours(24)); });
  }
  // Some threads may not have reached WaitFor yet; the result must be true either way, since a
  // wait on an already cancelled context returns at once.
  cancel();
  for (auto& t : waiters) t.join();
  for (bool w : woke) EXPECT_TRUE(w);
}

}  // namespace
}  // namespace tov
