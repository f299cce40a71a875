// The real binary twice: a second start finds the running loader through
// instance.json (while the preferred port belongs to someone else), hands
// over and ends without touching the state; a stale record only costs one
// refused connection.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "base/json.h"
#include "server/http.h"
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

int recordedPort(const std::string& data) {
  auto j = ParseJSON(ReadTestFile(data + "/instance.json"));
  return j && j->is_object() ? j->value("port", 0) : 0;
}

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
