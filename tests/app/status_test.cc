// The status document's catalog parts: the built-in catalog's offers, its
// repository view through fetches that fail and succeed, and conflicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/app.h"
#include "catalog/catalog.h"
#include "fakes/fake_gamebanana.h"
#include "fetch/fetch.h"
#include "fetch/sites.h"
#include "support/app_test_peer.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

// Returns the keys in the order the object holds them; the tests use it to pin the order of the
// view, not just its contents.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Builds the smallest record the tests need, with the id doubling as the name. The version is what
// the view compares with the catalog's offer.
mods::Mod installed(const std::string& id, const std::string& version, bool enabled) {
  mods::Mod m;
  m.ID = id;
  m.Source = "catalog";
  m.Name = id;
  m.Version = version;
  m.Enabled = enabled;
  return m;
}

class StatusCatalog : public ::testing::Test {
 protected:
  // Declared before t because t's configuration takes its URL, and destroyed after it, so the
  // server outlives the app that fetches from it.
  tools::FakeSite site;
  // The short retry delay keeps the stages with failing fetches quick, and the loopback addresses
  // keep the app away from the real sites.
  testing::TestApp t{app::AppConfig{
      .fetchConfig = {.retryDelays = {std::chrono::milliseconds(5)}},
      .sites = {site.CatalogURL(), "http://127.0.0.1:1/apiv11", "http://127.0.0.1:1"}}};
};

// The built-in repository view and "catalogErr" from the first poll through
// a failed first fetch, a good one and a later failed refresh.
TEST_F(StatusCatalog, BuiltinRepositoryThroughFetches) {
  // Client version 6405: offers for another build are flagged.
  const std::string game = t.dir / "Deadlock";
  testing::WriteTestFile(game + "/game/citadel/gameinfo.gi",
                         testing::ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  testing::WriteTestFile(game + "/game/citadel/steam.inf",
                         testing::ReadFixture("gameinfo/steam_2026-03-22_build6405.inf"));
  // Writes the state directly, so no files are applied. Wisket is older than its offer, zoom has
  // the same version and hud is not installed, which gives the three outcomes checked below.
  AppTestPeer::EditState(*t, [&](mods::State& st) {
    st.GameDir = game;
    st.Mods = {installed("wisket", "1.5", true), installed("zoom", "1.0", false)};
  });
  const std::string doc = R"({"mods": [
      {"id": "wisket", "name": "Wisket", "version": "2.0", "game": "6405", "url": "https://x.org/m.zip", "sha256": "s", "size": 1},
      {"id": "hud", "name": "HUD", "version": "1.0", "game": "6000", "url": "https://x.org/m.zip", "sha256": "s", "size": 1,
       "tags": ["Mine"], "image": "https://img/hud.png"},
      {"id": "zoom", "name": "Zoom", "version": "1.0", "url": "https://x.org/m.zip", "sha256": "s", "size": 1}]})";
  // The exact key order of wisket's entry. "description", "page" and "conflicts" are expected
  // although the document gives it none, while "image" is absent.
  const std::vector<std::string> viewKeys = {"id",          "name", "version",   "game",      "url",
                                             "sha256",      "size", "description", "page",    "conflicts",
                                             "tags",        "fullId", "installed", "update",  "gameMismatch"};

  struct Stage {
    const char* name;
    bool catalogServed;
    bool refreshFails;
    std::string status;
    bool withError;  // "error" and "catalogErr" present
    size_t modCount;
  } stages[] = {
      {"before the first fetch", false, false, "", false, 0},
      {"failed first fetch", false, true, "unreachable", true, 0},
      {"loaded", true, false, "ok", false, 3},
      {"failed refresh after a load", false, true, "ok", false, 3},
  };
  bool fetchedOnce = false;
  for (const auto& st : stages) {
    SCOPED_TRACE(st.name);
    if (st.catalogServed) site.SetCatalog(doc);
    else site.server().RemoveFile("/loader/catalog.json");
    // The first stage does neither, so it shows the view with no fetch tried and no time passed.
    if (st.refreshFails || st.catalogServed) {
      // One minute per refresh gives each its own time: the failed one runs at 12:01, the good one
      // at 12:02 and the last failed one at 12:03. That is how the fetch time below shows which
      // refresh set it.
      t.Advance(std::chrono::minutes(1));
      EXPECT_EQ(static_cast<bool>(t->RefreshCatalog(Context::Background())), st.refreshFails);
      if (st.catalogServed) fetchedOnce = true;
    }
    const Json s = t->Status();
    const Json& repo = s["repos"][0];
    EXPECT_EQ(s["catalog"], repo["mods"]);
    EXPECT_EQ(repo["status"], st.status);
    EXPECT_EQ(repo["modCount"], st.modCount);
    EXPECT_EQ(repo["mods"].size(), st.modCount);
    EXPECT_EQ(repo["url"], site.CatalogURL());
    EXPECT_EQ(repo["homepage"], site.Base());
    std::vector<std::string> want = {"id", "name", "url", "builtin", "enabled", "status"};
    // "error" has its place right after "status", so it is added before the remaining keys.
    if (st.withError) want.push_back("error");
    for (const char* k : {"fetched", "modCount", "hasKey", "homepage", "mods"}) want.push_back(k);
    EXPECT_EQ(keys(repo), want);
    const auto top = keys(s);
    const auto at = std::find(top.begin(), top.end(), "catalogErr");
    if (st.withError) {
      // Must be fatal, because the neighbours of at are read next and an end iterator has no
      // element after it.
      ASSERT_NE(at, top.end());
      EXPECT_EQ(*(at - 1), "repos");
      EXPECT_EQ(*(at + 1), "lastCheck");
      EXPECT_NE(s["catalogErr"], "");
      EXPECT_EQ(repo["error"], s["catalogErr"]);
    } else {
      EXPECT_EQ(at, top.end());
    }
    // Until a fetch succeeds the time is the zero value and there are no offers to index, so the
    // rest of the loop body is skipped.
    if (!fetchedOnce) {
      EXPECT_EQ(repo["fetched"], "0001-01-01T00:00:00Z");
      continue;
    }
    // The fetch time stays that of the last good fetch.
    EXPECT_EQ(repo["fetched"], "2026-06-01T12:02:00Z");

    const Json& wisket = s["catalog"][0];
    EXPECT_EQ(keys(wisket), viewKeys);
    EXPECT_EQ(wisket["tags"], Json({"Theme", "HUD", "Menus"})) << "built-in default tags";
    EXPECT_EQ(wisket["fullId"], "wisket");
    EXPECT_EQ(wisket["installed"], "1.5");
    EXPECT_EQ(wisket["update"], true);
    EXPECT_EQ(wisket["gameMismatch"], false);

    const Json& hud = s["catalog"][1];
    EXPECT_EQ(hud["tags"], Json({"Mine"})) << "own tags win over defaults";
    EXPECT_FALSE(hud.contains("installed"));
    EXPECT_EQ(hud["update"], false);
    // The offer is for 6000 and the game is at 6405. Wisket names 6405 and is not flagged.
    EXPECT_EQ(hud["gameMismatch"], true);
    EXPECT_EQ(keys(hud).back(), "gameMismatch");

    const Json& zoom = s["catalog"][2];
    EXPECT_FALSE(zoom.contains("tags")) << "no defaults for this id";
    EXPECT_EQ(zoom["installed"], "1.0");
    EXPECT_EQ(zoom["update"], false) << "same version";
    EXPECT_EQ(zoom["gameMismatch"], false) << "made for any build";
  }

  // With the game's client version unknown nothing is flagged.
  AppTestPeer::EditState(*t, [](mods::State& st) { st.GameDir.clear(); });
  // Index 1 is hud, the offer flagged in the loop; without a game folder there is no client
  // version to compare it with.
  EXPECT_EQ(t->Status()["catalog"][1]["gameMismatch"], false);
}

// "conflicts" lists enabled conflicting mods, and only on an enabled mod.
TEST_F(StatusCatalog, ConflictsOnlyBetweenEnabledMods) {
  auto cat = std::make_shared<catalog::Catalog>();
  catalog::Mod hud;
  hud.ID = "hud";
  // The three ids cover different cases: zoom is installed and in the catalog, ghost is not
  // installed at all, and wisket is installed but missing from the catalog. Wisket must still be
  // listed.
  hud.Conflicts = {"zoom", "ghost", "wisket"};
  catalog::Mod zoom;
  zoom.ID = "zoom";
  cat->Mods = {hud, zoom};

  struct Case {
    bool hud, zoom, wisket;
    // The list keeps the order of hud.Conflicts and drops disabled mods: with zoom off only
    // "wisket" remains. With no enabled conflict left, or with hud itself off, the key is absent
    // rather than empty.
    Json want;  // hud's "conflicts", null when absent
  } cases[] = {
      {true, true, true, Json({"zoom", "wisket"})},
      {true, false, true, Json({"wisket"})},
      {true, false, false, nullptr},
      {false, true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hud << c.zoom << c.wisket);
    AppTestPeer::SetCatalog(*t, *cat);
    AppTestPeer::EditState(*t, [&](mods::State& st) {
      st.Mods = {installed("hud", "1", c.hud), installed("zoom", "1", c.zoom),
                 installed("wisket", "1", c.wisket)};
      // Hud is parked in every case; the order check below expects "waiting" directly after
      // "conflicts" in its entry.
      st.Mods[0].Parked = true;
    });
    const Json s = t->Status();
    const Json& v = s["mods"][0];
    if (c.want.is_null()) {
      EXPECT_FALSE(v.contains("conflicts"));
    } else {
      EXPECT_EQ(v["conflicts"], c.want);
      const auto k = keys(v);
      EXPECT_EQ(*(std::find(k.begin(), k.end(), "conflicts") + 1), "waiting");
    }
    // Conflicts are shown only on the mod whose catalog entry names them, so zoom shows none even
    // when hud lists it.
    EXPECT_FALSE(s["mods"][1].contains("conflicts")) << "its entry lists none";
    EXPECT_FALSE(s["mods"][2].contains("conflicts")) << "not in the catalog";
  }
}

}  // namespace
}  // namespace tov::app
