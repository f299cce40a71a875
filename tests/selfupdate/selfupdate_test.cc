// The release package's program taken out and checked, the swap of the
// program file and its undoing, and the clean-up of what an update leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "selfupdate/selfupdate.h"
#include "support/archives.h"
#include "support/files.h"

namespace tov::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::FixturePath;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WriteArchive;
using testing::WriteTestFile;

// A real program of this system, written by others.
std::string realProgram() { return ReadTestFile("/usr/bin/true"); }

unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(SelfUpdateExtract, TakesTheProgramOnlyWhenItIsOne) {
  const std::string program = realProgram();
  ASSERT_TRUE(program.starts_with("\x7f" "ELF"));
  struct Case {
    std::string name;
    std::function<void(const std::string& package)> make;
    std::string want;  // the bytes written, when it succeeds
    std::string err;   // the error's text, when it fails (a prefix)
  } cases[] = {
      {"the bare program is used unchanged",
       [&](const std::string& p) { WriteTestFile(p, program); }, program, ""},
      {"in a sub-folder, written with backslashes and capitals; the first wins",
       [&](const std::string& p) {
         WriteArchive(p, {{"README.txt", "notes"},
                          {"Release\\Bin\\TOVLOADER", program},
                          {"other/tovloader", program + "second"}});
       },
       program, ""},
      {"a real archive without the program", [](const std::string& p) {
         WriteTestFile(p, ReadFixture("archives/sharpcompress_Zip.deflate.dd.zip"));
       }, "", "update package has no tovloader"},
      {"a Windows program under the right name", [](const std::string& p) {
         WriteArchive(p, {{"tovloader", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(4000, 'x')}});
       }, "", "update package: tovloader is not a Linux program"},
      {"an entry shorter than the signature", [](const std::string& p) {
         WriteArchive(p, {{"tovloader", "\x7f" "EL"}});
       }, "", "update package: tovloader is not a Linux program"},
      {"neither a program nor a ZIP (a real RAR)", [](const std::string& p) {
         WriteTestFile(p, ReadFixture("archives/sharpcompress_Rar5.rar"));
       }, "", "update package: "},
      {"an empty file", [](const std::string& p) { WriteTestFile(p, ""); }, "", "update package: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string package = dir / "TovLoader.update.zip", dest = dir / "tovloader.new", like = dir / "tovloader";
    WriteTestFile(like, "the running program");
    fs::permissions(like, fs::perms(0751));
    c.make(package);
    Error err = ExtractProgram(package, dest, like);
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(ReadTestFile(dest), c.want);
      EXPECT_EQ(modeOf(dest), 0751u) << "as runnable as the program it replaces";
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.text().starts_with(c.err)) << err.text();
      EXPECT_FALSE(fs::exists(dest)) << "nothing is left under the new name";
    }
  }
}

TEST(SelfUpdateSwap, ExeAlwaysNamesAWholeProgram) {
  struct Case {
    std::string name;
    bool withNew;     // a new program is waiting
    bool staleOld;    // an old file of an earlier update is still there
    bool undo;        // the restart failed: the swap is undone
    std::string want; // the program at exe afterwards
    bool ok;
  } cases[] = {
      {"swapped", true, false, false, "new", true},
      {"swapped over a stale old file", true, true, false, "new", true},
      {"swapped and undone", true, false, true, "old", true},
      {"nothing to swap in", false, true, false, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string exe = dir / "tovloader";
    WriteTestFile(exe, "old");
    fs::permissions(exe, fs::perms(0755));
    if (c.withNew) WriteTestFile(NewPath(exe), "new");
    if (c.staleOld) WriteTestFile(OldPath(exe), "stale");
    std::string atExeBetween;
    Error err = Swap(exe, [&] { atExeBetween = ReadTestFile(exe); });
    EXPECT_EQ(!err, c.ok) << err.text();
    if (c.ok) {
      EXPECT_EQ(atExeBetween, "old") << "the previous program stays at exe until the new one replaces it";
      EXPECT_EQ(ReadTestFile(OldPath(exe)), "old");
    }
    if (c.undo) {
      ASSERT_FALSE(Undo(exe));
    }
    EXPECT_EQ(ReadTestFile(exe), c.want);
    EXPECT_FALSE(fs::exists(NewPath(exe)));
    if (!c.ok || c.undo) {
      EXPECT_FALSE(fs::exists(OldPath(exe)));
    }
  }
}

TEST(SelfUpdateSwap, LeftoversOfAnEarlierUpdateAreRemoved) {
  TempDir dir;
  const std::string exe = dir / "tovloader";
  WriteTestFile(exe, "program");
  for (const std::string& p : {OldPath(exe), NewPath(exe), PackagePath(exe), PackagePath(exe) + ".part"}) {
    WriteTestFile(p, "left over");
  }
  EXPECT_TRUE(RemoveLeftovers(exe));
  EXPECT_EQ(testing::ListAll(dir.path()), std::vector<std::string>{"tovloader"});
  EXPECT_TRUE(RemoveLeftovers(exe)) << "nothing left is success too";
}

}  // namespace
}  // namespace tov::selfupdate
