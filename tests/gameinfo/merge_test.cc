#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>

#include "gameinfo/gameinfo.h"
#include "gameinfo/internal.h"
#include "support/files.h"

namespace tov::gameinfo {
namespace {
using testing::LineWith;
using testing::ReadFixture;
using testing::ToCRLF;

TEST(Overlay, ReplacesInPlaceAndInsertsBeforeTheBrace) {
  const std::string base = "\"GameInfo\"\n{\n\tConVars\n\t{\n\t\t\"a\"\t\"1\"  // keep\n\t\tc 5\n\t}\n}\n";
  auto got = Overlay(base, "GameInfo { ConVars { a 2 b 3 c \"x y\" } }");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "\"GameInfo\"\n{\n\tConVars\n\t{\n\t\t\"a\"\t\"2\"  // keep\n\t\tc \"x y\"\n\t\tb\t3\n\t}\n}\n");

  // Text before the closing brace on its line: inserted at the brace.
  got = Overlay("GameInfo { ConVars { a 1 } }", "GameInfo { ConVars { b 2 } New { k v } }");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "GameInfo { ConVars { a 1 \n\tb\t2\n} \n\tNew\n\t{\n\t\tk\tv\n\t}\n}");

  // CR LF bases get CR LF lines; values keep the base's platform condition.
  got = Overlay("GameInfo\r\n{\r\n\tR\r\n\t{\r\n\t\tv \"1\"\t[ !$OSX ]\r\n\t}\r\n}\r\n",
                "GameInfo { R { v 0 w \"\" } }");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "GameInfo\r\n{\r\n\tR\r\n\t{\r\n\t\tv \"0\"\t[ !$OSX ]\r\n\t\tw\t\"\"\r\n\t}\r\n}\r\n");
}

TEST(Overlay, NeverTouchesSearchPathsOrChangesKind) {
  const std::string base = ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi");
  auto same = Overlay(base, "GameInfo { FileSystem { SearchPaths { Game evil } } ConVars { } }");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, base);
  // A value never replaces a block, nor the reverse.
  auto kinds = Overlay("GameInfo { a { x 1 } b 2 }", "GameInfo { a 5 b { y 1 } }");
  ASSERT_TRUE(kinds);
  EXPECT_EQ(*kinds, "GameInfo { a { x 1 } b 2 }");
  // The second of two equal keys pairs with the base's second.
  auto nth = Overlay("GameInfo { k 1 k 2 }", "GameInfo { k 1 k 3 k 4 }");
  ASSERT_TRUE(nth);
  EXPECT_EQ(*nth, "GameInfo { k 1 k 3 \n\tk\t4\n}");

  EXPECT_EQ(Overlay("Other { }", "GameInfo { }").error().text(), "the game's gameinfo.gi: no GameInfo block");
  EXPECT_EQ(Overlay(base, "GameInfo {").error().text(), "a { is never closed");
}

// The base's ConVars block, from its opening to its closing brace.
std::pair<size_t, size_t> conVarsSpan(const std::string& text) {
  auto gi = parseGameInfo(text);
  EXPECT_TRUE(gi);
  for (const node& k : gi->kids) {
    if (k.block && k.key.text == "ConVars") return {k.open, k.close};
  }
  ADD_FAILURE() << "no ConVars";
  return {0, 0};
}

TEST(Overlay, RealGameFilesAsBaseAndAsSource) {
  for (const char* name : {"gameinfo/gameinfo_2024-08-10_build5044.gi", "gameinfo/gameinfo_2026-03-14_build6395.gi"}) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(name) + (crlf ? " CRLF" : ""));
      const std::string base = crlf ? ToCRLF(ReadFixture(name)) : ReadFixture(name);
      // A mod that ships the whole game file with one engine setting and
      // one console variable changed: only the console variable counts.
      std::string mod = ReadFixture(name);
      mod.replace(mod.find("\"1\"", mod.find("\"VulkanOnly\"")), 3, "\"0\"");
      mod.replace(mod.find("\"98304\"", mod.find("\"sv_minrate\"")), 7, "\"12345\"");
      auto got = Overlay(base, mod);
      ASSERT_TRUE(got) << got.error().text();
      std::string want = base;
      want.replace(want.find("\"98304\"", want.find("\"sv_minrate\"")), 7, "\"12345\"");
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(Overlay, AWholeGameFileFromAnotherBuildChangesOnlyConVars) {
  const std::string base = ToCRLF(ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  const std::string older = ReadFixture("gameinfo/gameinfo_2024-08-10_build5044.gi");
  // Lines where the 2024 file differs from the 2026 one, as the 2026 file
  // has them and as a merge of the 2024 file must leave them.
  const std::vector<std::pair<std::string, std::string>> engine = {
      {"tonemapping ", "tonemapping 0 "},
      {"Use32BitDepthBuffer ", "Use32BitDepthBuffer 0"},
      {"Use32BitDepthBufferWithoutStencil", "Use32BitDepthBufferWithoutStencil 0"},
      {"game Deferred", "game Deferred"},
      {"\"VulkanStagingPMBSizeLimitMB\"", "\"VulkanStagingPMBSizeLimitMB\" \"384\""},
  };
  auto got = Overlay(base, older);
  ASSERT_TRUE(got) << got.error().text();
  for (const auto& [key, line] : engine) EXPECT_EQ(LineWith(*got, key), line);
  EXPECT_EQ(LineWith(*got, "GBuffer"), "<no GBuffer>") << "the 2024 RenderModes list is not added";
  // Everything outside ConVars is the game's own text, byte for byte.
  const auto [open, close] = conVarsSpan(base);
  ASSERT_GT(close, open);
  EXPECT_EQ(got->substr(0, open), base.substr(0, open));
  EXPECT_EQ(got->substr(got->size() - (base.size() - close)), base.substr(close));
  // Its console variables are merged as any mod's.
  EXPECT_EQ(LineWith(*got, "\"sv_maxunlag\""), "\"sv_maxunlag\"\t\"0.200\"");

  // A small settings file without FileSystem still changes engine settings.
  got = Overlay(base, "GameInfo { RenderSystem { Use32BitDepthBuffer 1 } ConVars { sv_maxunlag 0.3 } }");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(LineWith(*got, "Use32BitDepthBuffer "), "Use32BitDepthBuffer 1");
  EXPECT_EQ(LineWith(*got, "\"sv_maxunlag\""), "\"sv_maxunlag\"\t\"0.3\"");
}

std::string Mod(const std::string& convars) { return "GameInfo\n{\n\tConVars\n\t{\n" + convars + "\t}\n}\n"; }

TEST(Build, EarlierConfigsWinAndTheMarkerNamesThem) {
  const std::string base = "GameInfo\n{\n\tConVars\n\t{\n\t\ta 1\n\t}\n}\n";
  auto got = build(base, false,
                   {Config{"", Mod("\t\ta 9\n")}, Config{"First\nMod", Mod("\t\ta 2\n\t\tb 1\n")},
                    Config{"Broken", "GameInfo {"}, Config{"Second", Mod("\t\ta 3\n\t\tb 2\n")}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, std::string(kMergeMarker) + "First Mod, Second\nGameInfo\n{\n\tConVars\n\t{\n\t\ta 9\n\t\tb\t1\n\t}\n}\n");
  EXPECT_EQ(got->skipped, std::vector<std::string>{"Broken: a { is never closed"});

  auto user = build(base, false, {Config{"", Mod("\t\ta 5\n")}});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->text.substr(0, kMergeMarker.size() + 15), std::string(kMergeMarker) + "your settings\nG");
  auto none = build(base, false, {Config{"Same", Mod("\t\ta 1\n")}});
  EXPECT_EQ(none->text, std::string(kMergeMarker) + "Same\n" + base) << "named sources are listed";
  EXPECT_EQ(dropMarker(none->text), base);
  EXPECT_EQ(dropMarker(kMergeMarker), kMergeMarker);
}

// A game folder holding a real gameinfo.gi.
struct Game {
  testing::TempDir tmp;
  std::string dir = tmp / "Deadlock";
  std::string gi = dir + "/game/citadel/gameinfo.gi";
  std::string orig;
  explicit Game(bool crlf, const char* name = "gameinfo/gameinfo_2026-03-14_build6395.gi") {
    orig = crlf ? ToCRLF(ReadFixture(name)) : ReadFixture(name);
    testing::WriteTestFile(gi, orig);
  }
  std::string text() const { return testing::ReadTestFile(gi); }
  bool exists(const std::string& suffix) const { return std::filesystem::exists(gi + suffix); }
};

TEST(FixUnfix, LineEditRoundTripKeepsTheFirstBackup) {
  for (bool crlf : {false, true}) {
    Game g(crlf);
    FixResult r = Fix(g.dir, {});
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(std::filesystem::is_directory(g.dir + "/game/citadel/addons"));
    EXPECT_TRUE(Status(g.dir)->Patched());
    EXPECT_EQ(testing::ReadTestFile(g.gi + ".bak"), g.orig);
    const std::string patched = g.text();

    r = Fix(g.dir, {});
    EXPECT_FALSE(r.changed);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(g.text(), patched);

    r = Unfix(g.dir);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(g.text(), g.orig);
    EXPECT_FALSE(Unfix(g.dir).changed);

    // A changed file patched again: the backup still holds the first one.
    testing::WriteTestFile(g.gi, g.orig + "// updated\n");
    EXPECT_TRUE(Fix(g.dir, {}).changed);
    EXPECT_EQ(testing::ReadTestFile(g.gi + ".bak"), g.orig);
    EXPECT_FALSE(g.exists(".tovbase"));
  }
  testing::TempDir empty;
  EXPECT_TRUE(Status(empty.path()).error());
  EXPECT_TRUE(Fix(empty.path(), {}).err);
}

TEST(FixUnfix, SettingsMergeRebuildsFromTheBase) {
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    Game g(crlf);
    const std::vector<Config> mods = {Config{"Fast", Mod("\t\tfps_max 400\n\t\tnew_var \"a b\"\n")}};
    FixResult r = Fix(g.dir, mods);
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_TRUE(r.changed);
    const std::string merged = g.text();
    const std::string eol = crlf ? "\r\n" : "\n";
    EXPECT_TRUE(merged.starts_with(std::string(kMergeMarker) + "Fast" + eol));
    EXPECT_NE(merged.find("\t\tnew_var\t\"a b\"" + eol), std::string::npos);
    EXPECT_TRUE(Status(g.dir)->Patched());
    EXPECT_EQ(testing::ReadTestFile(g.gi + ".tovbase"), g.orig);
    EXPECT_FALSE(g.exists(".bak")) << "the rebuild never writes the line-edit backup";
    for (size_t i = merged.find('\n'); i != std::string::npos; i = merged.find('\n', i + 1)) {
      ASSERT_EQ(merged[i - 1] == '\r', crlf) << "line ending at byte " << i;
    }

    // Again: nothing to write. Other settings: rebuilt from the base, one marker.
    EXPECT_FALSE(Fix(g.dir, mods).changed);
    r = Fix(g.dir, {Config{"Other", Mod("\t\tfps_max 200\n")}});
    EXPECT_TRUE(r.changed);
    const std::string other = g.text();
    EXPECT_TRUE(other.starts_with(std::string(kMergeMarker) + "Other" + eol));
    EXPECT_EQ(other.find(kMergeMarker, 1), std::string::npos);
    EXPECT_EQ(other.find("new_var"), std::string::npos);

    // A broken mod loses only its own settings, and says so.
    r = Fix(g.dir, {Config{"Bad", "GameInfo { x }"}, mods[0]});
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.err.text(), "game settings not merged (Bad: the key \"x\" has no value)");
    EXPECT_EQ(g.text(), merged);

    // The last settings gone: the base plus the search path, no base file.
    r = Fix(g.dir, {});
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(g.text(), Ensure(g.orig)->text);
    EXPECT_FALSE(g.exists(".tovbase"));

    // Merged, then unpatched: the game's own bytes.
    ASSERT_TRUE(Fix(g.dir, mods).changed);
    r = Unfix(g.dir);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(g.text(), g.orig);
    EXPECT_FALSE(g.exists(".tovbase"));

    // The base file deleted by hand: rebuilt from the file minus its marker
    // (whose merged values then count as the game's), and written again.
    ASSERT_TRUE(Fix(g.dir, {Config{"Other", Mod("\t\tfps_max 200\n")}}).changed);
    std::filesystem::remove(g.gi + ".tovbase");
    const std::string lost = Strip(dropMarker(g.text()))->text;
    EXPECT_NE(lost, g.orig);
    r = Fix(g.dir, mods);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(g.text(), merged);
    EXPECT_EQ(testing::ReadTestFile(g.gi + ".tovbase"), lost);
  }
}

TEST(FixUnfix, AGameUpdateBecomesTheNewBase) {
  Game g(true);
  const std::vector<Config> mods = {Config{"Fast", Mod("\t\tfps_max 400\n")}};
  ASSERT_TRUE(Fix(g.dir, mods).changed);
  const std::string update = ToCRLF(ReadFixture("gameinfo/gameinfo_2025-08-18_build5747.gi"));
  testing::WriteTestFile(g.gi, update);
  ASSERT_TRUE(Fix(g.dir, mods).changed);
  EXPECT_EQ(testing::ReadTestFile(g.gi + ".tovbase"), update);
  ASSERT_TRUE(Unfix(g.dir).changed);
  EXPECT_EQ(g.text(), update);
}

TEST(FixUnfix, AFailedWriteLeavesThePreviousFile) {
  Game g(true);
  // The base file cannot be written (a folder stands in its place), so the
  // merged file is never written either.
  std::filesystem::create_directories(g.gi + ".tovbase/x");
  FixResult r = Fix(g.dir, {Config{"Fast", Mod("\t\tfps_max 400\n")}});
  EXPECT_TRUE(r.err);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(g.text(), g.orig);
}

#ifndef _WIN32
// Runs fn where a folder's mode binds: as this user, or, for root (who
// writes into any folder), in a child that drops to an unprivileged uid
// owning `tree`. The answer is 0 when fn holds, 1 when not, 2 when the
// child could not become that user, 3 when it could not reach the tree.
int asUnprivilegedOwner(const std::filesystem::path& tree, const std::function<bool()>& fn) {
  if (::geteuid() != 0) return fn() ? 0 : 1;
  constexpr uid_t kNobody = 65534;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
    if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return 2;
  }
  if (::lchown(tree.c_str(), kNobody, kNobody) != 0) return 2;
  const pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::geteuid() == 0) {
      ::_exit(2);
    }
    // The tree must be this user's to work in; a folder above it that shuts
    // the user out would make every write fail for the wrong reason.
    const std::string probe = (tree / "probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) ::_exit(3);
    ::close(fd);
    ::unlink(probe.c_str());
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

// Windows has no folder a program cannot write into by its mode alone (it
// ignores a folder's read-only flag).
TEST(FixUnfix, AFailedLineEditLeavesThePreviousFile) {
  // The game's folder cannot be written into; the file itself can. With a
  // backup already there, the edit goes straight to the file.
  for (bool backedUp : {false, true}) {
    SCOPED_TRACE(backedUp ? "backup there" : "no backup yet");
    Game h(false);
    const auto citadel = std::filesystem::path(h.gi).parent_path();
    std::filesystem::create_directories(citadel / "addons");
    if (backedUp) testing::WriteTestFile(h.gi + ".bak", h.orig);
    std::filesystem::permissions(citadel, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(asUnprivilegedOwner(h.tmp.path(), [&] { return static_cast<bool>(Fix(h.dir, {}).err); }), 0)
        << "0: the edit failed; 1: it claimed success; 2, 3: the test could not set itself up";
    EXPECT_EQ(h.text(), h.orig);
    std::filesystem::permissions(citadel, std::filesystem::perms::owner_all);
  }
}
#endif

}  // namespace
}  // namespace tov::gameinfo
