#include "mods/path_lists.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "fsutil/fsutil.h"
#include "mods/vpk.h"
#include "support/files.h"
#include "support/vpk_tree.h"

namespace tov::mods {
namespace {

using testing::FixturePath;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::TempDir;
using testing::VPKWithPaths;
using testing::WriteTestFile;

TEST(VPKPaths, RealFilesAsTheGameNamesThem) {
  struct Case {
    const char* fixture;
    size_t count;
    std::vector<std::string> first;
  } cases[] = {
      // Root folder and a preload entry, version 1.
      {"pyvpk_test_dir.vpk", 3, {"a/b/c/d/testfile3.bin", "testdir/testfile2.txt", "testfile1.txt"}},
      {"steamdb_test_dir.vpk", 3, {"kitten.jpg", "steammessages_base.proto", "steammessages_clientserver.proto"}},
      {"deadlock_citadel_turkish_pak01_dir.vpk",
       6,
       {"resource/localization/citadel_attributes/citadel_attributes_turkish.txt"}},
      {"platform_misc_dir.vpk", 393, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto paths = VPKPaths(FixturePath(std::string("vpk/") + c.fixture));
    ASSERT_TRUE(paths) << paths.error().text();
    EXPECT_EQ(paths->size(), c.count);
    EXPECT_TRUE(std::is_sorted(paths->begin(), paths->end()));
    for (size_t i = 0; i < c.first.size(); i++) EXPECT_EQ((*paths)[i], c.first[i]);
    for (const auto& p : *paths) EXPECT_EQ(p.find_first_of("\\ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << p;
  }
  // Upper case and backslashes are the game's same file.
  TempDir d;
  WriteTestFile(d / "m.vpk", VPKWithPaths({"Materials\\HUD/Icon.VTEX_C", "materials/hud/icon.vtex_c", "readme"}));
  EXPECT_EQ(*VPKPaths(d / "m.vpk"), (std::vector<std::string>{"materials/hud/icon.vtex_c", "readme"}));
}

// One mod of a case: its VPKs, each a real fixture ("@name") or made-up paths.
struct ModSpec {
  std::string id;
  std::vector<std::vector<std::string>> vpks;
  bool enabled = true;
  bool parked = false;
};

// What a case expects of one mod: "other:count" entries.
struct Want {
  std::vector<std::string> overrides, hiddenBy;
};

std::vector<std::string> brief(const std::vector<Overlap>& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(o.id + ":" + std::to_string(o.files));
  return out;
}

struct StoreFixture : ::testing::Test {
  TempDir d;
  Store store{d / "mods"};

  // Writes the mods' VPKs into the store (without lists, as an older loader
  // left them) and returns the state naming them in order.
  State install(const std::vector<ModSpec>& specs) {
    State st;
    int order = 0;
    for (const ModSpec& s : specs) {
      Mod m;
      m.ID = s.id;
      m.Enabled = s.enabled;
      m.Parked = s.parked;
      m.Order = ++order;
      for (size_t i = 0; i < s.vpks.size(); i++) {
        const std::string name = "f" + std::to_string(i) + ".vpk";
        const auto& v = s.vpks[i];
        const bool fixture = v.size() == 1 && v[0].starts_with("@");
        WriteTestFile(store.ModDir(s.id) + "/" + name,
                      fixture ? ReadFixture("vpk/" + v[0].substr(1)) : VPKWithPaths(v));
        m.Files.push_back(name);
      }
      st.Mods.push_back(m);
    }
    return st;
  }
};

TEST_F(StoreFixture, WhoHidesWhom) {
  const std::vector<std::string> hud = {"panorama/layout/hud.vxml_c", "panorama/styles/hud.vcss_c",
                                        "panorama/images/hud/bar.vtex_c"};
  struct Case {
    const char* name;
    std::vector<ModSpec> mods;
    std::map<std::string, Want> want;  // mods left out have neither list
    std::vector<std::string> firstPaths = {};  // of the first pair
  } cases[] = {
      {"no overlap", {{"a", {{"sounds/a.vsnd_c"}}}, {"b", {{"sounds/b.vsnd_c"}}}}, {}},
      {"partial overlap",
       {{"a", {{"s/1", "s/2", "s/3"}}}, {"b", {{"s/2", "s/3", "s/4"}}}},
       {{"a", {{"b:2"}, {}}}, {"b", {{}, {"a:2"}}}},
       {"s/2", "s/3"}},
      {"real VPKs: the same files once with their data and once without, the lower fully hidden",
       {{"single", {{"@steamdb_test_single.vpk"}}}, {"dir", {{"@steamdb_test_dir.vpk"}}},
        {"turkish", {{"@deadlock_citadel_turkish_pak01_dir.vpk"}}}},
       {{"single", {{"dir:3"}, {}}}, {"dir", {{}, {"single:3"}}}},
       {"kitten.jpg", "steammessages_base.proto", "steammessages_clientserver.proto"}},
      {"a disabled mod in between takes no part",
       {{"a", {hud}}, {"off", {hud}, false}, {"c", {hud}}},
       {{"a", {{"c:3"}, {}}}, {"c", {{}, {"a:3"}}}}},
      {"a parked mod in between takes no part",
       {{"a", {hud}}, {"parked", {hud}, true, true}, {"c", {hud}}},
       {{"a", {{"c:3"}, {}}}, {"c", {{}, {"a:3"}}}}},
      {"each path counts against the first mod that has it",
       {{"a", {{"p", "q"}}}, {"b", {{"p", "r"}}}, {"c", {{"p", "q", "r", "s"}}}},
       {{"a", {{"b:1", "c:2"}, {}}}, {"b", {{"c:1"}, {"a:1"}}}, {"c", {{}, {"a:2", "b:1"}}}}},
      {"a mod's own VPKs count once together",
       {{"two", {{"x/1", "x/2"}, {"x/2", "x/3"}}}, {"b", {{"x/1", "x/2", "x/3", "x/4"}}}},
       {{"two", {{"b:3"}, {}}}, {"b", {{}, {"two:3"}}}}},
      {"a file that is no VPK overlaps nothing", {{"junk", {{"@steamdb_test_000.vpk"}}}, {"b", {hud}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store.Dir);
    const State st = install(c.mods);
    PathLists lists(store);
    const auto got = lists.Overlaps(st);
    std::map<std::string, Want> have;
    for (const auto& [id, o] : *got) have[id] = {brief(o.overrides), brief(o.hiddenBy)};
    EXPECT_EQ(have.size(), c.want.size());
    for (const auto& [id, w] : c.want) {
      SCOPED_TRACE(id);
      EXPECT_EQ(have[id].overrides, w.overrides);
      EXPECT_EQ(have[id].hiddenBy, w.hiddenBy);
    }
    if (!c.firstPaths.empty()) {
      const auto& top = got->at(st.Mods[0].ID).overrides.at(0);
      for (const auto& [id, other] : {std::pair{st.Mods[0].ID, top.id}, std::pair{top.id, st.Mods[0].ID}}) {
        auto shared = lists.Shared(st, id, other);
        ASSERT_TRUE(shared) << shared.error().text();
        EXPECT_EQ(shared->files, top.files);
        EXPECT_EQ(shared->paths, c.firstPaths);
      }
    }
  }
}

// The status view counts the shared files; their names are asked for
// apart: the first three by name of those the game takes from the higher
// mod, not of those a mod above both takes.
TEST_F(StoreFixture, SharedFilesNameTheFirstThreeTheGameTakesFromTheHigherMod) {
  State st = install({{"top", {{"a/1"}}},
                      {"a", {{"z/9", "b/2", "a/1", "c/3", "d/4"}}},
                      {"b", {{"d/4", "c/3", "b/2", "a/1"}, {"z/9", "a/0"}}},
                      {"off", {{"a/0"}}, false}});
  PathLists lists(store);
  const Overlap& o = lists.Overlaps(st)->at("b").hiddenBy.at(1);
  EXPECT_EQ(DumpJSON(o.ToJSON()), R"({"files":4,"id":"a"})");
  auto shared = lists.Shared(st, "b", "a");
  ASSERT_TRUE(shared) << shared.error().text();
  EXPECT_EQ(shared->files, 4);
  EXPECT_EQ(shared->paths, (std::vector<std::string>{"b/2", "c/3", "d/4"}));
  EXPECT_EQ(lists.Shared(st, "top", "b")->paths, std::vector<std::string>{"a/1"});
  EXPECT_EQ(lists.Shared(st, "top", "a")->files, 1);
  for (const char* other : {"off", "b", "gone"}) EXPECT_FALSE(lists.Shared(st, "b", other)) << other;
}

TEST_F(StoreFixture, AReorderFlipsTheWinnerAndTheAnswerIsKeptUntilThen) {
  State st = install({{"a", {{"m/1", "m/2"}}}, {"b", {{"m/2", "m/3"}}}});
  PathLists lists(store);
  const auto first = lists.Overlaps(st);
  EXPECT_EQ(brief(first->at("a").overrides), std::vector<std::string>{"b:1"});
  EXPECT_EQ(lists.Overlaps(st), first) << "nothing changed: the same answer";

  st.SetOrder({"b", "a"});
  const auto flipped = lists.Overlaps(st);
  EXPECT_EQ(brief(flipped->at("b").overrides), std::vector<std::string>{"a:1"});
  EXPECT_EQ(brief(flipped->at("a").hiddenBy), std::vector<std::string>{"b:1"});
  EXPECT_TRUE(flipped->at("a").overrides.empty());

  st.FindMod("b")->Enabled = false;
  EXPECT_TRUE(lists.Overlaps(st)->empty());
}

TEST_F(StoreFixture, AnInstallRecordsTheListsAndANewVPKReplacesThem) {
  State st = install({{"a", {{"m/1", "m/2"}}}, {"b", {{"m/3"}}}});
  PathLists lists(store);
  lists.Record("a", {"f0.vpk"});
  lists.Record("b", {"f0.vpk"});
  EXPECT_FALSE(lists.Unsaved());
  const std::string listA = store.ModDir("a") + "/f0.vpk.paths";
  EXPECT_EQ(ReadTestFile(listA).substr(ReadTestFile(listA).find('\n') + 1), "0 m/1\n2 2\n");
  EXPECT_TRUE(lists.Overlaps(st)->empty());

  // An update puts a new VPK in place and records it: the answer follows.
  WriteTestFile(store.ModDir("b") + "/f0.vpk", VPKWithPaths({"m/1", "m/3"}));
  lists.Record("b", {"f0.vpk"});
  EXPECT_EQ(brief(lists.Overlaps(st)->at("b").hiddenBy), std::vector<std::string>{"a:1"});

  // A file that is no VPK gets no list, and an old one is not kept.
  WriteTestFile(store.ModDir("b") + "/f0.vpk", "not a vpk");
  lists.Record("b", {"f0.vpk"});
  EXPECT_FALSE(std::filesystem::exists(store.ModDir("b") + "/f0.vpk.paths"));
  EXPECT_TRUE(lists.Overlaps(st)->empty());
}

// A mod installed by a loader that kept no lists: its VPK is read once, the
// list written beside it when the caller may, and read from there after a
// restart, even when the VPK's tree can no longer be read.
TEST_F(StoreFixture, AModInstalledBeforeGetsItsListOnce) {
  State st = install({{"old", {{"m/1", "m/2"}}}, {"new", {{"m/2"}}}});
  const std::string vpk = store.ModDir("old") + "/f0.vpk";
  PathLists lists(store);
  lists.Record("new", {"f0.vpk"});
  EXPECT_EQ(brief(lists.Overlaps(st)->at("new").hiddenBy), std::vector<std::string>{"old:1"});
  EXPECT_TRUE(lists.Unsaved());
  EXPECT_FALSE(std::filesystem::exists(PathListFile(vpk)));
  lists.SaveUnsaved();
  EXPECT_FALSE(lists.Unsaved());
  ASSERT_TRUE(std::filesystem::exists(PathListFile(vpk)));

  // The same bytes count, the same time, the same file: the tree is broken
  // but the list beside it still stands for it.
  const auto before = std::filesystem::last_write_time(vpk);
  {
    std::string bytes = ReadTestFile(vpk);
    bytes.replace(8, 4, std::string(4, '\x7f'));
    fsutil::FilePtr f(std::fopen(vpk.c_str(), "r+b"));
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  }
  std::filesystem::last_write_time(vpk, before);
  ASSERT_FALSE(VPKPaths(vpk));
  PathLists restarted(store);
  EXPECT_EQ(brief(restarted.Overlaps(st)->at("new").hiddenBy), std::vector<std::string>{"old:1"});
  EXPECT_FALSE(restarted.Unsaved());

  // A list written for other contents is not taken for this VPK.
  WriteTestFile(vpk, VPKWithPaths({"m/9"}));
  PathLists again(store);
  EXPECT_TRUE(again.Overlaps(st)->empty());
  EXPECT_TRUE(again.Unsaved());
}

}  // namespace
}  // namespace tov::mods
