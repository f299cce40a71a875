/*
 * Covers the two halves of crash reporting: pulling the engine's fatal message out of a dump's raw
 * bytes, and finding the dumps written since a given time. Messages are searched in byte strings
 * built in memory, then in files around the read limit. The search for dumps runs on a made-up
 * game folder whose file times are set by hand, so the results don't depend on the clock.
 */
#include "crashdump/crashdump.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/game_files.h"

namespace tov::crashdump {
namespace {

using testing::TempDir;
using testing::WriteTestFile;

std::string utf16(std::string_view text) { return testing::UTF16LE(text); }

// Binary noise around the strings, as in a real dump.
std::string noise(size_t n) {
  std::string out;
  // Since 37 is odd, 256 bytes in a row hold each value once, zeros included, and each run gets
  // the same noise.
  for (size_t i = 0; i < n; i++) out.push_back(static_cast<char>((i * 37 + 11) % 256));
  return out;
}

TEST(CrashDump, MessageFromPicksTheMostFrequentText) {
  // Built with a length, because appending the literal "\0" would add nothing. Wide text is
  // followed by two of these, as its terminator is two bytes.
  const std::string z(1, '\0');
  // Frequency decides first, and length only breaks a tie: three short messages beat two long
  // ones, and "bad pak", found once in each encoding, counts as two. In the high byte case the
  // text breaks off after "caf", and three characters are too few.
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"ascii", noise(64) + "FATAL ERROR: Failed to load citadel/addons/pak01_dir.vpk" + z + noise(32),
       "Failed to load citadel/addons/pak01_dir.vpk"},
      {"utf-16", noise(64) + utf16("FATAL ERROR: Out of memory") + z + z + noise(9), "Out of memory"},
      {"found more often beats longer",
       utf16("FATAL ERROR: a rather long message in wide text") + z + z + noise(8) +
           utf16("FATAL ERROR: a rather long message in wide text") + z + z +
           "FATAL ERROR: short one" + z + "FATAL ERROR: short one" + z + "FATAL ERROR: short one" + z,
       "short one"},
      {"equally often: the longer", "FATAL ERROR: abcd" + z + "FATAL ERROR: abcdef" + z, "abcdef"},
      {"counted over both encodings",
       "FATAL ERROR: bad pak" + z + utf16("FATAL ERROR: bad pak") + z + z + "FATAL ERROR: other text" + z,
       "bad pak"},
      {"three characters are too few", "FATAL ERROR: abc" + z, ""},
      {"white space trimmed", "FATAL ERROR:    spaced out   \r\n", "spaced out"},
      {"stops at a wide character with a high byte", utf16("FATAL ERROR: caf") + "\xe9\x01" + utf16("xyz"), ""},
      // The space after the marker is one of the 300.
      {"capped at 300 characters", "FATAL ERROR: " + std::string(400, 'x'), std::string(299, 'x')},
      {"marker at the end", noise(10) + "FATAL ERROR:", ""},
      {"no marker", noise(5000), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageFrom(c.bytes), c.want) << c.what;
}

TEST(CrashDump, MessageReadsAtMost32MiB) {
  TempDir dir;
  constexpr size_t k32MiB = 33554432;
  const std::string msg = "FATAL ERROR: Engine crashed";
  const std::string within = dir / "within.mdmp", beyond = dir / "beyond.mdmp";
  // Filler, message and final NUL add up to exactly 32 MiB, so the message ends right at the
  // limit. In the second file it starts past it.
  WriteTestFile(within, std::string(k32MiB - msg.size() - 1, 'a') + msg + '\0');
  WriteTestFile(beyond, std::string(k32MiB + 1, 'a') + msg + '\0');
  EXPECT_EQ(Message(within), "Engine crashed");
  EXPECT_EQ(Message(beyond), "") << "the marker lies past the read limit";
  EXPECT_EQ(Message(dir / "missing.mdmp"), "");
}

using testing::SetFileTime;

TEST(CrashDump, FindListsNewerGameDumpsNewestFirst) {
  TempDir dir;
  const std::string game = dir / "Deadlock";
  const std::string bin = Dir(game);
  // Joined with the system's separator; compared as paths.
  EXPECT_EQ(std::filesystem::path(bin), std::filesystem::path(game + "/game/bin/win64"));
  EXPECT_TRUE(Find(game, Time()).empty()) << "no folder, no dumps";
  const Time since = *Time::Parse("2026-06-01T12:00:00Z");
  struct File {
    std::string name;
    int offset;  // seconds after since
  } files[] = {
      {"deadlock_2026_0601_1201.mdmp", 60},
      {"DEADLOCK_2026_0601_1205_ERROR.MDMP", 300},
      {"deadlock_old.mdmp", 0},          // not strictly after
      {"deadlock_older.mdmp", -60},
      {"steam_deadlock_x.mdmp", 120},    // not the game's
      {"deadlock_x.dmp", 120},
      {"deadlock_notes.mdmp.txt", 120},
  };
  for (const File& f : files) {
    // The time is set after writing, because writing would move it to now.
    WriteTestFile(bin + "/" + f.name, "MDMP");
    SetFileTime(bin + "/" + f.name, since.Add(std::chrono::seconds(f.offset)));
  }
  // Its name and its time, 200 s after the start, would both qualify, so only being a folder keeps
  // it out.
  std::filesystem::create_directories(bin + "/deadlock_folder.mdmp");
  SetFileTime(bin + "/deadlock_folder.mdmp", since.Add(std::chrono::seconds(200)));

  const std::vector<Dump> got = Find(game, since);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Name, "DEADLOCK_2026_0601_1205_ERROR.MDMP");
  // Both dumps hold the same four bytes; the flag goes with the _ERROR ending of the name, whose
  // upper case doesn't stop the match.
  EXPECT_TRUE(got[0].Error);
  EXPECT_EQ(std::filesystem::path(got[0].Path), std::filesystem::path(bin + "/DEADLOCK_2026_0601_1205_ERROR.MDMP"));
  EXPECT_EQ(got[0].Time.Unix(), since.Unix() + 300);
  EXPECT_EQ(got[1].Name, "deadlock_2026_0601_1201.mdmp");
  EXPECT_FALSE(got[1].Error);
  EXPECT_EQ(DumpJSON(got[1].ToJSON()).find("path"), std::string::npos) << "the path is never written out";
}

}  // namespace
}  // namespace tov::crashdump
