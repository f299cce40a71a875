#include "fsutil/fsutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "support/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tov::fsutil {
namespace {

using tov::testing::ReadTestFile;
using tov::testing::TempDir;
using tov::testing::WriteTestFile;

// Whether /dev/shm is a second file system to move files to (Linux; Windows
// has no such folder, and under Wine the path would reach Linux's).
#ifdef _WIN32
constexpr bool kOtherFileSystem = false;
#else
const bool kOtherFileSystem = std::filesystem::is_directory("/dev/shm");
#endif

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

// A file that must keep the bytes it was hashed with: a new time alone is
// read again and passes, a new file under the name is hashed anew, and the
// same file written in place is refused, also after the cache went through
// its file (a restart).
TEST(HashCache, AFileWrittenInPlaceIsRefusedUntilReplaced) {
  struct Case {
    const char* name;
    const char* bytes;
    bool replace;  // a new file under the name, else the same file written
    bool refused;
  };
  for (const Case& c : {Case{"touched", "hello", false, false}, Case{"written in place", "HELLO", false, true},
                        Case{"replaced", "HELLO", true, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string p = dir / "a.vpk", file = dir / "hashes.json";
    ClearHashCache();
    UseHashCacheFile(file);
    WriteTestFile(p, "hello");
    ASSERT_TRUE(CachedSHA256(p, *Stat(p)));
    ASSERT_FALSE(SaveHashCache());
    if (c.replace) {
      testing::ReplaceTestFile(p, c.bytes);
    } else {
      WriteTestFile(p, c.bytes);
    }
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(5));
    for (int round = 0; round < 2; round++) {
      auto h = CheckedSHA256(p, *Stat(p));
      EXPECT_EQ(!h && h.error().Is(ErrWrittenInPlace), c.refused) << "round " << round;
      if (h) {
        EXPECT_EQ(*h, *SHA256File(p));
      }
      // The old hash goes through the cache file with the refusal.
      ASSERT_FALSE(SaveHashCache());
      ClearHashCache();
      UseHashCacheFile(file);
    }
    UseHashCacheFile("");
    ClearHashCache();
  }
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

// The hash is read back from the file behind the writes: whatever the
// blocks look like, it is the hash of exactly the bytes the file holds.
TEST(HashingWriter, HashesExactlyTheBytesWritten) {
  std::string big(700 << 10, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 131 + i / 977);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"x"},
      {big},
      {"a", "", big.substr(0, 1), big, "", big.substr(3, 262144), "tail"},
  };
  TempDir dir;
  for (size_t c = 0; c < 2 * cases.size(); c++) {
    const std::string p = dir / ("f" + std::to_string(c));
    std::string all;
    HashingWriter w;
    ASSERT_FALSE(w.Open(p));
    if (c >= cases.size()) w.WriteBackEarly();
    for (const std::string& block : cases[c % cases.size()]) {
      ASSERT_FALSE(w.Write(block));
      all += block;
    }
    auto hash = w.Finish();
    ASSERT_TRUE(hash) << hash.error().text();
    Sha256 want;
    want.Update(all);
    EXPECT_EQ(*hash, want.Hex()) << "case " << c;
    EXPECT_EQ(ReadTestFile(p), all) << "case " << c;
  }
  // Given up half-way: nothing stays.
  const std::string gone = dir / "aborted";
  {
    HashingWriter w;
    ASSERT_FALSE(w.Open(gone));
    ASSERT_FALSE(w.Write(big));
  }
  EXPECT_FALSE(std::filesystem::exists(gone));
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
  if (kOtherFileSystem) {
    TempDir here;
    const std::string other = "/dev/shm/tovtest-move-" + RandomHex(4);
    WriteTestFile(here / "a", "payload");
    ASSERT_FALSE(MoveFile(here / "a", other));
    EXPECT_FALSE(std::filesystem::exists(here / "a"));
    EXPECT_EQ(ReadTestFile(other), "payload");
    std::filesystem::remove(other);
  }
}

TEST(CopyAndMove, FailedMoveKeepsAnExistingDestination) {
  TempDir dir;
  // The rename fails for a reason a copy cannot cure (no source): nothing
  // else is tried and the destination is left alone.
  WriteTestFile(dir / "dst", "keep me");
  EXPECT_TRUE(MoveFile(dir / "missing", dir / "dst"));
  EXPECT_EQ(ReadTestFile(dir / "dst"), "keep me");

  // Across file systems the copy refuses a link at the destination before
  // touching it: the link and its target stay.
  if (kOtherFileSystem) {
    const std::string other = "/dev/shm/tovtest-move-" + RandomHex(4);
    WriteTestFile(other, "source");
    WriteTestFile(dir / "victim", "untouched");
    std::filesystem::create_symlink(dir / "victim", dir / "link");
    EXPECT_TRUE(MoveFile(other, dir / "link"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(ReadTestFile(dir / "victim"), "untouched");
    EXPECT_EQ(ReadTestFile(other), "source") << "the source stays when the move failed";
    std::filesystem::remove(other);
  }
}

// The same errno values on every system, which callers tell apart (a
// missing source is often fine, another file system means a copy).
TEST(Rename, ReplacesFilesAndNamesItsFailures) {
  struct Case {
    std::string what;
    std::string from, to;  // relative to the folder, or absolute
    int err;               // 0: renamed
  };
  TempDir dir;
  WriteTestFile(dir / "a", "a");
  WriteTestFile(dir / "b", "b");
  WriteTestFile(dir / "folder/inner", "x");
  std::vector<Case> cases = {
      {"a file over another", "a", "b", 0},
      {"a folder to a new name", "folder", "renamed", 0},
      {"a missing source", "missing", "c", ENOENT},
      {"into a missing folder", "b", "nowhere/b", ENOENT},
  };
  if (kOtherFileSystem) {
    WriteTestFile(dir / "far", "far");
    cases.push_back({"to another file system", "far", "/dev/shm/tovtest-rename-" + RandomHex(4), EXDEV});
  }
  for (const Case& c : cases) {
    const std::string to = c.to.starts_with("/") ? c.to : dir / c.to;
    const std::string from = dir / c.from;
    const std::string before = ReadTestFile(from);
    const std::error_code ec = Rename(from, to);
    EXPECT_EQ(ec.value(), c.err) << c.what << ": " << ec.message();
    if (c.err == 0) {
      EXPECT_FALSE(std::filesystem::exists(from)) << c.what;
      EXPECT_EQ(ReadTestFile(to), before) << c.what;
    }
    if (c.err == EXDEV) std::filesystem::remove(to);
  }
  EXPECT_EQ(ReadTestFile(dir / "renamed/inner"), "x");
}

bool readOnly(const std::string& path) {
  using std::filesystem::perms;
  return (std::filesystem::status(path).permissions() &
          (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
}

// A pak placed as a second name of its store file: both names read-only,
// replaced and removed in place of the loader's own files with no write
// permission needed, and removing one name leaves the other read-only.
TEST(PlaceFile, ReadOnlyNamesAreReplacedAndRemoved) {
  TempDir dir;
  const std::string a = dir / "store/a.vpk", b = dir / "store/b.vpk", pak = dir / "addons/pak01_dir.vpk";
  WriteTestFile(a, "a");
  WriteTestFile(b, "b");
  std::filesystem::create_directories(dir / "addons");
  AllowPlaceWays({.reflink = false, .hardLink = true});
  struct Step {
    const char* what;
    std::string src;
  };
  // a placed; b over its read-only name; b again where it is already (two
  // names of one file); a back.
  for (const Step& s : {Step{"first", a}, Step{"replace", b}, Step{"again", b}, Step{"back", a}}) {
    auto way = PlaceFileAtomic(s.src, pak);
    ASSERT_TRUE(way) << s.what << ": " << way.error().text();
    EXPECT_EQ(*way, PlaceWay::kHardLink) << s.what;
    EXPECT_EQ(Stat(pak)->inode, Stat(s.src)->inode) << s.what;
    EXPECT_TRUE(readOnly(pak) && readOnly(s.src)) << s.what;
    EXPECT_EQ(testing::ListAll(dir / "addons"), std::vector<std::string>{"pak01_dir.vpk"}) << s.what;
  }
  AllowPlaceWays({});
  std::error_code ec;
  EXPECT_TRUE(RemoveFile(pak, ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(RemoveFile(pak, ec)) << "gone already";
  EXPECT_FALSE(ec);
  EXPECT_TRUE(readOnly(a));
  EXPECT_EQ(ReadTestFile(a), "a");
  RemoveTree(dir / "store", ec);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(std::filesystem::exists(dir / "store"));
}

// A copy asked to stop leaves nothing behind: no temporary file, and the
// file in place as it was.
TEST(PlaceFile, StoppedCopyLeavesNothing) {
  TempDir dir;
  const std::string src = dir / "store/a.vpk", pak = dir / "addons/pak01_dir.vpk";
  WriteTestFile(src, std::string(3 << 20, 'a'));
  WriteTestFile(pak, "old");
  AllowPlaceWays({.reflink = false, .hardLink = false});
  auto [stop, cancel] = Context::WithCancel(nullptr);
  cancel();
  struct Case {
    const char* what;
    std::function<Error()> place;
  };
  const Case cases[] = {
      {"hashed", [&] { return PlaceToTemp(src, pak, true, stop).error(); }},
      {"unhashed", [&] { return PlaceToTemp(src, pak, false, stop).error(); }},
      {"atomic", [&] { return PlaceFileAtomic(src, pak, stop).error(); }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.place().Is(ErrCanceled)) << c.what;
    EXPECT_EQ(testing::ListAll(dir / "addons"), std::vector<std::string>{"pak01_dir.vpk"}) << c.what;
    EXPECT_EQ(ReadTestFile(pak), "old") << c.what;
  }
  AllowPlaceWays({});
}

#ifndef _WIN32
// Game folders on shared drives are often writable by others: links planted
// beside or at a target must never carry the loader's writes elsewhere.
TEST(CopyAndMove, AtomicWritesNeverFollowPlantedLinks) {
  struct Case {
    std::string what;
    std::string link;  // planted name, relative to the folder
    bool copy;         // CopyFileAtomic, else WriteFileAtomic
  } cases[] = {
      {"old fixed temporary name", "pak01_dir.vpk.tovtmp", true},
      {"link at the final name (copy)", "pak01_dir.vpk", true},
      {"link at the final name (write)", "pak01_dir.vpk", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteTestFile(dir / "src.vpk", "new bytes");
    WriteTestFile(dir / "elsewhere/victim", "victim");
    ::chmod((dir / "elsewhere/victim").c_str(), 0644);
    std::filesystem::create_symlink(dir / "elsewhere/victim", dir / c.link);
    const std::string target = dir / "pak01_dir.vpk";
    Error err = c.copy ? CopyFileAtomic(dir / "src.vpk", target) : WriteFileAtomic(target, "new bytes");
    ASSERT_FALSE(err) << c.what << ": " << err.text();
    EXPECT_EQ(ReadTestFile(dir / "elsewhere/victim"), "victim") << c.what;
    EXPECT_FALSE(std::filesystem::is_symlink(target)) << c.what;
    EXPECT_EQ(ReadTestFile(target), "new bytes") << c.what;
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (!c.copy) {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what << ": no mode taken over from a link's target";
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << c.what;
    }
  }
}

#endif  // !_WIN32

TEST(ReadDirInfo, ListsWithSizesAndTellsAMissingFolderFromAnError) {
  TempDir dir;
  WriteTestFile(dir / "pak01_dir.vpk", "12345");
  std::filesystem::create_directory(dir / "sub");
#ifndef _WIN32
  // Links need a privilege on Windows.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  constexpr size_t kNames = 3;
#else
  constexpr size_t kNames = 2;
#endif
  bool missing = true;
  auto entries = ReadDirInfo(dir.path(), &missing);
  ASSERT_TRUE(entries) << entries.error().text();
  EXPECT_FALSE(missing);
  std::map<std::string, std::optional<FileInfo>> byName;
  for (const auto& e : *entries) byName[e.name] = e.info;
  ASSERT_EQ(byName.size(), kNames) << "no . or ..";
  ASSERT_TRUE(byName["pak01_dir.vpk"]);
  EXPECT_EQ(byName["pak01_dir.vpk"]->size, 5);
  EXPECT_EQ(byName["pak01_dir.vpk"]->mtimeNs, Stat(dir / "pak01_dir.vpk")->mtimeNs);
  EXPECT_TRUE(byName["sub"] && byName["sub"]->isDir);
#ifndef _WIN32
  EXPECT_FALSE(byName["dangling"]) << "a link to nothing has no info";
#endif

  entries = ReadDirInfo(dir / "absent", &missing);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(missing);
  EXPECT_TRUE(entries->empty());
  EXPECT_FALSE(ReadDirInfo(dir / "absent")) << "without the flag, a missing folder is an error";
  EXPECT_FALSE(ReadDirInfo(dir / "pak01_dir.vpk", &missing)) << "a file is not a folder";
}

#ifndef _WIN32
// POSIX paths: on Windows the join uses the system's separator.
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
#endif

TEST(RandomHex, LengthAndAlphabet) {
  const std::string h = RandomHex(8);
  EXPECT_EQ(h.size(), 16u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(RandomHex(8), h);
}

}  // namespace
}  // namespace tov::fsutil
