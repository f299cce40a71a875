// The single-instance hand-off against real servers on loopback: the
// loader, another program on its port, a stale record.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fsutil/file_lock.h"
#include "fsutil/fsutil.h"
#include "server/internal.h"
#include "server/server.h"
#include "support/files.h"

namespace tov::server {
namespace {

// A port number nothing listens on (bound, then released).
int closedPort() {
  auto l = ListenTCP("127.0.0.1", 0);
  int p = l->port;
  CloseListener(*l);
  return p;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path();
    token = LoadToken(dir);
    auto api = std::make_shared<Mux>();
    api->Handle("GET /api/ping", [this](Call& c) {
      writeJSON(c.res, Json{{"app", "TovLoader"}, {"pid", 4321}, {"quitting", quitting.load()}, {"version", "0.11.0"}});
    });
    api->Handle("POST /api/url", jsonOp([this](Call&, const body& b) {
                  std::lock_guard lock(mu);
                  calls.push_back("url " + b.URL);
                  return Error();
                }));
    api->Handle("POST /api/show", jsonOp([this](Call&, const body&) {
                  std::lock_guard lock(mu);
                  calls.push_back("show");
                  return Error();
                }));
    loaderRoutes = siteRoutes(Site{token, api, nullptr});
  }
  void TearDown() override {
    Stop();
    for (auto& f : foreign) f->Shutdown(std::chrono::seconds(1));
    std::filesystem::remove_all(dir);
  }
  // A program that is not the loader answering on a port of its own.
  int startForeign() {
    auto l = ListenTCP("127.0.0.1", 0);
    int port = l->port;
    foreign.push_back(Instance::Serve(*l, [](Call& c) { writeJSON(c.res, Json{{"pid", 99}}); }));
    return port;
  }

  tov::testing::TempDir tmp;
  std::string dir, token;
  Options opts;  // where the tests serve and look
  Handler loaderRoutes;
  std::vector<std::shared_ptr<Instance>> foreign;
  std::mutex mu;
  std::vector<std::string> calls;
  std::atomic<bool> quitting{false};
};

TEST_F(SingleInstance, NothingRunning) {
  opts.preferredPort = closedPort();
  EXPECT_EQ(FindRunning(dir, token, opts).baseURL, "");
  ASSERT_FALSE(WriteInstance(dir, closedPort(), 1));
  Running r = FindRunning(dir, token, opts);
  EXPECT_EQ(r.baseURL, "");
  EXPECT_EQ(r.pid, 0);
  ASSERT_FALSE(fsutil::WriteFileAtomic(InstancePath(dir), "{not json"));
  EXPECT_EQ(FindRunning(dir, token, opts).baseURL, "");
}

TEST_F(SingleInstance, FoundThroughTheRecordWhilePreferredPortIsTakenByAnother) {
  const int taken = startForeign();
  opts.preferredPort = taken;
  ASSERT_FALSE(startServing(loaderRoutes, dir, 4321, nullptr, opts.preferredPort));
  const int port = ReadInstancePort(dir);
  ASSERT_NE(port, taken);
  Running r = FindRunning(dir, token, opts);
  EXPECT_EQ(r.baseURL, fmt::format("http://127.0.0.1:{}", port));
  EXPECT_EQ(r.pid, 4321);

  ForwardURL(r.baseURL, token, "tovmod://install/x?y=<1>");
  ShowRunning(r.baseURL, token);
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, (std::vector<std::string>{"url tovmod://install/x?y=<1>", "show"}));
}

TEST_F(SingleInstance, ForeignRecordOrStaleRecordFallsBackToPreferredPort) {
  opts.preferredPort = 0;
  ASSERT_FALSE(startServing(loaderRoutes, dir, 4321, nullptr, opts.preferredPort));
  const int loader = ReadInstancePort(dir);
  opts.preferredPort = loader;

  // The record names a program without the loader's header.
  ASSERT_FALSE(WriteInstance(dir, startForeign(), 1));
  EXPECT_EQ(FindRunning(dir, token, opts).baseURL, fmt::format("http://127.0.0.1:{}", loader));

  // The record is stale: one refused connection, then the preferred port.
  ASSERT_FALSE(WriteInstance(dir, closedPort(), 1));
  EXPECT_EQ(FindRunning(dir, token, opts).baseURL, fmt::format("http://127.0.0.1:{}", loader));
}

TEST_F(SingleInstance, ImpostorNeverGetsTheToken) {
  // The loader runs on a port of its own; a program on the other ports
  // answers like the loader would, passes any challenge on to the real
  // loader and hands its proof back, and keeps whatever it is sent.
  opts.preferredPort = 0;
  ASSERT_FALSE(startServing(loaderRoutes, dir, 4321, nullptr, opts.preferredPort));
  const int loader = ReadInstancePort(dir);
  auto seen = std::make_shared<std::string>();
  auto l = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  const int impostor = l->port;
  foreign.push_back(Instance::Serve(*l, [this, seen, loader](Call& c) {
    {
      std::lock_guard lock(mu);
      for (const auto& [k, v] : c.req.headers) *seen += k + ": " + v + "\n";
    }
    httplib::Client real("127.0.0.1", loader);
    httplib::Headers h{{"X-Tov-Challenge", c.req.get_header_value("X-Tov-Challenge")}};
    if (auto r = real.Get("/api/ping", h)) c.res.set_header("X-Tov-Proof", r->get_header_value("X-Tov-Proof"));
    c.res.set_header("X-Tov-Loader", "1");
    writeJSON(c.res, Json{{"pid", 99}});
  }));
  // Both the record and the preferred port lead to it.
  opts.preferredPort = impostor;
  ASSERT_FALSE(WriteInstance(dir, impostor, 99));

  EXPECT_EQ(FindRunning(dir, token, opts).baseURL, "") << "an impostor is not a loader to hand over to";
  std::lock_guard lock(mu);
  EXPECT_NE(*seen, "") << "it was asked";
  EXPECT_EQ(seen->find(token), std::string::npos) << *seen;
}

TEST_F(SingleInstance, ReplacedTokenIsNotAccepted) {
  opts.preferredPort = 0;
  ASSERT_FALSE(startServing(loaderRoutes, dir, 4321, nullptr, opts.preferredPort));
  // Another token of the same length (the first character changed).
  const std::string other = (token[0] == '0' ? "1" : "0") + token.substr(1);
  auto ans = localCall("GET", fmt::format("http://127.0.0.1:{}/api/ping", ReadInstancePort(dir)), other);
  ASSERT_TRUE(ans);
  EXPECT_EQ(ans->status, 401);
  EXPECT_EQ(ans->loaderHeader, "1");
  EXPECT_EQ(FindRunning(dir, other, opts).baseURL, "") << "a 401 is not a loader to hand over to";
}

// The data folder's lock decides which start is the loader; looking for a
// running loader only decides where the others hand over.
class Claims : public SingleInstance {
 protected:
  void SetUp() override {
    SingleInstance::SetUp();
    opts.preferredPort = closedPort();
    claimOpts.server = opts;
    claimOpts.wait = std::chrono::milliseconds(600);
    claimOpts.poll = std::chrono::milliseconds(20);
  }
  // The lock as another start holds it.
  std::unique_ptr<fsutil::FileLock> holdLock() {
    auto l = fsutil::FileLock::TryLock(LockPath(dir));
    EXPECT_TRUE(l && *l);
    return l && *l ? std::move(*l) : nullptr;
  }
  ClaimOptions claimOpts;
};

TEST_F(Claims, OneHolderAtATime) {
  auto first = ClaimInstance(dir, false, claimOpts);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_NE(first->lock, nullptr);
  EXPECT_EQ(first->token, token);
  // A holder that never serves: a clear error, not a second loader.
  auto second = ClaimInstance(dir, false, claimOpts);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text().find("did not answer within"), std::string::npos) << second.error().text();
  first->lock.reset();
  auto third = ClaimInstance(dir, false, claimOpts);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_NE(third->lock, nullptr);
}

TEST_F(Claims, OnlyTheHolderMakesTheToken) {
  std::filesystem::remove(dir + "/token");
  {
    auto held = holdLock();
    EXPECT_FALSE(ClaimInstance(dir, false, claimOpts));
    EXPECT_FALSE(std::filesystem::exists(dir + "/token")) << "a waiting start made a token of its own";
  }
  auto mine = ClaimInstance(dir, false, claimOpts);
  ASSERT_TRUE(mine) << mine.error().text();
  EXPECT_EQ(mine->token, tov::testing::ReadTestFile(dir + "/token"));
}

TEST_F(Claims, WaitsForTheHolderToServeThenHandsOver) {
  auto held = holdLock();
  claimOpts.wait = std::chrono::seconds(10);
  std::thread serve([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(startServing(loaderRoutes, dir, 4321, nullptr, 0));
  });
  auto c = ClaimInstance(dir, false, claimOpts);
  serve.join();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->lock, nullptr);
  EXPECT_EQ(c->running.pid, 4321);
  EXPECT_EQ(c->running.baseURL, fmt::format("http://127.0.0.1:{}", ReadInstancePort(dir)));
}

TEST_F(Claims, MeetsAQuittingLoaderWaitsForItToEndAndTakesOver) {
  quitting = true;
  ASSERT_FALSE(startServing(loaderRoutes, dir, 4321, nullptr, 0));
  {
    // It does not end: the start gives up and says why.
    auto held = holdLock();
    auto c = ClaimInstance(dir, false, claimOpts);
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().text().find("quitting"), std::string::npos) << c.error().text();
  }
  auto held = holdLock();
  claimOpts.wait = std::chrono::seconds(10);
  std::thread end([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Stop();
    held.reset();
  });
  auto c = ClaimInstance(dir, false, claimOpts);
  end.join();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_NE(c->lock, nullptr) << "became the loader instead of handing over to one on its way out";
}

}  // namespace
}  // namespace tov::server
