// The release package's program taken out and checked, the swap of the
// program file and its undoing, and the clean-up of what an update leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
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

#ifdef _WIN32
// A real program of this system, written by others.
std::string realProgram() {
  const char* root = std::getenv("SystemRoot");
  return ReadTestFile(std::string(root != nullptr ? root : "C:/Windows") + "/system32/cmd.exe");
}
// The start of a program of the other system.
const std::string kForeignProgram = "\x7f" "ELF\2\1\1" + std::string(4000, 'x');
#else
std::string realProgram() { return ReadTestFile("/usr/bin/true"); }
const std::string kForeignProgram = std::string("MZ\x90\0\3\0\0\0", 8) + std::string(4000, 'x');
#endif

#ifndef _WIN32
unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
#endif

TEST(SelfUpdateExtract, TakesTheProgramOnlyWhenItIsOne) {
  const ProgramKind& kind = NativeProgram();
  const std::string program = realProgram();
  ASSERT_TRUE(program.starts_with(kind.magic));
  std::string upper = kind.name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string notProgram = "update package: " + kind.name + " is not " + kind.what;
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
                          {"Release\\Bin\\" + upper, program},
                          {"other/" + kind.name, program + "second"}});
       },
       program, ""},
      {"a real archive without the program", [](const std::string& p) {
         WriteTestFile(p, ReadFixture("archives/sharpcompress_Zip.deflate.dd.zip"));
       }, "", "update package has no " + kind.name},
      {"the other system's program under the right name", [&](const std::string& p) {
         WriteArchive(p, {{kind.name, kForeignProgram}});
       }, "", notProgram},
      {"an entry shorter than the signature", [&](const std::string& p) {
         WriteArchive(p, {{kind.name, kind.magic.substr(0, kind.magic.size() - 1)}});
       }, "", notProgram},
      {"neither a program nor a ZIP (a real RAR)", [](const std::string& p) {
         WriteTestFile(p, ReadFixture("archives/sharpcompress_Rar5.rar"));
       }, "", "update package: "},
      {"an empty file", [](const std::string& p) { WriteTestFile(p, ""); }, "", "update package: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string package = dir / "TovLoader.update.zip", dest = dir / (kind.name + ".new"),
                      like = dir / kind.name;
    WriteTestFile(like, "the running program");
    fs::permissions(like, fs::perms(0751));
    c.make(package);
    Error err = ExtractProgram(package, dest, like);
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(ReadTestFile(dest), c.want);
#ifndef _WIN32  // Windows files have no mode: any program file runs.
      EXPECT_EQ(modeOf(dest), 0751u) << "as runnable as the program it replaces";
#endif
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
    std::string atExeBetween, atOldBetween;
    bool existsBetween = false;
    Error err = Swap(exe, [&] {
      atExeBetween = ReadTestFile(exe);
      atOldBetween = ReadTestFile(OldPath(exe));
      existsBetween = fs::exists(exe);
    });
    EXPECT_EQ(!err, c.ok) << err.text();
    if (c.ok) {
#ifdef _WIN32
      // A running program's file can be renamed but not replaced: it moves
      // to its second name first, so exe names nothing between the steps.
      EXPECT_EQ(atOldBetween, "old");
      EXPECT_FALSE(existsBetween);
#else
      EXPECT_EQ(atExeBetween, "old") << "the previous program stays at exe until the new one replaces it";
#endif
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
