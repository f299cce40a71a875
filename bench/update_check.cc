// One update check of a loader with many installed mods from the three
// sources (built-in catalog, a repository, GameBanana) against the fake
// servers on loopback: its wall time and the requests it sent.
//   bench_update_check [mods=200] [rounds=5]
// A third of the mods come from each source; every one has an update, so
// the check also builds every pending update and its label.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "catalog/catalog.h"
#include "fakes/fake_gamebanana.h"
#include "fetch/fetch.h"
#include "fsutil/fsutil.h"
#include "support/app_test_peer.h"
#include "timing.h"

using namespace tov;
namespace fs = std::filesystem;

namespace {

// Gives the hex digest that an offer carries, taken over the same bytes the fake site serves for
// the download.
std::string sha256(const std::string& d) {
  fsutil::Sha256 h;
  h.Update(d);
  return h.Hex();
}

// Builds one offer by plain concatenation with no JSON escaping, so id and base must hold no
// quotes or backslashes. Every offer shares one download path and version 2.0, while the installed
// mods are set to 1.0 below; that difference is what makes each one an update.
std::string offerJSON(const std::string& base, const std::string& id, const std::string& file) {
  return R"({"id": ")" + id + R"(", "name": ")" + id + R"(", "version": "2.0", "url": ")" + base + "/dl/mod.vpk" +
         R"(", "sha256": ")" + sha256(file) + R"(", "size": )" + std::to_string(file.size()) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // Integer division leaves a remainder, which goes to the catalog so that the three parts add up
  // to total: 200 gives 66 repository, 66 GameBanana and 68 catalog mods.
  const int perSource = total / 3;
  const int catalogMods = total - 2 * perSource;

  tools::FakeSite site;
  tools::FakeGameBanana gb;
  const std::string file = "VPK bench file\n";
  site.SetFile("/dl/mod.vpk", file);
  std::string cat, repo;
  // The separator goes before each entry but the first, so a count of zero still yields a valid
  // empty array.
  for (int i = 0; i < catalogMods; i++) cat += (i ? ", " : "") + offerJSON(site.Base(), "cat" + std::to_string(i), file);
  for (int i = 0; i < perSource; i++) repo += (i ? ", " : "") + offerJSON(site.Base(), "r" + std::to_string(i), file);
  site.SetCatalog(R"({"mods": [)" + cat + "]}");
  site.SetFile("/repo.json", R"({"format": 1, "name": "Bench", "mods": [)" + repo + "]}");
  for (int i = 0; i < perSource; i++) {
    const int64_t id = 100000 + i;
    gb.AddItem("Mod", {{"_idRow", id},
                       {"_sName", "GB " + std::to_string(i)},
                       {"_sVersion", "2"},
                       {"_tsDateModified", 77},
                       {"_aRootCategory", {{"_idRow", 1}, {"_sName", "HUD"}}},
                       {"_aSubmitter", nlohmann::ordered_json::array()}});
    // File IDs derive from the mod's ID, ten apart per mod, so they can't collide: 100003 gets
    // 1000031 and 1000032. The installed record names the first, which leaves the second as the
    // file it doesn't have yet.
    gb.AddFile("Mod", id, id * 10 + 1, "old.vpk", file, 100);
    gb.AddFile("Mod", id, id * 10 + 2, "new.vpk", file, 200);
  }

  // The random suffix keeps runs at the same time out of each other's data.
  const std::string dataDir = (fs::temp_directory_path() / ("tov-bench-update-" + fsutil::RandomHex(4))).string();
  auto made = app::NewApp(app::AppConfig{.dataDir = dataDir, .sites = {site.CatalogURL(), gb.API(), "https://gamebanana.com"}},
                          app::Hooks{}, SystemClock());
  app::App& a = *made.app;

  // The repository stand-in: one document fetched per refresh, offers
  // looked up in it.
  auto repoDoc = std::make_shared<catalog::Catalog>();
  // The two callbacks share repoDoc: the refresh fills it and the lookup reads it, so before the
  // first successful refresh no offer is found. Both hold site by reference, so site has to
  // outlive the app.
  app::AppTestPeer::SetRepos(
      a,
      [repoDoc, &site](const std::string& repoID, const std::string& modID) {
        app::RepoOffer out;
        out.repoFound = repoID == "bench";
        out.repoName = "Bench";
        out.origin = fetch::ParseURL(site.Base() + "/repo.json").value();
        if (const catalog::Mod* m = repoDoc->FindMod(modID)) out.offer = *m;
        return out;
      },
      [repoDoc, &site](const Ctx& ctx) {
        auto u = fetch::ParseURL(site.Base() + "/repo.json");
        auto got = catalog::FetchRepo(ctx, fetch::FetchConfig{}, *u, "");
        // A failed fetch returns its message and leaves the previous document in place.
        if (got.err) return std::vector<std::string>{"Bench: " + got.err.text()};
        *repoDoc = got.cat;
        return std::vector<std::string>{};
      });
  app::AppTestPeer::EditState(a, [&](mods::State& st) {
    st.Repos = {{.ID = "bench", .URL = site.Base() + "/repo.json", .Name = "Bench", .Enabled = true}};
    auto add = [&](mods::Mod m) {
      m.Enabled = true;
      m.Version = "1.0";
      // Taken before the push, so orders run from 1 without gaps across the three sources.
      m.Order = static_cast<int>(st.Mods.size()) + 1;
      st.Mods.push_back(std::move(m));
    };
    for (int i = 0; i < catalogMods; i++) add(mods::Mod{.ID = "cat" + std::to_string(i), .Source = "catalog"});
    for (int i = 0; i < perSource; i++) {
      // Repo has to equal the ID the lookup compares with, and RepoMod the offer's id in the
      // document, here without the "bench/" prefix.
      add(mods::Mod{.ID = "bench/r" + std::to_string(i), .Source = "repo", .Repo = "bench", .RepoMod = "r" + std::to_string(i)});
    }
    for (int i = 0; i < perSource; i++) {
      const int64_t id = 100000 + i;
      add(mods::Mod{.ID = "gb-" + std::to_string(id), .Source = "gamebanana", .GBID = id, .GBModel = "Mod",
                    .GBFileID = id * 10 + 1});
    }
  });

  std::vector<double> times;
  size_t found = 0, siteRequests = 0, gbRequests = 0;
  for (int r = 0; r < rounds; r++) {
    // Cleared before each round and outside the timed call, so the counts cover a single check;
    // the figures printed are those of the last round.
    site.server().ClearRequests();
    gb.server().ClearRequests();
    app::App::CheckResult result;
    Error err;
    times.push_back(bench::Seconds([&] { err = a.CheckUpdates(Context::Background(), false, result); }));
    if (err) {
      std::fprintf(stderr, "check failed: %s\n", err.text().c_str());
      return 1;
    }
    found = result.mods.size();
    siteRequests = site.server().Requests().size();
    gbRequests = gb.server().Requests().size();
  }
  // Sorting makes the first entry the best and the last the worst; with 5 rounds the median is
  // index 2, with an even count the upper of the middle two.
  std::sort(times.begin(), times.end());
  std::printf("update check of %d installed mods (%d catalog, %d repository, %d GameBanana), %d rounds\n", total,
              catalogMods, perSource, perSource, rounds);
  std::printf("  updates found: %zu\n", found);
  std::printf("  requests per check: %zu to the project site (catalog and repository), %zu to GameBanana\n",
              siteRequests, gbRequests);
  std::printf("  time: best %.1f ms, median %.1f ms, worst %.1f ms\n", times.front() * 1e3,
              times[times.size() / 2] * 1e3, times.back() * 1e3);
  // Destroys the app before its data folder is removed and while the fake servers still exist; the
  // reference a must not be used after this.
  made.app.reset();
  std::error_code ec;
  fs::remove_all(dataDir, ec);
  return 0;
}
