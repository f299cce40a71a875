// The real binary twice: a second start finds the running loader through
// instance.json (while the preferred port belongs to someone else), hands
// over and ends without touching the state; a stale record only costs one
// refused connection.
#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.h"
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

TEST(SecondStart, HandsOverThroughTheRecordWhilePreferredPortIsTaken) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  // Another program holds the preferred port (or something already did).
  auto squatter = ListenTCP("127.0.0.1", defaultPort);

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
