/*
 * Checks how Store.Apply turns the ordered list of enabled mods into numbered paks in the addons
 * folder, and how the State records them. Most tests follow one path: addMod fills the store and
 * the State, Apply places the files, the test changes the State or the folder, and a second call
 * has to bring the two back together. st.Applied is the shared record that tells the loader's own
 * paks from foreign ones, so it must match the folder even after a failure or a stop. The last
 * tests cover the helpers for merging records, the placeholder VPK and names.
 */
#include "mods/paks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fsutil/fsutil.h"
#include "mods/placeholder.h"
#include "mods/vpk.h"
#include "support/archives.h"
#include "support/digests.h"
#include "support/files.h"

namespace tov::mods {
namespace {

namespace fs = std::filesystem;
using testing::FakeVPK;
using testing::ListAll;
using testing::ReadTestFile;
using testing::ReplaceTestFile;
using testing::TempDir;
using testing::WriteTestFile;

struct PakFixture : ::testing::Test {
  TempDir dir;
  Store store{dir / "mods"};
  std::string addons = dir / "addons";
  State st;

  // Each file's content is built from "id/file", so the bytes of a placed pak show which mod and
  // which of its files it came from.
  void addMod(const std::string& id, const std::vector<std::string>& files, bool enabled = true) {
    Mod m;
    m.ID = id;
    m.Name = id;
    m.Enabled = enabled;
    m.Files = files;
    for (const auto& f : files) WriteTestFile(store.ModDir(id) + "/" + f, FakeVPK(id + "/" + f));
    st.AddMod(m);
  }
  std::string pak(const std::string& name) { return ReadTestFile(addons + "/" + name); }
};

// Numbers run through the mods in order and through each mod's files: a's two files take 01 and
// 02, b's one takes 03. After the reorder b's file has 01 and a's move to 02 and 03. With a
// disabled, its paks go from the folder and from its Paks list.
TEST_F(PakFixture, NumbersReordersAndDisables) {
  addMod("a", {"one.vpk", "two.vpk"});
  addMod("b", {"three.vpk"});
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_EQ(ListAll(addons), (std::vector<std::string>{"pak01_dir.vpk", "pak02_dir.vpk", "pak03_dir.vpk"}));
  EXPECT_EQ(pak("pak01_dir.vpk"), FakeVPK("a/one.vpk"));
  EXPECT_EQ(pak("pak03_dir.vpk"), FakeVPK("b/three.vpk"));
  EXPECT_EQ(st.FindMod("a")->Paks, (std::vector<std::string>{"pak01_dir.vpk", "pak02_dir.vpk"}));
  EXPECT_TRUE(st.AppliedOnce);
  ASSERT_EQ(st.Applied.size(), 3u);
  EXPECT_EQ(st.Applied[2].ModID, "b");
  EXPECT_EQ(st.Applied[2].Size, static_cast<int64_t>(FakeVPK("b/three.vpk").size()));

  st.SetOrder({"b", "a"});
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_EQ(pak("pak01_dir.vpk"), FakeVPK("b/three.vpk"));
  EXPECT_EQ(pak("pak02_dir.vpk"), FakeVPK("a/one.vpk"));
  EXPECT_EQ(pak("pak03_dir.vpk"), FakeVPK("a/two.vpk"));
  EXPECT_EQ(ListAll(addons).size(), 3u);

  st.FindMod("a")->Enabled = false;
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_EQ(ListAll(addons), (std::vector<std::string>{"pak01_dir.vpk"}));
  EXPECT_EQ(st.Applied.size(), 1u);
  EXPECT_TRUE(st.FindMod("a")->Paks.empty());
}

TEST_F(PakFixture, UnchangedApplyWritesAndReadsNothing) {
  addMod("a", {"one.vpk", "two.vpk"});
  ASSERT_FALSE(store.Apply(st, addons));
  auto before = fsutil::Stat(addons + "/pak02_dir.vpk");
  const uint64_t reads = fsutil::HashFileReads();
  // Nothing else has changed, so the flag being cleared below shows that Apply ran to its end
  // without hashing a file or rewriting a pak.
  st.PendingApply = true;
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_EQ(fsutil::HashFileReads(), reads);
  EXPECT_EQ(fsutil::Stat(addons + "/pak02_dir.vpk")->mtimeNs, before->mtimeNs);
  EXPECT_FALSE(st.PendingApply);
}

// Pak numbers have two digits and start at 01, which leaves 99 slots for the files of all enabled
// mods together.
TEST_F(PakFixture, NinetyNineFitAHundredDoNot) {
  std::vector<std::string> files;
  for (int i = 0; i < 99; i++) files.push_back(fmt::format("f{}.vpk", i));
  addMod("many", files);
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_EQ(ListAll(addons).size(), 99u);
  EXPECT_EQ(ListAll(addons).back(), "pak99_dir.vpk");

  addMod("one-more", {"x.vpk"});
  st.FindMod("many")->Enabled = false;
  st.FindMod("many")->Enabled = true;
  const auto applied = st.Applied;
  Error err = store.Apply(st, addons);
  // 99 + 1 files are counted before anything is touched, so the folder and the records stay as the
  // last good Apply left them.
  EXPECT_EQ(err.text(), "too many enabled VPKs (100): the game supports pak01..pak99");
  EXPECT_EQ(ListAll(addons).size(), 99u);
  EXPECT_EQ(st.Applied.size(), applied.size());
}

TEST_F(PakFixture, ForeignPakBlocksOthersAreIgnored) {
  addMod("a", {"one.vpk"});
  // Pak names match in any case, so this one blocks Apply. The two below don't fit the pattern,
  // pak5 for having a single digit, and are neither reported nor removed.
  WriteTestFile(addons + "/PAK05_DIR.VPK", "somebody else's");
  WriteTestFile(addons + "/mymod.vpk", "mine");
  WriteTestFile(addons + "/pak5_dir.vpk", "also mine");
  Error err = store.Apply(st, addons);
  ASSERT_TRUE(err.Is(ErrUnknownPaks));
  EXPECT_EQ(err.text(),
            "the addons folder has VPKs this loader didn't install: PAK05_DIR.VPK (import them first)");
  // The check comes before the first placement, so a refused Apply leaves no pak of its own
  // behind.
  EXPECT_FALSE(fs::exists(addons + "/pak01_dir.vpk"));

  fs::remove(addons + "/PAK05_DIR.VPK");
  ASSERT_FALSE(store.Apply(st, addons));
  st.FindMod("a")->Enabled = false;
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_EQ(ReadTestFile(addons + "/mymod.vpk"), "mine");
  EXPECT_EQ(ReadTestFile(addons + "/pak5_dir.vpk"), "also mine");
}

// A recorded name alone does not make a pak the loader's: the content has to match the record too.
// A missing addons folder gives an empty list, not an error.
TEST_F(PakFixture, OverwrittenPakBecomesUnknown) {
  addMod("a", {"one.vpk"});
  ASSERT_FALSE(store.Apply(st, addons));
  ReplaceTestFile(addons + "/pak01_dir.vpk", FakeVPK("user's own"));
  auto unknown = UnknownPaks(addons, st.Applied);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, std::vector<std::string>{"pak01_dir.vpk"});
  EXPECT_TRUE(UnknownPaks(dir / "missing", st.Applied)->empty());
}

TEST_F(PakFixture, ParkedModHoldsPlaceholderThenItsFile) {
  addMod("a", {"one.vpk"});
  addMod("b", {"two.vpk"});
  ASSERT_FALSE(store.Apply(st, addons));
  // Parking changes only the State at first, and StaleParkedPaks reports the difference until the
  // next Apply. The mod keeps its number, so b stays at pak02.
  st.FindMod("a")->Parked = true;
  EXPECT_TRUE(st.StaleParkedPaks());
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_FALSE(st.StaleParkedPaks());
  EXPECT_EQ(pak("pak01_dir.vpk"), PlaceholderVPK());
  EXPECT_EQ(st.Applied[0].SHA256, PlaceholderHash());
  EXPECT_EQ(st.Applied[0].Size, 77);
  EXPECT_EQ(pak("pak02_dir.vpk"), FakeVPK("b/two.vpk"));

  st.FindMod("a")->Parked = false;
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_EQ(pak("pak01_dir.vpk"), FakeVPK("a/one.vpk"));
}

TEST_F(PakFixture, ModsOffRemovesEverything) {
  addMod("a", {"one.vpk", "two.vpk"});
  ASSERT_FALSE(store.Apply(st, addons));
  // The mod itself stays enabled; this one switch empties the plan, so both the paks and their
  // records go.
  st.ModsOff = true;
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_TRUE(ListAll(addons).empty());
  EXPECT_TRUE(st.Applied.empty());
}

TEST_F(PakFixture, FailureHalfwayKeepsWrittenFilesRecorded) {
  addMod("a", {"one.vpk"});
  addMod("b", {"two.vpk", "gone.vpk"});
  // The plan is pak01 from a, then pak02 and pak03 from b. The source of pak03 is missing, so
  // Apply fails there with two paks already placed.
  fs::remove(store.ModDir("b") + "/gone.vpk");
  st.PendingApply = true;
  Error err = store.Apply(st, addons);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.text().starts_with("mod b: ")) << err.text();
  ASSERT_EQ(st.Applied.size(), 2u);
  EXPECT_EQ(st.Applied[1].Name, "pak02_dir.vpk");
  // The flag has to survive the failure, since the folder does not yet hold the whole plan.
  EXPECT_TRUE(st.PendingApply);
  // The files it wrote are its own: nothing is unknown afterwards.
  EXPECT_TRUE(UnknownPaks(addons, st.Applied)->empty());
}

// A quit stops the placement before the next pak: each name holds what
// its record says, nothing half-written stays, and the next run finishes.
TEST_F(PakFixture, StopEndsBeforeTheNextPak) {
  struct Case {
    int stopAtSave;  // cancelled in this save of the plan (0: before the run)
    size_t placed;
  };
  // The stop is looked at before each pak, while the save of a pak's plan comes before its
  // placement. A cancel during save 1 therefore still lets that pak be placed and ends the run
  // before the second, so one pak is placed; a cancel in save 2 gives two.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}}) {
    SCOPED_TRACE(c.stopAtSave);
    TempDir run;
    // Each case gets its own folders and a fresh State, so paks and records of the case before
    // can't count here.
    store.Dir = run / "mods";
    addons = run / "addons";
    st = State();
    addMod("a", {"one.vpk"});
    addMod("b", {"two.vpk"});
    addMod("c", {"three.vpk"});
    auto [stop, cancel] = Context::WithCancel(nullptr);
    if (c.stopAtSave == 0) cancel();
    int saves = 0;
    Error err = store.Apply(st, addons, [&, cancel = cancel] {
      if (++saves == c.stopAtSave) cancel();
      return Error();
    }, stop);
    EXPECT_TRUE(err.Is(ErrCanceled)) << err.text();
    EXPECT_EQ(ListAll(addons).size(), c.placed);
    EXPECT_EQ(st.Applied.size(), c.placed);
    // Even a stopped run leaves no open plan: what was planned has been placed and moved to
    // Applied.
    EXPECT_TRUE(st.Planned.empty());
    EXPECT_FALSE(st.AppliedOnce);
    EXPECT_TRUE(UnknownPaks(addons, st.Applied)->empty());

    ASSERT_FALSE(store.Apply(st, addons));
    EXPECT_EQ(pak("pak03_dir.vpk"), FakeVPK("c/three.vpk"));
    EXPECT_EQ(ListAll(addons).size(), 3u);
  }
}

// A kill during a copy leaves it under its temporary name before any plan
// names it; the next settle removes it and leaves every other file alone.
TEST_F(PakFixture, SettleRemovesCopiesCutOffBeforeTheirPlan) {
  addMod("a", {"one.vpk"});
  ASSERT_FALSE(store.Apply(st, addons));
  // A leftover copy is known by a dot, a valid pak name, ".tmp" and digits. The next two files
  // each miss one part: mine.vpk is no pak name, and "x" is no digit.
  WriteTestFile(addons + "/.pak02_dir.vpk.tmp12345", FakeVPK("cut off"));
  WriteTestFile(addons + "/.mine.vpk.tmp1", "the user's");
  WriteTestFile(addons + "/.pak03_dir.vpk.tmpx", "not a copy of the loader's");
  SettlePlanned(st, addons);
  EXPECT_EQ(ListAll(addons),
            (std::vector<std::string>{".mine.vpk.tmp1", ".pak03_dir.vpk.tmpx", "pak01_dir.vpk"}));
}

TEST_F(PakFixture, RemoveOurPaksLeavesForeignFiles) {
  addMod("a", {"one.vpk", "two.vpk"});
  ASSERT_FALSE(store.Apply(st, addons));
  // The content no longer matches the record, so the file now counts as the user's and must
  // survive the removal.
  ReplaceTestFile(addons + "/pak02_dir.vpk", FakeVPK("overwritten by the user"));
  auto n = store.RemoveOurPaks(st, addons);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(ListAll(addons), std::vector<std::string>{"pak02_dir.vpk"});
  // The record of the overwritten pak is kept although the mod's Paks list is emptied, and
  // PendingApply is set because the folder no longer shows what the State asks for.
  ASSERT_EQ(st.Applied.size(), 1u);
  EXPECT_EQ(st.Applied[0].Name, "pak02_dir.vpk");
  EXPECT_TRUE(st.PendingApply);
  EXPECT_TRUE(st.FindMod("a")->Paks.empty());
}

// Records are matched by name without regard to case: the new PAK02 entry takes the place of the
// old one at index 1, and pak03, which has no match, goes to the end.
TEST(MergeApplied, ReplacesInPlaceAndAppends) {
  std::vector<AppliedPak> old{{"pak01_dir.vpk", 1, "a", "m"}, {"pak02_dir.vpk", 2, "b", "m"}};
  auto out = mergeApplied(old, {{"PAK02_DIR.VPK", 3, "c", "n"}, {"pak03_dir.vpk", 4, "d", "n"}});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].SHA256, "c");
  EXPECT_EQ(out[2].Name, "pak03_dir.vpk");
}

// The 77 bytes are a 28-byte version-2 header, a tree of a single NUL and 48 bytes of MD5 sums;
// byte 20 holds the size of that last part. The three sums cover the tree, an empty list of
// archive checksums and the first 61 bytes of the file, so a change to the header or the tree
// means computing them again.
TEST(Placeholder, IsAValidEmptyVPK) {
  const std::string& b = PlaceholderVPK();
  ASSERT_EQ(b.size(), 77u);
  EXPECT_EQ(b.substr(0, 4), std::string("\x34\x12\xAA\x55", 4));
  EXPECT_EQ(b[20], 48);
  EXPECT_EQ(b.substr(29, 16), testing::Md5Raw(std::string_view("\0", 1)));
  EXPECT_EQ(b.substr(45, 16), testing::Md5Raw(""));
  EXPECT_EQ(b.substr(61, 16), testing::Md5Raw(std::string_view(b).substr(0, 61)));
  TempDir d;
  WriteTestFile(d / "p.vpk", b);
  auto s = SummarizeVPK(d / "p.vpk");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->Files, 0);
  EXPECT_EQ(PlaceholderHash().size(), 64u);
}

TEST(Names, SlugifyAndIDs) {
  EXPECT_EQ(Slugify("  My Cool Mod!! v2  "), "my-cool-mod-v2");
  EXPECT_EQ(Slugify("!!!"), "mod");
  // Three groups of ten letters with their hyphens take 33 characters, which leaves 7 of the 40
  // for "abcdefg". A slug must not end in a hyphen, wherever the cut falls.
  const std::string cut = Slugify("abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij abcdefghi");
  EXPECT_LE(cut.size(), 40u);
  EXPECT_NE(cut.back(), '-');
  EXPECT_EQ(cut, "abcdefghij-abcdefghij-abcdefghij-abcdefg");
  const std::string id = NewLocalID("my_mod");
  EXPECT_TRUE(id.starts_with("local-my-mod-")) << id;
  // The underscore becomes a hyphen, and six more characters follow the slug.
  EXPECT_EQ(id.size(), std::string("local-my-mod-").size() + 6);
  EXPECT_TRUE(IsPakName("PAK05_DIR.VPK"));
  // Exactly two digits are required: neither one nor three make a pak name, while upper case does
  // no harm.
  EXPECT_FALSE(IsPakName("pak5_dir.vpk"));
  EXPECT_FALSE(IsPakName("pak100_dir.vpk"));
  EXPECT_EQ(PakName(7), "pak07_dir.vpk");
}

}  // namespace
}  // namespace tov::mods
