// tovmod: links through the real binary: a loader started with --url acts
// on its link, and a second start with --url hands its link to the running
// loader and ends; the page then gets the link's events.
#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "server/internal.h"
#include "support/files.h"
#include "support/process.h"

namespace tov::server {
namespace {

using tov::testing::IsolatedEnv;
using tov::testing::LoaderBinary;
using tov::testing::Process;
using tov::testing::ReadTestFile;
using tov::testing::RunProgram;
using tov::testing::TempDir;

std::string baseOf(const std::string& data) {
  auto j = ParseJSON(ReadTestFile(data + "/instance.json"));
  const int port = j && j->is_object() ? j->value("port", 0) : 0;
  return port > 0 ? "http://127.0.0.1:" + std::to_string(port) : "";
}

// Collects the page's events until one holds want.
std::string eventsUntil(const std::string& data, const std::string& want) {
  std::string seen;
  tov::testing::WaitUntil(20, [&] {
    auto ans = localCall("GET", baseOf(data) + "/api/events", ReadTestFile(data + "/token"));
    if (ans && ans->status == 200) {
      if (auto j = ParseJSON(ans->body); j && j->is_array()) {
        for (const auto& e : *j) seen += e.dump() + "\n";
      }
    }
    return seen.find(want) != std::string::npos;
  });
  return seen;
}

TEST(LinkHandover, FirstAndSecondStartsActOnTheirLinks) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";

  Process first(LoaderBinary(), {"--background", "--url", "tovmod://gb/sound/12"}, env);
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] { return !baseOf(data).empty(); })) << first.Stderr();
  std::string seen = eventsUntil(data, R"("gbId":12)");
  EXPECT_NE(seen.find(R"({"gbId":12,"kind":"open","level":"","model":"Sound")"), std::string::npos) << seen;

  auto second = RunProgram(LoaderBinary(), {"--url", "tovmod://gamebanana/mods/4242"}, env, 20);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  seen = eventsUntil(data, R"("gbId":4242)");
  EXPECT_NE(seen.find(R"({"gbId":4242,"kind":"open","level":"","model":"Mod")"), std::string::npos) << seen;

  auto hostile = RunProgram(LoaderBinary(), {"--url", "javascript:alert(1)"}, env, 20);
  EXPECT_EQ(hostile.exitCode, 0) << hostile.err;
  seen = eventsUntil(data, "Unknown link");
  EXPECT_NE(seen.find(R"(Unknown link: not a tovmod:// link: \"javascript:alert(1)\")"), std::string::npos)
      << seen;

  const std::string log = ReadTestFile(data + "/loader.log");
  size_t starts = 0;
  for (size_t at = log.find("starting"); at != std::string::npos; at = log.find("starting", at + 1)) starts++;
  EXPECT_EQ(starts, 1u) << log;

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20), 0);
}

// A link too long to read is answered the same way whatever its length,
// also when it is far past what fits a request body.
TEST(LinkHandover, TooLongLinksAreAnsweredNotDropped) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  Process first(LoaderBinary(), {"--background"}, env);
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] { return !baseOf(data).empty(); })) << first.Stderr();

#ifdef _WIN32
  // A Windows command line holds at most 32767 characters.
  const std::vector<size_t> sizes = {617, 30u << 10};
#else
  const std::vector<size_t> sizes = {617, 70u << 10, 120u << 10};
#endif
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string id = "x" + std::to_string(size);
    const std::string link = "tovmod://install/" + id + std::string(size - 17 - id.size(), 'a');
    ASSERT_EQ(link.size(), size);
    auto second = RunProgram(LoaderBinary(), {"--url", link}, env, 20);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    const std::string seen = eventsUntil(data, "Unknown link: link too long");
    EXPECT_NE(seen.find(R"("text":"Unknown link: link too long")"), std::string::npos) << seen;
    EXPECT_NE(ReadTestFile(data + "/loader.log").find("tovmod link: \"tovmod://install/" + id), std::string::npos);
  }
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20), 0);
}

}  // namespace
}  // namespace tov::server
