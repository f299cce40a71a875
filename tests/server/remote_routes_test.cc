// The remote-source routes on a real application object behind the real
// server, with the fake GameBanana and the fake project site.
#include <gtest/gtest.h>

#include "app/app.h"
#include "fakes/fake_gamebanana.h"
#include "fetch/sites.h"
#include "fetch/url.h"
#include "gamebanana/gamebanana.h"
#include "icon/icon.h"
#include "server/internal.h"
#include "server/raw_http.h"
#include "server/served_app.h"
#include "server/server.h"
#include "support/test_app.h"

namespace tov::server {
namespace {

// The fakes come first: the served App is built with their addresses.
struct RemoteFakes {
  tools::FakeSite site;
  tools::FakeGameBanana gb;
};

// The fakes are a base class, not members, because bases are built in the order listed and before
// any member. Moving RemoteFakes behind ServedApp would read the addresses of fakes that don't
// exist yet. Destruction runs the other way, so the fakes outlive the application.
class RemoteRoutes : protected RemoteFakes, public testing::ServedApp {
 protected:
  RemoteRoutes()
      : ServedApp(app::AppConfig{.sites = {site.CatalogURL(), gb.API(), "https://gamebanana.com"}}) {}
  void SetUp() override {
    // The cache is reached through a free function rather than the fixture's application, so
    // answers stored by an earlier test could otherwise be served here.
    gamebanana::gbCache().Clear();
    gb.AddItem("Mod", {{"_idRow", 7}, {"_sModelName", "Mod"}, {"_sName", "Seven"},
                       {"_aSubmitter", {{"_idRow", 1}, {"_sName", "Ann"}}}, {"_sVersion", "1.0"}});
    gb.AddFile("Mod", 7, 70, "seven.vpk", "not a vpk", 10);
    ServedApp::SetUp();
  }
  void TearDown() override {
    ServedApp::TearDown();
    ASSERT_TRUE(t.WaitTasks());
  }
};

TEST_F(RemoteRoutes, BrowseItemInfoAndErrors) {
  auto a = get("/api/browse?model=mods&page=abc&q=");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = ParseJSON(a.body);
  ASSERT_TRUE(j);
  // A page that is no number is not an error: "abc" reads as page 1.
  EXPECT_EQ((*j)["page"], 1);
  ASSERT_EQ((*j)["items"].size(), 1u);
  EXPECT_EQ((*j)["items"][0]["installed"], false);
  EXPECT_EQ((*j)["items"][0]["author"], "Ann");

  a = get("/api/browse/item?model=Mod&id=7");
  ASSERT_EQ(a.status, 200) << a.body;
  j = ParseJSON(a.body);
  EXPECT_EQ((*j)["files"][0]["_sFile"], "seven.vpk");
  // With nothing installed the key is left out altogether, not sent as null or 0.
  EXPECT_FALSE(j->contains("installedFileId"));

  a = get("/api/browse/categories?model=Mod");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(ParseJSON(a.body)->size(), 2u);

  a = post("/api/gamebanana/info", R"({"url": "https://gamebanana.com/mods/7"})");
  ASSERT_EQ(a.status, 200) << a.body;
  j = ParseJSON(a.body);
  EXPECT_EQ((*j)["name"], "Seven");
  EXPECT_EQ((*j)["author"], "Ann");
  EXPECT_EQ((*j)["files"].size(), 1u);
  // The page is a gamebanana.com address although the item's data came from the fake.
  EXPECT_EQ((*j)["page"], "https://gamebanana.com/mods/7");

  a = post("/api/gamebanana/info", "");
  EXPECT_EQ(a.status, 400);
  // This must run before the catalog is set and refreshed below: the message expected is the one
  // for an id the loader doesn't know.
  a = post("/api/catalog/install", R"({"id": "nope"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("nope is not in the catalog (check for updates first)"), std::string::npos);
  a = post("/api/repo/install", R"({"repo": "nowhere", "id": "x"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body.find("repository nowhere isn't added"), std::string::npos) << a.body;
  a = post("/api/catalog/refresh");
  EXPECT_EQ(a.status, 400);  // the fake site has no catalog yet
  site.SetCatalog(R"({"mods": []})");
  // The same call that just failed now succeeds, so a failed refresh doesn't block the next, and
  // an empty mod list counts as a valid catalog.
  a = post("/api/catalog/refresh");
  EXPECT_EQ(a.status, 200) << a.body;
  a = post("/api/gamebanana/add", R"({"gbId": 0})");
  EXPECT_NE(a.body.find("no GameBanana item given"), std::string::npos);
}

// A picture's answer lets the page keep it for a day: the one Cache-Control
// header replaces the "no-store" every other answer carries.
TEST_F(RemoteRoutes, PicturesAreKeptByThePageForADay) {
  site.server().SetFile("/pics/hud.png", *icon::EncodePNG(icon::Render(16)), "image/png");
  // The picture's address is itself a query value, so it is escaped to keep its own punctuation
  // out of the outer query.
  auto a = get("/img?u=" + fetch::QueryEscape(site.Base() + "/pics/hud.png"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("content-type"), "image/png");
  // Header returns just one match, so a second Cache-Control header would go unnoticed without
  // this count.
  EXPECT_EQ(a.headers.count("cache-control"), 1u);
  EXPECT_EQ(a.Header("cache-control"), "private, max-age=86400");

  a = get("/img?u=" + fetch::QueryEscape("https://evil.example/a.png"));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "image host not allowed");
  EXPECT_EQ(a.headers.count("cache-control"), 1u);
  EXPECT_EQ(a.Header("cache-control"), "no-store");
}

}  // namespace
}  // namespace tov::server
