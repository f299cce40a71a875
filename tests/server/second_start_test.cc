// The real binary twice: a second start finds the running loader through
// instance.json (while the preferred port belongs to someone else), hands
// over and ends without touching the state; a stale record only costs one
// refused connection.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "server/http.h"
#include "server/internal.h"
#include "server/listener.h"
#include "server/server.h"
#include "support/process.h"
#include "support/files.h"

namespace tov::server {
namespace {

using tov::testing::IsolatedEnv;
using tov::testing::LoaderBinary;
using tov::testing::Process;
using tov::testing::ReadTestFile;
using tov::testing::RunProgram;
using tov::testing::TempDir;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

int recorded(const std::string& data, const char* key) {
  auto j = ParseJSON(ReadTestFile(data + "/instance.json"));
  return j && j->is_object() ? j->value(key, 0) : 0;
}
int recordedPort(const std::string& data) { return recorded(data, "port"); }

// The preferred port, held by the test. Loaders of tests running alongside
// (of this suite, or of another on the machine) take it while they run: it
// is taken once they let it go.
std::optional<Listener> holdPreferredPort() {
  std::optional<Listener> held;
  tov::testing::WaitUntil(30, [&] {
    if (auto l = ListenTCP("127.0.0.1", defaultPort)) held = std::move(*l);
    return held.has_value();
  });
  return held;
}

TEST(SecondStart, HandsOverThroughTheRecordWhilePreferredPortIsTaken) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  // Another program holds the preferred port.
  auto squatter = holdPreferredPort();

  Process first(LoaderBinary(), {"--background"}, env);
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] { return recordedPort(data) > 0; })) << first.Stderr();
  EXPECT_NE(recordedPort(data), defaultPort);
  const std::string stateBefore = ReadTestFile(data + "/state.json");

  auto show = RunProgram(LoaderBinary(), {}, env, 20);
  EXPECT_EQ(show.exitCode, 0) << show.err;
  auto link = RunProgram(LoaderBinary(), {"--url", "tovmod://install/x"}, env, 20);
  EXPECT_EQ(link.exitCode, 0) << link.err;
  auto quiet = RunProgram(LoaderBinary(), {"--background"}, env, 20);
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;

  const std::string log = ReadTestFile(data + "/loader.log");
  EXPECT_EQ(count(log, "starting"), 1u) << "only the first start became a loader:\n" << log;
  EXPECT_EQ(ReadTestFile(data + "/state.json"), stateBefore);

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20), 0);
  EXPECT_FALSE(std::filesystem::exists(data + "/instance.json")) << "deleted at orderly exit";
  if (squatter) CloseListener(*squatter);
}

// Moving a live log aside would leave the running loader writing into
// loader.log.1: only a start that becomes the loader may do it.
TEST(SecondStart, LeavesTheRunningLoadersLogInPlace) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  Process first(LoaderBinary(), {"--background"}, env);
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] { return recordedPort(data) > 0; })) << first.Stderr();
  {
    std::ofstream log(data + "/loader.log", std::ios::app | std::ios::binary);
    log << std::string(1024 * 1024 + 1, 'x');
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--background"},
                                               std::vector<std::string>{},
                                               std::vector<std::string>{"--url", "tovmod://install/x"}}) {
    auto second = RunProgram(LoaderBinary(), args, env, 20);
    EXPECT_EQ(second.exitCode, 0) << second.err;
  }
  EXPECT_FALSE(std::filesystem::exists(data + "/loader.log.1"));

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20), 0);
  EXPECT_TRUE(ReadTestFile(data + "/loader.log").ends_with(" stopped\n")) << "the running loader's log";
}

// The page's events of the loader serving data until each of want has been
// seen (or 20 s passed).
std::string eventsUntil(const std::string& data, const std::vector<std::string>& want) {
  std::string seen;
  tov::testing::WaitUntil(20, [&] {
    const std::string base = fmt::format("http://127.0.0.1:{}", recordedPort(data));
    auto ans = localCall("GET", base + "/api/events", ReadTestFile(data + "/token"));
    if (ans && ans->status == 200) {
      if (auto j = ParseJSON(ans->body); j && j->is_array()) {
        for (const auto& e : *j) seen += e.dump() + "\n";
      }
    }
    for (const std::string& w : want) {
      if (seen.find(w) == std::string::npos) return false;
    }
    return true;
  });
  return seen;
}

// Starts that meet at one data folder (the start at sign-in and a click, a
// double click, links clicked quickly) make one loader, also at a folder
// that has no token yet: the others hand over to it and end with 0, and
// every link is acted on once.
TEST(SecondStart, StartsAtTheSameMomentMakeOneLoader) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool links;
  };
  const Case cases[] = {{"no options", {}, false}, {"--background", {"--background"}, false}, {"--url", {"--url"}, true}};
  constexpr int kRounds = 2;
  constexpr int kStarts = 3;
  for (const Case& c : cases) {
    TempDir dir;
    auto env = IsolatedEnv(dir);
    const std::string data = dir / "local/TovLoader";
    for (int round = 0; round < kRounds; round++) {
      SCOPED_TRACE(fmt::format("{}, round {}", c.name, round + 1));
      std::vector<std::unique_ptr<Process>> starts;
      std::vector<std::string> linkEvents;
      for (int i = 0; i < kStarts; i++) {
        std::vector<std::string> args = c.args;
        if (c.links) {
          const int id = 100 * (round + 1) + i;
          args.push_back(fmt::format("tovmod://gb/sound/{}", id));
          linkEvents.push_back(fmt::format("\"gbId\":{},", id));
        }
        starts.push_back(std::make_unique<Process>(LoaderBinary(), args, env));
      }
      int loaderPID = 0;
      ASSERT_TRUE(tov::testing::WaitUntil(20, [&] { return (loaderPID = recorded(data, "pid")) > 0; }));
      Process* loader = nullptr;
      for (auto& p : starts) {
        if (p->pid() == loaderPID) {
          loader = p.get();
        } else {
          EXPECT_EQ(p->Wait(20), 0) << "handed over and ended: " << p->Stderr();
        }
      }
      ASSERT_NE(loader, nullptr) << "instance.json names one of the starts";
      EXPECT_FALSE(loader->Ended()) << loader->Stderr();

      if (c.links) {
        const std::string seen = eventsUntil(data, linkEvents);
        for (const std::string& e : linkEvents) EXPECT_EQ(count(seen, e), 1u) << e << " in\n" << seen;
      }
      const std::string log = ReadTestFile(data + "/loader.log");
      EXPECT_EQ(count(log, " starting ("), static_cast<size_t>(round + 1)) << log;

      loader->Signal(SIGTERM);
      EXPECT_EQ(loader->Wait(20), 0);
      EXPECT_FALSE(std::filesystem::exists(data + "/instance.json"));
    }
  }
}

TEST(SecondStart, ImpostorOnThePreferredPortGetsNoTokenAndNoHandOver) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  // A program on 47621 that answers every request like a loader would.
  auto l = holdPreferredPort();
  if (!l) GTEST_SKIP() << "port " << defaultPort << " stays in use here";
  auto seen = std::make_shared<std::string>();
  auto mu = std::make_shared<std::mutex>();
  auto impostor = Instance::Serve(*l, [seen, mu](Call& c) {
    {
      std::lock_guard lock(*mu);
      for (const auto& [k, v] : c.req.headers) *seen += k + ": " + v + "\n";
    }
    c.res.set_header("X-Tov-Loader", "1");
    c.res.status = 200;
    c.res.set_content("{\"pid\":1}", "application/json");
  });

  // The loader starts and serves (on another port) instead of handing over.
  Process p(LoaderBinary(), {"--background"}, env);
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] {
    return ReadTestFile(data + "/loader.log").find("UI at") != std::string::npos;
  })) << p.Stderr() << ReadTestFile(data + "/loader.log");
  EXPECT_NE(recordedPort(data), defaultPort);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20), 0);
  impostor->Shutdown(std::chrono::seconds(1));
  const std::string token = ReadTestFile(data + "/token");
  ASSERT_FALSE(token.empty());
  std::lock_guard lock(*mu);
  EXPECT_NE(*seen, "") << "the loader looked for a running one";
  EXPECT_EQ(seen->find(token), std::string::npos) << *seen;
}

TEST(SecondStart, StaleRecordStartsANewLoader) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  auto gone = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(gone);
  const int stalePort = gone->port;
  CloseListener(*gone);
  tov::testing::WriteTestFile(data + "/instance.json", fmt::format("{{\"port\":{},\"pid\":1}}", stalePort));

  Process p(LoaderBinary(), {"--background"}, env);
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] {
    return ReadTestFile(data + "/loader.log").find("UI at") != std::string::npos;
  })) << p.Stderr();
  EXPECT_NE(recordedPort(data), stalePort);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20), 0);
}

}  // namespace
}  // namespace tov::server
