// Placing paks as second names of the store's files: where a link is made
// and where a copy stays, that both names are read-only, and that reorders,
// disables and removals only move names around.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "fsutil/fsutil.h"
#include "mods/paks.h"
#include "support/archives.h"
#include "support/files.h"

namespace tov::mods {
namespace {

namespace fs = std::filesystem;
using testing::FakeVPK;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WriteTestFile;

bool readOnly(const std::string& path) {
  return (fs::status(path).permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write)) == fs::perms::none;
}

uint64_t inodeOf(const std::string& path) {
  auto info = fsutil::Stat(path);
  return info ? info->inode : 0;
}

// A folder on another file system than the temporary folder, when the
// machine has one at hand (a tmpfs).
std::optional<std::string> otherFileSystem(const std::string& than) {
  for (const char* dir : {"/dev/shm", "/run"}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    if (fsutil::CopyCostBetween(than, dir) == fsutil::CopyCost::kOtherFileSystem) return std::string(dir);
  }
  return std::nullopt;
}

// A folder removed with everything in it when the test is done.
struct Gone {
  std::string path;
  explicit Gone(std::string p) : path(std::move(p)) {}
  ~Gone() {
    std::error_code ec;
    fsutil::RemoveTree(path, ec);
  }
};

struct LinkFixture : ::testing::Test {
  TempDir dir;
  Store store{dir / "mods"};
  State st;
  LogRing log;

  void SetUp() override {
    fsutil::ClearHashCache();
    // Reflinks would win where the file system has them: the link is what
    // these tests are about.
    fsutil::AllowPlaceWays({.reflink = false, .hardLink = true});
    SetLogSinks({&log});
  }
  void TearDown() override {
    SetLogSinks({&UILog()});
    fsutil::AllowPlaceWays({});
    fsutil::ClearHashCache();
  }
  void addMod(const std::string& id, const std::vector<std::string>& files) {
    Mod m;
    m.ID = id;
    m.Name = "Mod " + id;
    m.Enabled = true;
    m.Files = files;
    for (const auto& f : files) WriteTestFile(store.ModDir(id) + "/" + f, FakeVPK(id + "/" + f));
    st.AddMod(m);
  }
  std::string storeFile(const std::string& id, const std::string& f) { return store.ModDir(id) + "/" + f; }
  int logged(const std::string& part) {
    int n = 0;
    for (const auto& line : log.Tail()) n += line.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(LinkFixture, PlacesByLinkWhereItCanAndCopiesWhereNot) {
  struct Case {
    const char* name;
    bool otherDisk;
    fsutil::PlaceWays ways;
    bool linked;
    const char* way;
  };
  const Case cases[] = {
      {"one file system", false, {.reflink = false, .hardLink = true}, true, "hard link"},
      {"links refused", false, {.reflink = false, .hardLink = false}, false, "copy"},
      {"another file system", true, {.reflink = false, .hardLink = true}, false, "copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Gone> elsewhere;
    std::string addons = dir / (std::string("addons-") + c.name);
    if (c.otherDisk) {
      auto other = otherFileSystem(dir.path());
      if (!other) {
        std::printf("(no second file system here: \"%s\" not run)\n", c.name);
        continue;
      }
      elsewhere.emplace(*other + "/tovtest-" + fsutil::RandomHex(6));
      addons = elsewhere->path + "/addons";
    }
    st = State();
    addMod("a", {"one.vpk", "two.vpk"});
    fsutil::AllowPlaceWays(c.ways);
    ASSERT_FALSE(store.Apply(st, addons));
    for (auto [pak, src] : {std::pair{"pak01_dir.vpk", "one.vpk"}, std::pair{"pak02_dir.vpk", "two.vpk"}}) {
      const std::string placed = addons + "/" + pak;
      EXPECT_EQ(ReadTestFile(placed), FakeVPK(std::string("a/") + src));
      EXPECT_EQ(inodeOf(placed) == inodeOf(storeFile("a", src)), c.linked) << pak;
      EXPECT_TRUE(readOnly(placed)) << pak;
      EXPECT_TRUE(readOnly(storeFile("a", src))) << pak;
    }
    EXPECT_TRUE(UnknownPaks(addons, st.Applied)->empty());
    // Said once, not once per file or per apply.
    st.PendingApply = true;
    ASSERT_FALSE(store.Apply(st, addons));
    EXPECT_EQ(logged("placing paks into " + addons + " by " + c.way), 1) << fmt::format("{}", fmt::join(log.Tail(), "\n"));
    EXPECT_EQ(testing::ListAll(addons).size(), 2u);
  }
}

TEST_F(LinkFixture, ReorderDisableAndRemoveMoveNamesOnly) {
  addMod("a", {"one.vpk", "two.vpk"});
  addMod("b", {"three.vpk"});
  const std::string addons = dir / "addons";
  ASSERT_FALSE(store.Apply(st, addons));
  auto placedAs = [&](const std::string& pak, const std::string& id, const std::string& f) {
    EXPECT_EQ(inodeOf(addons + "/" + pak), inodeOf(storeFile(id, f))) << pak << " as " << id << "/" << f;
    EXPECT_EQ(ReadTestFile(addons + "/" + pak), FakeVPK(id + "/" + f));
  };
  const uint64_t reads = fsutil::HashFileReads();

  st.SetOrder({"b", "a"});
  ASSERT_FALSE(store.Apply(st, addons));
  placedAs("pak01_dir.vpk", "b", "three.vpk");
  placedAs("pak02_dir.vpk", "a", "one.vpk");
  placedAs("pak03_dir.vpk", "a", "two.vpk");

  st.FindMod("b")->Enabled = false;
  ASSERT_FALSE(store.Apply(st, addons));
  placedAs("pak01_dir.vpk", "a", "one.vpk");
  placedAs("pak02_dir.vpk", "a", "two.vpk");
  EXPECT_EQ(testing::ListAll(addons).size(), 2u);
  // Every file was hashed when first placed; moving names reads nothing.
  EXPECT_EQ(fsutil::HashFileReads(), reads);

  // Removing a mod takes the store's name; the placed one goes at the
  // next apply.
  std::error_code ec;
  fsutil::RemoveTree(store.ModDir("a"), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("a/one.vpk"));
  st.RemoveMod("a");
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_TRUE(testing::ListAll(addons).empty());
}

TEST_F(LinkFixture, RoomForTheCopyIsCountedOnlyWhereOneIsMade) {
  const std::string mods = dir / "mods", addons = dir / "game/addons";
  fs::create_directories(mods);
  struct Case {
    fsutil::PlaceWays ways;
    fsutil::CopyCost want;
  };
  for (const Case& c : {Case{{.reflink = false, .hardLink = true}, fsutil::CopyCost::kLinked},
                        Case{{.reflink = false, .hardLink = false}, fsutil::CopyCost::kSameFileSystem}}) {
    fsutil::AllowPlaceWays(c.ways);
    EXPECT_EQ(fsutil::CopyCostBetween(mods, addons), c.want) << c.ways.hardLink;
  }
  EXPECT_TRUE(testing::ListAll(mods).empty()) << "no probe file stays";
}

}  // namespace
}  // namespace tov::mods
