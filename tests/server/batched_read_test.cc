#include "server/batched_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/process.h"

namespace tov::server {
namespace {

using testing::WaitUntil;

// A read that blocks each run until the test opens it, numbering the runs.
struct GatedRead {
  std::mutex mu;
  std::condition_variable cv;
  int opened = 0;  // runs allowed to finish
  int started = 0;

  int Run() {
    std::unique_lock lock(mu);
    const int n = ++started;
    cv.wait(lock, [&] { return opened >= n; });
    return n;
  }
  void Open(int n) {
    std::lock_guard lock(mu);
    opened = n;
    cv.notify_all();
  }
  int Started() {
    std::lock_guard lock(mu);
    return started;
  }
};

TEST(BatchedRead, CallersDuringARunShareTheNextOneAndNeverGetAnOlderResult) {
  GatedRead gate;
  BatchedRead<int> read([&] { return gate.Run(); });

  auto first = std::async(std::launch::async, [&] { return read.Get(); });
  ASSERT_TRUE(WaitUntil(10, [&] { return gate.Started() == 1; }));

  // Five callers arrive while run 1 is going: run 1 may predate what they
  // expect to see, so they all wait for run 2 and share it.
  std::vector<std::future<int>> late;
  for (int i = 0; i < 5; i++) late.push_back(std::async(std::launch::async, [&] { return read.Get(); }));
  ASSERT_TRUE(WaitUntil(10, [&] { return read.Waiting() == 5; }));

  gate.Open(1);
  EXPECT_EQ(first.get(), 1);
  ASSERT_TRUE(WaitUntil(10, [&] { return gate.Started() == 2; }));
  gate.Open(2);
  for (auto& f : late) EXPECT_EQ(f.get(), 2);
  EXPECT_EQ(gate.Started(), 2);

  // A caller arriving when nothing runs starts a run of its own.
  gate.Open(3);
  EXPECT_EQ(read.Get(), 3);
}

TEST(BatchedRead, ManyCallersEachGetARunThatStartedAfterThem) {
  // Each run returns its own number, taken as it starts, and then gives the
  // processor away a while, so that callers arrive during runs.
  std::atomic<int> runs = 0;
  BatchedRead<int> read([&] {
    const int n = ++runs;
    for (int k = 0; k < 100; k++) std::this_thread::yield();
    return n;
  });
  std::vector<std::thread> threads;
  std::atomic<int> stale = 0, backwards = 0;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      int last = 0;
      for (int i = 0; i < 200; i++) {
        // Every run numbered up to here began before this call.
        const int begun = runs;
        const int got = read.Get();
        if (got <= begun) stale++;
        if (got <= last) backwards++;
        last = got;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(stale, 0) << "a caller got a run that began before it asked";
  EXPECT_EQ(backwards, 0) << "a caller's results went backwards";
  EXPECT_LE(runs, 1600) << "never more than one run per call";
}

}  // namespace
}  // namespace tov::server
