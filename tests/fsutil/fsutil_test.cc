#include "fsutil/fsutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "support/files.h"

namespace tov::fsutil {
namespace {

using tov::testing::ReadTestFile;
using tov::testing::TempDir;
using tov::testing::WriteTestFile;

TEST(HashCache, RehashesOnlyWhenSizeOrTimeChanges) {
  TempDir dir;
  const std::string p = dir / "a.vpk";
  WriteTestFile(p, "hello");
  auto info = Stat(p);
  ASSERT_TRUE(info);
  auto h1 = CachedSHA256(p, *info);
  ASSERT_TRUE(h1);
  EXPECT_EQ(*h1, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

  // Same size and time: the stored hash, without opening the file.
  const uint64_t reads = HashFileReads();
  WriteTestFile(p, "HELLO");
  FileInfo sameStamp = *info;
  EXPECT_EQ(*CachedSHA256(p, sameStamp), *h1);
  EXPECT_EQ(HashFileReads(), reads);

  // Same size, new modification time: computed anew.
  FileInfo newer = sameStamp;
  newer.mtimeNs += 1;
  auto h2 = CachedSHA256(p, newer);
  ASSERT_TRUE(h2);
  EXPECT_NE(*h2, *h1);
  EXPECT_EQ(HashFileReads(), reads + 1);
}

TEST(HashCache, DropsEverythingPast500Entries) {
  // Fill to 501 entries (whatever earlier tests left behind).
  for (int i = 0; HashCacheSize() < 501; i++) SetHashCache("/x/" + std::to_string(i), FileInfo{1, 1}, "h");
  SetHashCache("/x/new", FileInfo{1, 1}, "h");
  EXPECT_EQ(HashCacheSize(), 1u);
  SetHashCache("/x/new", std::nullopt, "");
  EXPECT_EQ(HashCacheSize(), 0u);
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string p = dir / "state.json";
  ASSERT_FALSE(WriteFileAtomic(p, "old"));
  ASSERT_FALSE(WriteFileAtomic(p, "new content"));
  EXPECT_EQ(ReadTestFile(p), "new content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // Into a folder that does not exist: fails, creates nothing.
  EXPECT_TRUE(WriteFileAtomic(dir / "missing/state.json", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // A rename that fails (the target is a non-empty folder) leaves no temp file.
  WriteTestFile(dir / "busy/inner", "x");
  Error err = WriteFileAtomic(dir / "busy", "data");
  EXPECT_TRUE(err);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".busy.tmp"), std::string::npos);
  }
}

TEST(CopyAndMove, CopyAtomicAndMoveAcrossFileSystems) {
  TempDir dir;
  WriteTestFile(dir / "src.vpk", std::string(300000, 'v'));
  ASSERT_FALSE(CopyFileAtomic(dir / "src.vpk", dir / "dst.vpk"));
  EXPECT_EQ(ReadTestFile(dir / "dst.vpk"), std::string(300000, 'v'));
  EXPECT_FALSE(std::filesystem::exists(dir / "dst.vpk.tovtmp"));

  EXPECT_TRUE(CopyFileAtomic(dir / "nope.vpk", dir / "dst2.vpk"));
  EXPECT_FALSE(std::filesystem::exists(dir / "dst2.vpk.tovtmp"));

  // /dev/shm is another file system on Linux: the rename fails and the move
  // copies, then removes the source.
  if (std::filesystem::is_directory("/dev/shm")) {
    TempDir here;
    const std::string other = "/dev/shm/tovtest-move-" + RandomHex(4);
    WriteTestFile(here / "a", "payload");
    ASSERT_FALSE(MoveFile(here / "a", other));
    EXPECT_FALSE(std::filesystem::exists(here / "a"));
    EXPECT_EQ(ReadTestFile(other), "payload");
    std::filesystem::remove(other);
  }
}

TEST(ReadDirInfo, ListsWithSizesAndTellsAMissingFolderFromAnError) {
  TempDir dir;
  WriteTestFile(dir / "pak01_dir.vpk", "12345");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  bool missing = true;
  auto entries = ReadDirInfo(dir.path(), &missing);
  ASSERT_TRUE(entries) << entries.error().text();
  EXPECT_FALSE(missing);
  std::map<std::string, std::optional<FileInfo>> byName;
  for (const auto& e : *entries) byName[e.name] = e.info;
  ASSERT_EQ(byName.size(), 3u) << "no . or ..";
  ASSERT_TRUE(byName["pak01_dir.vpk"]);
  EXPECT_EQ(byName["pak01_dir.vpk"]->size, 5);
  EXPECT_EQ(byName["pak01_dir.vpk"]->mtimeNs, Stat(dir / "pak01_dir.vpk")->mtimeNs);
  EXPECT_TRUE(byName["sub"] && byName["sub"]->isDir);
  EXPECT_FALSE(byName["dangling"]) << "a link to nothing has no info";

  entries = ReadDirInfo(dir / "absent", &missing);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(missing);
  EXPECT_TRUE(entries->empty());
  EXPECT_FALSE(ReadDirInfo(dir / "absent")) << "without the flag, a missing folder is an error";
  EXPECT_FALSE(ReadDirInfo(dir / "pak01_dir.vpk", &missing)) << "a file is not a folder";
}

TEST(JoinPath, ANameNeverLeavesTheFolder) {
  struct Case {
    std::string dir, name, want;
  };
  const Case cases[] = {
      {"/data/mods", "abc", "/data/mods/abc"},
      {"/data/mods/", "abc", "/data/mods/abc"},
      {"/data/mods", "/etc/passwd", "/data/mods/etc/passwd"},
      {"/lib/steamapps/common", "\\Deadlock", "/lib/steamapps/common/Deadlock"},
      {"rel", "a/b", "rel/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(RandomHex, LengthAndAlphabet) {
  const std::string h = RandomHex(8);
  EXPECT_EQ(h.size(), 16u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(RandomHex(8), h);
}

}  // namespace
}  // namespace tov::fsutil
