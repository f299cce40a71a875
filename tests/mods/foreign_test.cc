/*
 * Checks how the loader deals with VPK files it did not place itself. Hand-built and fixture VPKs
 * go through SummarizeVPK, which must yield file counts and folder names or a fixed error text.
 * The store tests fill a store and a State with addMod, run Apply first where a placed pak is
 * needed, then change the addons folder and ask the store to describe, restore, keep or import
 * what lies there. The last test covers a .dmm.json file, which may be removed only when it names
 * no mods.
 */
#include "mods/foreign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/paks.h"
#include "fsutil/fsutil.h"
#include "mods/placeholder.h"
#include "mods/vpk.h"
#include "support/archives.h"
#include "support/files.h"

namespace tov::mods {
namespace {

namespace fs = std::filesystem;
using testing::FakeVPK;
using testing::FixturePath;
using testing::ListAll;
using testing::ReadTestFile;
using testing::ReplaceTestFile;
using testing::TempDir;
using testing::WriteTestFile;

// Writes the lowest byte first, as VPK headers store their numbers: 0x55AA1234 becomes 34 12 AA
// 55.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A version-2 VPK whose tree lists the given (folder, count) files as .vmat.
std::string vpkWithTree(const std::vector<std::pair<std::string, int>>& folders, uint32_t version = 2) {
  // The tree nests extension, folder and file names, each ended by a NUL, and an empty name closes
  // a level. The NUL is added as a char because one inside a C string literal would end the string
  // early.
  std::string tree = std::string("vmat") + '\0';
  for (const auto& [dir, n] : folders) {
    tree += dir + '\0';
    for (int i = 0; i < n; i++) {
      tree += "f" + std::to_string(i) + '\0';
      // 4 + 2 + 2 + 4 + 4 bytes make the 16 zeros, and the two 0xFF bytes complete an 18-byte
      // entry. A preload size of zero means the next name follows at once.
      tree += std::string(16, '\0') + "\xff\xff";  // crc, preload, index, offset, length, terminator
    }
    tree += '\0';  // end of this folder's files
  }
  tree += std::string(2, '\0');  // end of folders, end of extensions
  std::string out;
  put32(out, vpkMagic);
  put32(out, version);
  put32(out, static_cast<uint32_t>(tree.size()));
  // Version 2 has four more 32-bit fields, so its header is 28 bytes instead of 12.
  if (version == 2) out += std::string(16, '\0');
  return out + tree;
}

TEST(SummarizeVPK, CountsFoldersAndRefusesBrokenFiles) {
  TempDir d;
  // The counts add up to 1 + 3 + 5 + 1 = 10, but only three folders are reported, largest first. A
  // folder named by a single space is the root, shown as "(top level)", and the trailing slash is
  // dropped. "sounds" and "zz" tie at one file for the last place, and "sounds" gets it.
  WriteTestFile(d / "a.vpk", vpkWithTree({{"sounds", 1}, {" ", 3}, {"materials/x/", 5}, {"zz", 1}}));
  auto s = SummarizeVPK(d / "a.vpk");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Files, 10);
  EXPECT_EQ(s->Folders, (std::vector<std::string>{"materials/x", "(top level)", "sounds"}));

  std::string big;
  put32(big, vpkMagic);
  put32(big, 2);
  // One byte over 64 MiB, with no tree behind the header. The expected error is about the size, so
  // the limit has to be tested before the missing tree is noticed.
  put32(big, (64u << 20) + 1);
  big += std::string(16, '\0');
  std::string v3 = vpkWithTree({{"a", 1}}, 3);
  std::string cut = vpkWithTree({{"a", 2}});
  // Drops exactly the three closing NULs: the entries stay whole, but the header promises three
  // bytes more than the file has.
  cut.resize(cut.size() - 3);
  std::string badTerm = vpkWithTree({{"a", 1}});
  // Counted from the end there are three closing NULs and then the two 0xFF bytes, so this hits
  // the first of the pair.
  badTerm[badTerm.size() - 5] = 0;  // the entry's 0xFFFF terminator
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hello", "not a VPK"},
      {v3, "unknown VPK version"},
      {big, "VPK directory too large"},
      {vpkWithTree({}).substr(0, 20), "truncated VPK header"},
      {cut, "truncated VPK directory"},
      {badTerm, "broken VPK directory entry"},
  };
  for (const auto& [data, want] : cases) {
    WriteTestFile(d / "b.vpk", data);
    auto r = SummarizeVPK(d / "b.vpk");
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error().text(), want);
  }
}

TEST(SummarizeVPK, RealFiles) {
  auto s = SummarizeVPK(FixturePath("vpk/deadlock_citadel_turkish_pak01_dir.vpk"));
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Files, 6);
  auto t = SummarizeVPK(FixturePath("vpk/steamdb_test_dir.vpk"));
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Files, 3);
  EXPECT_EQ(t->Folders, std::vector<std::string>{"(top level)"});
  for (const char* name : {"preload.vpk", "pyvpk_test_dir.vpk", "platform_misc_dir.vpk", "fall_2025_rewardfx.vpk",
                           "cs2_new_signature_actually_signed.vpk", "steamdb_test_single.vpk"}) {
    EXPECT_TRUE(SummarizeVPK(FixturePath(std::string("vpk/") + name))) << name;
  }
  // A numbered archive holds file data without the directory header, so its first bytes don't
  // match the magic.
  EXPECT_EQ(SummarizeVPK(FixturePath("vpk/steamdb_test_000.vpk")).error().text(), "not a VPK");
}

// Members are built in the order they are declared, so dir has to stay above store and addons,
// whose paths come from it.
struct ForeignFixture : ::testing::Test {
  TempDir dir;
  Store store{dir / "mods"};
  std::string addons = dir / "addons";
  State st;

  // The file goes into the store's folder for the mod, where Apply takes it from. Its content
  // depends on the id, so a test can tell from a pak's bytes which mod it belongs to.
  void addMod(const std::string& id, const std::string& file) {
    Mod m;
    m.ID = id;
    m.Name = "Mod " + id;
    m.Version = "1.0";
    m.Enabled = true;
    m.Files = {file};
    WriteTestFile(store.ModDir(id) + "/" + file, FakeVPK(id));
    st.AddMod(m);
  }
};

TEST_F(ForeignFixture, OverwrittenPakIsDescribedKeptAndRestored) {
  addMod("a", "a.vpk");
  addMod("b", "b.vpk");
  ASSERT_FALSE(store.Apply(st, addons));
  // Mod b is second in the order and so holds pak02. Its own file in the store must stay intact,
  // because RestorePak brings it back further down.
  ReplaceTestFile(addons + "/pak02_dir.vpk", ReadTestFile(FixturePath("vpk/deadlock_citadel_turkish_pak01_dir.vpk")));
  WriteTestFile(addons + "/pak07_dir.vpk", FakeVPK("never ours"));

  auto u = DescribeUnknown(addons, st);
  ASSERT_TRUE(u) << u.error().text();
  ASSERT_EQ(u->size(), 2u);
  ASSERT_TRUE((*u)[0].Replaces);
  EXPECT_EQ((*u)[0].Replaces->ID, "b");
  EXPECT_EQ((*u)[0].Contents->Files, 6);
  EXPECT_FALSE((*u)[1].Replaces);
  EXPECT_FALSE((*u)[1].Contents);  // not summarisable, still listed
  EXPECT_EQ(DumpJSON((*u)[0].ToJSON()["replaces"]), R"({"id":"b","name":"Mod b","version":"1.0"})");

  // Deleting the displacing file puts the loader's own back; a never-ours pak has nothing to restore.
  fs::remove(addons + "/pak02_dir.vpk");
  // The name is matched without regard to case, and the file returns under its recorded lower-case
  // name.
  EXPECT_EQ(store.RestorePak(st, addons, "PAK02_DIR.VPK").value_or(false), true);
  EXPECT_EQ(ReadTestFile(addons + "/pak02_dir.vpk"), FakeVPK("b"));
  EXPECT_EQ(store.RestorePak(st, addons, "pak07_dir.vpk").value_or(false), false);

  // Keeping it instead: the old mod goes off and the copy sits right above it.
  ReplaceTestFile(addons + "/pak02_dir.vpk", FakeVPK("user's b"));
  auto kept = store.KeepPak(st, addons, "pak02_dir.vpk");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->Name, "Mod b (your copy)");
  // The copy becomes a mod of its own directly before b, giving the order a, copy, b. Its file
  // moves from the addons folder into the store and keeps the pak name.
  ASSERT_EQ(st.Mods.size(), 3u);
  EXPECT_EQ(st.Mods[1].ID, kept->ID);
  EXPECT_EQ(st.Mods[2].ID, "b");
  EXPECT_FALSE(st.Mods[2].Enabled);
  EXPECT_EQ(ReadTestFile(store.ModDir(kept->ID) + "/pak02_dir.vpk"), FakeVPK("user's b"));
  EXPECT_FALSE(fs::exists(addons + "/pak02_dir.vpk"));
  EXPECT_EQ(store.KeepPak(st, addons, "pak01_dir.vpk").error().text(),
            "pak01_dir.vpk isn't a file the loader didn't install");
}

// A parked mod keeps its slot with a placeholder in it, so restoring must bring back the
// placeholder and not the mod's real file.
TEST_F(ForeignFixture, ParkedSlotRestoresPlaceholder) {
  addMod("a", "a.vpk");
  st.FindMod("a")->Parked = true;
  ASSERT_FALSE(store.Apply(st, addons));
  fs::remove(addons + "/pak01_dir.vpk");
  EXPECT_EQ(store.RestorePak(st, addons, "pak01_dir.vpk").value_or(false), true);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), PlaceholderVPK());
}

// The names are passed out of order on purpose: the imports must come out sorted by pak name,
// after the mods already there. other.vpk is not a pak name, so it is skipped without an error and
// stays in the folder.
TEST_F(ForeignFixture, ImportSortsAndAppends) {
  addMod("a", "a.vpk");
  WriteTestFile(addons + "/pak03_dir.vpk", FakeVPK("3"));
  WriteTestFile(addons + "/pak01_dir.vpk", FakeVPK("1"));
  WriteTestFile(addons + "/other.vpk", FakeVPK("x"));
  auto [added, err] = store.ImportPaks(st, addons, {"pak03_dir.vpk", "pak01_dir.vpk", "other.vpk"});
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(added.size(), 2u);
  ASSERT_EQ(st.Mods.size(), 3u);
  EXPECT_EQ(st.Mods[1].Name, "Imported pak01_dir.vpk");
  EXPECT_EQ(st.Mods[2].Name, "Imported pak03_dir.vpk");
  // Only the start of the id is compared, since NewLocalID ends it with six characters of its own.
  EXPECT_TRUE(st.Mods[2].ID.starts_with("local-imported-pak03-")) << st.Mods[2].ID;
  EXPECT_TRUE(st.Mods[2].Enabled);
  EXPECT_EQ(st.Mods[2].Source, "local");
  EXPECT_EQ(st.Mods[2].Files, std::vector<std::string>{"pak03_dir.vpk"});
  EXPECT_EQ(ReadTestFile(store.ModDir(st.Mods[2].ID) + "/pak03_dir.vpk"), FakeVPK("3"));
  EXPECT_EQ(ListAll(addons), std::vector<std::string>{"other.vpk"});
}

// Without the file neither flag is set. An empty or absent "mods" makes it a leftover, while an
// entry in it, or text that can't be parsed, counts as active. RemoveDMMLeftover reports no error
// for an active file but leaves it in place.
TEST(DMM, StatesAndLeftoverRemoval) {
  TempDir d;
  EXPECT_FALSE(DMMState(d.path()).active);
  EXPECT_FALSE(DMMState(d.path()).leftover);
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      {R"({"mods":{}})", false, true},
      {R"({"version":1})", false, true},
      {R"({"mods":{"x":{"on":true}}})", true, false},
      {"not json", true, false},
  };
  for (const auto& [text, active, leftover] : cases) {
    WriteTestFile(d / ".dmm.json", text);
    EXPECT_EQ(DMMState(d.path()).active, active) << text;
    EXPECT_EQ(DMMState(d.path()).leftover, leftover) << text;
    ASSERT_FALSE(RemoveDMMLeftover(d.path()));
    EXPECT_EQ(fs::exists(d / ".dmm.json"), !leftover) << text;
  }
}

}  // namespace
}  // namespace tov::mods
