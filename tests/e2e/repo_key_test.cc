// The real loader with a paid repository: after the key has been added,
// changed, used and refreshed through every repository route, the key is
// nowhere in state.json, the log, standard error or any answer, and it
// never went to another origin.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakes/fake_repo.h"
#include "fakes/fake_server.h"
#include "server/internal.h"
#include "server/raw_http.h"
#include "support/files.h"
#include "support/process.h"

namespace tov {
namespace {

using server::testing::RawAnswer;
using testing::TempDir;

TEST(RepoKey, NeverLeavesTheLoaderButToItsOwnServer) {
  const std::string key = "sk-secret-5b1e07c94d";
  const std::string second = "sk-second-a8f2c6e310";
  tools::FakeServer repo, elsewhere;
  tools::RepoDocument doc(repo, "/repo.json", key);
  tools::RepoDocument moved(elsewhere, "/repo.json", "");
  const std::string body = R"({"format": 1, "name": "Paid", "mods": []})";
  doc.Set(body);
  moved.Set(body);
  repo.Redirect("/moved.json", elsewhere.Base() + "/repo.json");

  TempDir dir;
  auto env = testing::IsolatedEnv(dir);
  // The built-in catalog from a local server too (a refresh fetches it).
  env["TOVLOADER_CATALOG_URL"] = elsewhere.Base() + "/loader/catalog.json";
  const std::string data = dir / "local/TovLoader";
  testing::Process p(testing::LoaderBinary(), {"--background"}, env);
  int port = 0;
  ASSERT_TRUE(testing::WaitUntil(20, [&] {
    port = server::ReadInstancePort(data);
    return port != 0 && std::filesystem::exists(data + "/token");
  })) << p.Stderr();
  const std::string token = testing::ReadTestFile(data + "/token");

  std::vector<std::string> answers;
  auto call = [&](const std::string& path, const std::string& json) {
    RawAnswer a = server::testing::Request(port, json.empty() ? "GET" : "POST", "/api/" + path,
                                           {{"X-Tov-Token", token}}, json);
    answers.push_back(path + " " + std::to_string(a.status) + " " + a.body);
    return a;
  };
  const std::string url = repo.Base() + "/repo.json";
  EXPECT_NE(call("repos/preview", R"({"url": ")" + url + R"(", "key": "wrong"})").status, 200);
  EXPECT_EQ(call("repos/preview", R"({"url": ")" + url + R"(", "key": ")" + key + R"("})").status, 200);
  ASSERT_EQ(call("repos/add", R"({"url": ")" + url + R"(", "key": ")" + key + R"("})").status, 200) << answers.back();
  const Json status = Json::parse(call("status", "").body);
  const Json& added = status["repos"][1];
  EXPECT_EQ(added["status"], "ok");
  EXPECT_EQ(added["keyLast4"], "c94d");
  const std::string id = added["id"];
  call("repos/refresh", "{}");
  call("repos/enable", R"({"id": ")" + id + R"(", "enabled": true})");
  call("repos/key", R"({"id": ")" + id + R"(", "key": "wrong-key"})");
  EXPECT_EQ(Json::parse(call("status", "").body)["repos"][1]["status"], "key");
  call("repos/key", R"({"id": ")" + id + R"(", "key": ")" + key + R"("})");
  // A repository that moved to another origin: its key stays behind.
  call("repos/preview", R"({"url": ")" + repo.Base() + R"(/moved.json", "key": ")" + second + R"("})");
  call("repos/add", R"({"url": ")" + repo.Base() + R"(/moved.json", "key": ")" + second + R"("})");
  call("repos/refresh", "{}");
  const Json last = Json::parse(call("status", "").body);
  EXPECT_EQ(last["repos"][1]["status"], "ok");
  EXPECT_EQ(last["repos"].size(), 3u);

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20), 0);
  ASSERT_FALSE(repo.RequestsFor("/repo.json").empty());
  EXPECT_EQ(repo.RequestsFor("/repo.json").back().authorization, "Bearer " + key);
  EXPECT_EQ(repo.RequestsFor("/moved.json").back().authorization, "Bearer " + second);
  for (const auto& seen : elsewhere.Requests()) EXPECT_EQ(seen.authorization, "");

  const std::string state = testing::ReadTestFile(data + "/state.json");
  EXPECT_NE(state.find(id), std::string::npos);
  struct Place {
    std::string name, text;
  };
  std::vector<Place> places = {{"state.json", state},
                               {"loader.log", testing::ReadTestFile(data + "/loader.log")},
                               {"standard error", p.Stderr()},
                               {"standard output", p.Stdout()}};
  for (const auto& a : answers) places.push_back({"answer", a});
  for (const auto& place : places) {
    for (const std::string& k : {key, second}) {
      // The key, and any longer part of it than the four characters shown.
      EXPECT_EQ(place.text.find(k.substr(0, k.size() - 4)), std::string::npos) << place.name << ": " << place.text;
    }
  }
#ifdef _WIN32
  // Windows keeps the sealing key in the data folder, protected by DPAPI for
  // this user.
  EXPECT_TRUE(std::filesystem::exists(data + "/sealing-key"));
  EXPECT_FALSE(std::filesystem::exists(dir / "home/.config/tovloader/sealing-key"));
#else
  // The sealing key is the user's key file outside the data folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "home/.config/tovloader/sealing-key"));
  EXPECT_FALSE(std::filesystem::exists(data + "/sealing-key"));
#endif
}

}  // namespace
}  // namespace tov
