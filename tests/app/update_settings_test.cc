// A mod's game settings through an update: every way a newer file comes in
// keeps the user's values whose settings the new gameinfo.gi still lists.
#include <gtest/gtest.h>

#include <functional>

#include "app/app.h"
#include "support/app_test_peer.h"
#include "support/archives.h"
#include "support/files.h"
#include "support/update_world.h"

namespace tov::app {
namespace {

using testing::ReadTestFile;

// Two versions of one mod are zip archives with a pack and a gameinfo.gi. The same two archives
// are offered through the catalog, a repository, GameBanana and a list of game builds, so that one
// set of checks fits each way an update arrives.
class SettingsThroughUpdates : public testing::UpdateWorld {
 protected:
  // The shared setting cl_fog has the default "1" in the first version and "2" in the second. The
  // test sets it to "7", so a 7 after the update can only be the user's value.
  void SetUp() override {
    // The first version lists two settings, the second only one of them.
    one = zip("one", vpkA(), "\t\tcl_fog \"1\"\n\t\tr_shadows \"1\"\n");
    two = zip("two", vpkB(), "\t\tcl_fog \"2\"\n");
    // Both archives are served twice: under /dl/ for catalog and repository entries, and under /b/
    // beside the build list, which names its file without a directory.
    for (const char* path : {"/dl/one.zip", "/b/one.zip"}) site.SetFile(path, one);
    for (const char* path : {"/dl/two.zip", "/b/two.zip"}) site.SetFile(path, two);
  }
  // The convars text is spliced into the ConVars block as it is, so it must bring its own tabs and
  // line ends. The result is the archive's bytes, not its path.
  std::string zip(const std::string& name, const std::string& vpk, const std::string& convars) {
    const std::string path = t.dir / (name + ".zip");
    testing::WriteArchive(path, {{"mod/pak01_dir.vpk", vpk},
                                 {"mod/gameinfo.gi", "\"GameInfo\"\n{\n\tConVars\n\t{\n" + convars + "\t}\n}\n"}});
    return ReadTestFile(path);
  }
  // Any name other than "one" gives the second archive.
  const std::string& file(const std::string& name) { return name == "one" ? one : two; }
  // A catalog entry for /dl/<name>.zip; extra goes inside the object.
  std::string entry(const std::string& id, const std::string& version, const std::string& name,
                    const std::string& extra = "") {
    // Hash and size are computed from the bytes that are served, so they agree with the download.
    // extra follows the size directly and therefore has to start with a comma, as the text from
    // builtFor does.
    return R"({"id": ")" + id + R"(", "name": "Fog", "version": ")" + version + R"(", "url": ")" + site.Base() +
           "/dl/" + name + R"(.zip", "sha256": ")" + sha256(file(name)) + R"(", "size": )" +
           std::to_string(file(name).size()) + extra + "}";
  }
  catalog::Mod repoEntry(const std::string& version, const std::string& name) {
    catalog::Mod m;
    m.ID = "fog";
    m.Name = "Fog";
    m.Version = version;
    m.URL = site.Base() + "/dl/" + name + ".zip";
    m.SHA256 = sha256(file(name));
    m.Size = static_cast<int64_t>(file(name).size());
    return m;
  }
  void serveBuild(const std::string& game, const std::string& name) {
    // The list holds a single build. For game 6500 and the name "two" it gives version "2-6500"
    // and file "two.zip".
    site.SetFile("/b/fog.json", R"({"format": 1, "builds": {")" + game + R"(": {"version": "2-)" + game +
                                    R"(", "file": ")" + name + R"(.zip", "sha256": ")" + sha256(file(name)) +
                                    R"(", "size": )" + std::to_string(file(name).size()) + R"(, "published": true}}})");
  }
  std::string builtFor(const std::string& game) {
    return R"(, "game": ")" + game + R"(", "builds": ")" + site.Base() + R"(/b/fog.json")";
  }

  std::string one, two;
};

// Each case installs the first version, sets both settings to the user's values and updates; then
// the pack, the stored values, the game's gameinfo.gi and the log are checked alike.
TEST_F(SettingsThroughUpdates, EveryInstallPathKeepsTheValuesThatStillExist) {
  const Ctx bg = Context::Background();
  struct Case {
    std::string path;
    std::string id;
    std::function<Error()> install;  // the first version
    std::function<Error()> update;   // the second version over it
  };
  // The lambdas only describe the steps. They run inside the loop below, so what a case serves or
  // adds does not exist before its turn.
  const Case cases[] = {
      {"catalog", "fog",
       [&] {
         serveCatalog({entry("fog", "1", "one")});
         if (Error err = t->RefreshCatalog(bg)) return err;
         return t->InstallCatalogMod(bg, "fog");
       },
       [&] {
         serveCatalog({entry("fog", "2", "two")});
         if (Error err = t->RefreshCatalog(bg)) return err;
         return t->UpdateMod(bg, "fog");
       }},
      {"repository", "r1/fog",
       [&] {
         useRepos();
         AppTestPeer::EditState(*t, [&](mods::State& st) {
           st.Repos = {{.ID = "r1", .URL = site.Base() + "/r1.json", .Name = "One", .Enabled = true}};
         });
         // The key joins the repository's ID and the mod's ID, and the installed mod goes by the
         // same "r1/fog".
         repoOffers["r1/fog"] = repoEntry("1", "one");
         return t->InstallRepoMod(bg, "r1", "fog");
       },
       [&] {
         repoOffers["r1/fog"] = repoEntry("2", "two");
         return t->UpdateMod(bg, "r1/fog");
       }},
      {"GameBanana", "gb-4242",
       [&] {
         gb.AddItem("Mod", {{"_idRow", 4242},
                            {"_sName", "Fog"},
                            {"_sVersion", "2"},
                            {"_tsDateModified", 77},
                            {"_aRootCategory", {{"_idRow", 1}, {"_sName", "HUD"}}},
                            {"_aSubmitter", nlohmann::ordered_json::array()}});
         // Both files are on the page before the install, which is why asking for 11 counts as
         // picking an older file and pins the mod to it.
         gb.AddFile("Mod", 4242, 11, "one.zip", one, 100);
         gb.AddFile("Mod", 4242, 12, "two.zip", two, 200);
         return t->AddGameBanana(bg, "", "Mod", 4242, 11);
       },
       [&] {
         // Picked as an older file, then let go: the newest is its update.
         AppTestPeer::EditState(*t, [](mods::State& st) { st.FindMod("gb-4242")->GBPinned = false; });
         return t->UpdateMod(bg, "gb-4242");
       }},
      {"game build", "fogb",
       [&] {
         serveCatalog({entry("fogb", "1", "one", builtFor("6405"))});
         if (Error err = t->RefreshCatalog(bg)) return err;
         return t->InstallCatalogMod(bg, "fogb");
       },
       [&] {
         // The catalog entry stays at version 1. What brings the update is the game moving from
         // 6405 to 6500 together with a build listed for 6500.
         setGameBuild("6500");
         serveBuild("6500", "two");
         return AppTestPeer::CheckGameBuilds(*t, bg);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Without the mods of the case before, the next mod's pack can be pak01_dir.vpk again, the
    // name the checks below read.
    AppTestPeer::EditState(*t, [](mods::State& st) { st.Mods.clear(); });
    setGameBuild("6405");
    ASSERT_FALSE(c.install());
    ASSERT_FALSE(t->SetConfigValues(c.id, {{"cl_fog", "7"}, {"r_shadows", "3"}}));
    ASSERT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), vpkA());

    ASSERT_FALSE(c.update());
    EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), vpkB()) << "the second version is in";
    const mods::Mod m = *t->StateCopy().FindMod(c.id);
    // The whole map is compared, so r_shadows must be gone and not merely unused.
    EXPECT_EQ(m.ConfigSet, (std::map<std::string, std::string>{{"cl_fog", "7"}}));
    EXPECT_EQ(testing::LineWith(ReadTestFile(game + "/game/citadel/gameinfo.gi"), "cl_fog"), "cl_fog\t\"7\"");
    const std::string log = t->Status()["log"].dump();
    // The mod's ID and the colon after it keep the cases apart in the log: "fog:" does not match a
    // line about "fogb:".
    EXPECT_NE(log.find("game settings of " + c.id + ": dropped r_shadows (no longer in its gameinfo.gi)"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace tov::app
