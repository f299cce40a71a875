// The whole status view of a loader with a game, mods, a foreign pak,
// changed settings and a loaded catalog, compared with a recorded copy: a
// change to how the view is built must not change a byte of what the page
// reads. Set TOV_UPDATE_GOLDEN=1 to record the copy anew after a deliberate
// change of the view.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "fakes/fake_gamebanana.h"
#include "fetch/fetch.h"
#include "fetch/sites.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

const std::string kGolden = std::string(TOV_SOURCE_DIR) + "/tests/app/testdata/status_golden.json";

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Paths below the test's temporary folder as one text on every system: the
// folder as "<tmp>" and the separators after it as "/" (the view's JSON
// text doubles Windows backslashes).
void maskTempPaths(std::string& s, const std::string& tmp) {
  std::string escaped = Json(tmp).dump();
  replaceAll(s, escaped.substr(1, escaped.size() - 2), "<tmp>");
  for (size_t at = s.find("<tmp>"); at != std::string::npos; at = s.find("<tmp>", at + 1)) {
    for (size_t i = at + 5; i + 1 < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && s[i + 1] == '\\') s.replace(i, 2, "/");
    }
  }
}

class StatusGolden : public ::testing::Test {
 protected:
  tools::FakeSite site;
  testing::TestApp t{app::AppConfig{
      .sites = {site.CatalogURL(), "http://127.0.0.1:1/apiv11", "http://127.0.0.1:1"}}};
};

TEST_F(StatusGolden, ViewIsUnchanged) {
  const std::string fixtures = TOV_FIXTURES;
  const std::string game = t.dir / "Deadlock";
  testing::WriteTestFile(game + "/game/citadel/gameinfo.gi",
                         testing::ReadTestFile(fixtures + "/gameinfo/gameinfo_2026-03-14_build6395.gi"));
  testing::WriteTestFile(game + "/game/citadel/steam.inf",
                         testing::ReadTestFile(fixtures + "/gameinfo/steam_2026-03-22_build6405.inf"));
  ASSERT_FALSE(t->SetGameDir(game));

  for (const char* name : {"deadlock_citadel_turkish_pak01_dir.vpk", "fall_2025_rewardfx.vpk", "steamdb_test_single.vpk"}) {
    const std::string src = t.dir / name;
    testing::WriteTestFile(src, testing::ReadTestFile(fixtures + "/vpk/" + name));
    if (Error err = t->AddLocal(src, name)) FAIL() << name << ": " << err.text();
    t.Advance(std::chrono::minutes(1));
  }
  const auto st = t->StateCopy();
  ASSERT_EQ(st.Mods.size(), 3u);
  ASSERT_FALSE(st.PendingApply);

  // A pak that some other tool put there holds back the next apply.
  const std::string foreign = game + "/game/citadel/addons/pak90_dir.vpk";
  testing::WriteTestFile(foreign, testing::ReadTestFile(fixtures + "/vpk/cs2_new_signature_actually_signed.vpk"));
  const std::chrono::sys_seconds modified(std::chrono::seconds(1780000000));
  std::filesystem::last_write_time(foreign, std::chrono::file_clock::from_sys(modified));
  ASSERT_FALSE(t->SetEnabled(st.Mods[1].ID, false));

  mods::Settings settings = st.Settings;
  settings.ShowMature = true;
  settings.AutoUpdate = false;
  settings.DontAsk["remove"] = true;
  ASSERT_FALSE(t->SetSettings(settings));

  site.SetCatalog(R"({"mods": [
      {"id": "wisket", "name": "Wisket", "version": "2.0", "game": "6405",
       "url": "https://example.org/wisket.zip", "sha256": "ab", "size": 10,
       "description": "Themes <b>&amp;</b> more", "page": "https://example.org/wisket"},
      {"id": "hud", "name": "HUD", "version": "1.0", "game": "6000",
       "url": "https://example.org/hud.zip", "sha256": "cd", "size": 20,
       "tags": ["Mine"], "image": "https://example.org/hud.png", "conflicts": ["zoom"]},
      {"id": "zoom", "name": "Zoom", "version": "1.0", "url": "https://example.org/zoom.zip",
       "sha256": "ef", "size": 30}]})");
  ASSERT_FALSE(t->RefreshCatalog(Context::Background()));

  Json view = t->Status();
  // The log ring carries wall-clock times of this run.
  ASSERT_TRUE(view.contains("log"));
  view.erase("log");
  std::string got = view.dump(2);
  maskTempPaths(got, t.dir.path());
  replaceAll(got, site.Base(), "<site>");
  for (size_t i = 0; i < st.Mods.size(); ++i) replaceAll(got, st.Mods[i].ID, "<mod" + std::to_string(i) + ">");
  got += "\n";

  if (std::getenv("TOV_UPDATE_GOLDEN") != nullptr) {
    testing::WriteTestFile(kGolden, got);
    GTEST_SKIP() << "recorded " << kGolden;
  }
  EXPECT_EQ(got, testing::ReadTestFile(kGolden));
}

}  // namespace
}  // namespace tov::app
