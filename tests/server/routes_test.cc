// The API routes on a real application object behind the real server.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "fsutil/fsutil.h"
#include "mods/paks.h"
#include "server/internal.h"
#include "server/raw_http.h"
#include "server/served_app.h"
#include "server/server.h"
#include "support/app_test_peer.h"
#include "support/test_app.h"

namespace tov::server {
namespace {

class Routes : public testing::ServedApp {};

std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(Routes, PingAndBaseAddress) {
  // The process id comes from the platform, in the answer and the record.
  ASSERT_NE(t.fake.processId, static_cast<int>(::getpid()));
  auto a = get("/api/ping");
  EXPECT_EQ(a.status, 200);
  // The version the application was built with (the test app's default).
  EXPECT_EQ(a.body, fmt::format("{{\"app\":\"TovLoader\",\"pid\":{},\"version\":\"0.0.0-dev\"}}\n",
                                t.fake.processId));
  EXPECT_EQ(*fsutil::ReadFile(InstancePath(t.dataDir)), fmt::format("{{\"port\":{},\"pid\":{}}}", port, t.fake.processId));
  EXPECT_EQ(t->OpenURL(), fmt::format("http://127.0.0.1:{}/?t={}", port, t->Token()));
}

// The browser's page address holds a one-use code, never the token: the
// code is exchanged for the token's cookie once, and only within a minute.
TEST_F(Routes, BrowserCodeOpensThePageOnceWithinAMinute) {
  const std::string cookie = "tovloader_token=" + t->Token() + "; Path=/; HttpOnly; SameSite=Strict";
  auto target = [&](const std::string& url) {
    const std::string prefix = fmt::format("http://127.0.0.1:{}/?c=", port);
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    EXPECT_EQ(url.find(t->Token()), std::string::npos) << url;
    return url.substr(url.find("/?c="));
  };
  struct Case {
    std::string name;
    Duration age;
    int uses;  // the code is used this many times; only the first may open
    bool opens;
  };
  const std::vector<Case> cases = {
      {"fresh", Duration(0), 1, true},
      {"used twice", Duration(0), 2, true},
      {"59 s old", std::chrono::seconds(59), 1, true},
      {"a minute old", std::chrono::seconds(60), 1, false},
      {"an hour old", std::chrono::hours(1), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = target(t->BrowserURL());
    t.Advance(c.age);
    for (int i = 0; i < c.uses; i++) {
      auto a = testing::Request(port, "GET", path);
      EXPECT_EQ(a.status, 302);
      EXPECT_EQ(a.Header("location"), "/");
      EXPECT_EQ(a.Header("set-cookie"), c.opens && i == 0 ? cookie : "") << "use " << i + 1;
    }
  }
  // Codes are made up of new random text each time; a made-up one opens nothing.
  EXPECT_NE(t->BrowserURL(), t->BrowserURL());
  EXPECT_EQ(testing::Request(port, "GET", "/?c=" + std::string(32, '0')).Header("set-cookie"), "");
}

// A browser says where a request came from. The loader's own page (and the
// window's web view showing it) is same-origin, an address typed by hand is
// "none", and clients that are no browser send nothing; a page of another
// site or another origin on 127.0.0.1 is refused even with the cookie, so
// it cannot make a phone key through a picture.
TEST_F(Routes, RequestsFromAnotherSiteOrOriginAreRefused) {
  const std::map<std::string, std::string> cookie{{"Cookie", "tovloader_token=" + t->Token()}};
  struct Route {
    std::string method, path;
    int okStatus;
  };
  const std::vector<Route> routes = {
      {"GET", "/api/alert/qr.png", 200},
      {"POST", "/api/settings/reset-dontask", 200},
      {"GET", "/api/status", 200},
      {"GET", "/img?u=https%3A%2F%2Fevil.example%2Fa.png", 404},  // passed the guard, refused as a picture
  };
  const std::vector<std::pair<std::string, bool>> sites = {
      {"", true},  {"same-origin", true}, {"none", true},
      {"same-site", false}, {"cross-site", false}, {"bogus", false},
  };
  for (const auto& r : routes) {
    for (const auto& [site, passes] : sites) {
      SCOPED_TRACE(r.method + " " + r.path + " Sec-Fetch-Site: " + site);
      auto h = cookie;
      if (!site.empty()) h["Sec-Fetch-Site"] = site;
      auto a = testing::Request(port, r.method, r.path, h, r.method == "POST" ? "{}" : "");
      EXPECT_EQ(a.status, passes ? r.okStatus : 403);
      if (!passes) {
        EXPECT_EQ(a.body, "cross-origin request refused\n");
      } else if (r.path == "/api/alert/qr.png") {
        EXPECT_EQ(a.Header("content-type"), "image/png");
      }
    }
  }
}

TEST_F(Routes, StatusKeysInOrderForAFreshLoader) {
  auto a = get("/api/status");
  ASSERT_EQ(a.status, 200);
  Json s = json(a);
  EXPECT_EQ(keys(s), (std::vector<std::string>{"version", "game", "gameFound", "gameRunning", "gameinfoOk", "gameinfo",
                                               "modsOn", "noModsRun", "dmm", "dmmLeftover", "unknownPaks",
                                               "unknownDetails", "pendingApply", "appliedOnce", "settings",
                                               "queueLogMissing", "condebug", "runKey", "mods", "catalog", "repos",
                                               "lastCheck", "dataDir", "log"}));
  EXPECT_EQ(s["game"].dump(), R"({"dir":"","buildId":"","clientVersion":""})");
  EXPECT_EQ(s["gameinfo"].dump(), R"({"addons":false,"missingWrite":null})");
  EXPECT_EQ(s["unknownPaks"], Json::array());
  EXPECT_EQ(s["mods"], Json::array());
  EXPECT_EQ(s["repos"][0]["id"], "tovrik");
  EXPECT_EQ(keys(s["repos"][0]), (std::vector<std::string>{"id", "name", "url", "builtin", "enabled", "status",
                                                           "fetched", "modCount", "hasKey", "homepage", "mods"}));
  EXPECT_EQ(s["lastCheck"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(s["dataDir"], t.dataDir);
  EXPECT_EQ(get("/api/status").body, a.body) << "two polls in a row agree when nothing changed";
}

TEST_F(Routes, SettingsAndQuestions) {
  auto a = post("/api/settings", R"({"autoUpdate": true})");
  EXPECT_EQ(a.status, 200) << a.body;
  auto st = t->StateCopy().Settings;
  EXPECT_TRUE(st.AutoUpdate);
  EXPECT_FALSE(st.StartWithWindows) << "missing keys read as false";
  EXPECT_FALSE(st.KeepGameinfo);
  EXPECT_EQ(post("/api/settings", "").status, 400) << "a direct route needs a body";
  EXPECT_EQ(post("/api/settings", R"({"autoUpdate": "yes"})").status, 400);

  EXPECT_EQ(post("/api/settings/dontask", R"({"id":"apply","enabled":true})").status, 200);
  EXPECT_TRUE(t->StateCopy().Settings.DontAsk.at("apply"));
  EXPECT_EQ(json(get("/api/status"))["settings"]["dontAsk"]["apply"], true);
  EXPECT_EQ(post("/api/settings/reset-dontask").status, 200);
  EXPECT_TRUE(t->StateCopy().Settings.DontAsk.empty());
}

TEST_F(Routes, CancelEventsAndProgress) {
  EXPECT_EQ(post("/api/cancel").body, "{\"ok\":true,\"stopped\":false}\n");
  t->toastEvent("ok", "done <now>");
  auto a = get("/api/events");
  EXPECT_EQ(json(a).size(), 1u);
  EXPECT_NE(a.body.find("\\u003cnow\\u003e"), std::string::npos);
  EXPECT_EQ(get("/api/events").body, "[]\n");
  EXPECT_EQ(get("/api/progress").status, 200);
}

// The idle page's look takes the events and brings the status with them,
// the same document the status route gives.
TEST_F(Routes, LookTakesEventsWithTheStatus) {
  t->toastEvent("ok", "done <now>");
  auto a = get("/api/look");
  ASSERT_EQ(a.status, 200);
  Json j = json(a);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"events", "status", "tag"}));
  ASSERT_EQ(j["events"].size(), 1u);
  EXPECT_EQ(j["events"][0]["text"], "done <now>");
  EXPECT_NE(a.body.find("\\u003cnow\\u003e"), std::string::npos) << "escaped as everywhere";
  EXPECT_EQ(j["status"], json(get("/api/status")));
  EXPECT_EQ(a.body.back(), '\n');
  EXPECT_EQ(get("/api/events").body, "[]\n") << "taken";
  EXPECT_EQ(json(get("/api/look"))["events"], Json::array());
}

// A look that names the status the page shows waits while nothing changes
// and answers once there is something to show; a page that shows another
// status gets the loader's at once.
TEST_F(Routes, AWaitingLookAnswersWhenThereIsNews) {
  const Json first = json(get("/api/look"));
  const std::string tag = first["tag"];
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(json(get("/api/look"))["tag"], tag) << "the same status, the same tag";

  auto stale = json(get("/api/look?wait=" + tag + "0"));
  EXPECT_EQ(stale["tag"], tag) << "another page's tag gets the status";

  std::atomic<bool> answered{false};
  Json held;
  std::thread waiting([&] {
    held = json(get("/api/look?wait=" + tag));
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(answered) << "nothing new: the look waits";
  t->toastEvent("ok", "installed");
  waiting.join();
  ASSERT_EQ(held["events"].size(), 1u);
  EXPECT_EQ(held["events"][0]["text"], "installed");
}

TEST_F(Routes, OpenExternalOnlyWebLinks) {
  for (std::string ok : {"https://gamebanana.com/mods/1", "http://example.com/a?b=c"}) {
    auto a = post("/api/open-external", Json{{"url", ok}}.dump());
    EXPECT_EQ(a.status, 200) << ok << a.body;
  }
  for (std::string bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x", "//example.com/x",
                          "http://", "", "example.com", "tovmod://install/x", "HTTPS:/x"}) {
    auto a = post("/api/open-external", Json{{"url", bad}}.dump());
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(json(a)["error"], "only web links can be opened") << bad;
  }
  std::lock_guard lock(t.fake.mu);
  EXPECT_EQ(t.fake.openedURLs, (std::vector<std::string>{"https://gamebanana.com/mods/1", "http://example.com/a?b=c"}));
}

TEST_F(Routes, OpenFolder) {
  EXPECT_EQ(json(post("/api/open-folder", R"({"id":"addons"})"))["error"], "game folder not set");
  EXPECT_EQ(post("/api/open-folder", R"({"id":"data"})").status, 200);
  std::lock_guard lock(t.fake.mu);
  EXPECT_EQ(t.fake.openedFolders, (std::vector<std::string>{t.dataDir}));
}

TEST_F(Routes, ModsSwitch) {
  EXPECT_EQ(post("/api/mods/switch", R"({"enabled":false})").body, "{\"ok\":true}\n");
  EXPECT_FALSE(t->ModsOn());
  EXPECT_EQ(post("/api/mods/switch", R"({"enabled":true})").body, "{\"ok\":true}\n");
  EXPECT_TRUE(t->ModsOn());
}

TEST_F(Routes, QuitAnswersFirst) {
  EXPECT_EQ(post("/api/quit").body, "{\"ok\":true}\n");
  EXPECT_FALSE(t->Done().IsClosed()) << "quits only after the answer's delay";
  t.clock.Advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(t->Done().WaitFor(std::chrono::seconds(20)));
}

TEST(ErrorAnswer, StatusAndFlags) {
  struct Case {
    Error err;
    int status;
    bool gameRunning, stopped;
  } cases[] = {
      {Error::New("plain"), 400, false, false},
      {Wrapf(app::ErrGameRunning, "apply: {}"), 400, true, false},
      {Wrapf(app::ErrStopped, "install x: {}"), 400, false, true},
      {Wrapf(mods::ErrUnknownPaks, "apply: {}"), 409, false, false},
  };
  for (const auto& tc : cases) {
    httplib::Response res;
    httpErr(res, tc.err);
    EXPECT_EQ(res.status, tc.status) << tc.err.text();
    JsonDoc j = *ParseJSON(res.body);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"error", "gameRunning", "ok", "stopped"}));
    EXPECT_EQ(j["error"], tc.err.text());
    EXPECT_EQ(j["gameRunning"], tc.gameRunning);
    EXPECT_EQ(j["stopped"], tc.stopped);
    EXPECT_EQ(j["ok"], false);
  }
}

}  // namespace
}  // namespace tov::server

namespace tov::server {
namespace {

// A game folder with the real gameinfo.gi (not patched) and an addons
// folder holding one pak the loader did not place.
TEST_F(Routes, StatusWithAGameFolder) {
  const std::string game = t.dir / "Deadlock";
  const std::string citadel = game + "/game/citadel";
  tov::testing::WriteTestFile(citadel + "/gameinfo.gi",
                              tov::testing::ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  tov::testing::WriteTestFile(citadel + "/steam.inf",
                              tov::testing::ReadFixture("gameinfo/steam_2026-03-22_build6405.inf"));
  tov::testing::WriteTestFile(citadel + "/addons/pak07_dir.vpk", "not ours");
  app::AppTestPeer::EditState(*t, [&](mods::State& st) { st.GameDir = game; });
  Json s = json(get("/api/status"));
  EXPECT_EQ(s["gameFound"], true);
  EXPECT_EQ(s["game"]["dir"], game);
  EXPECT_NE(s["game"]["clientVersion"], "");
  EXPECT_EQ(s["gameinfoOk"], false) << "mods on and the search path missing";
  // Joined with the system's separator; compared as paths.
  EXPECT_EQ(std::filesystem::path(s["addonsDir"].get<std::string>()), std::filesystem::path(citadel + "/addons"));
  EXPECT_EQ(s["unknownPaks"], Json::array({"pak07_dir.vpk"}));
  EXPECT_EQ(s["unknownDetails"][0]["name"], "pak07_dir.vpk");
  EXPECT_EQ(keys(s)[5], "gameinfo");

  // Mods off with the patch out is as it should be.
  app::AppTestPeer::EditState(*t, [](mods::State& st) { st.ModsOff = true; });
  s = json(get("/api/status"));
  EXPECT_EQ(s["gameinfoOk"], true);
  EXPECT_EQ(s["modsOn"], false);

  // A folder that no longer holds the game shows only the stored folder.
  std::filesystem::remove(citadel + "/gameinfo.gi");
  s = json(get("/api/status"));
  EXPECT_EQ(s["gameFound"], false);
  EXPECT_EQ(s["game"].dump(), "{\"dir\":" + Json(game).dump() + ",\"buildId\":\"\",\"clientVersion\":\"\"}");
  EXPECT_EQ(s["unknownPaks"], Json::array());
}

}  // namespace
}  // namespace tov::server
