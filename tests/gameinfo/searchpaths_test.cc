/*
 * Tests the code that adds the loader's entries to the SearchPaths block of a gameinfo.gi, takes
 * them out again, and parses the file as a whole. Check reports what is missing, Ensure adds it
 * and Strip removes it; the last two return a new text and a changed flag, so the tests chain them
 * and compare bytes. These three accept a bare SearchPaths block, whereas parseGameInfo builds a
 * tree of nodes and insists on a GameInfo block around it. CheckConfig adds a size limit and its
 * own wording to the parser's errors.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gameinfo/gameinfo.h"
#include "gameinfo/internal.h"
#include "support/files.h"

namespace tov::gameinfo {
namespace {
using testing::ReadFixture;
using testing::ToCRLF;

const char* const kRealFiles[] = {
    "gameinfo/gameinfo_2024-08-10_build5044.gi",
    "gameinfo/gameinfo_2025-08-18_build5747.gi",
    "gameinfo/gameinfo_2026-03-14_build6395.gi",
};

// The entries land directly between the braces, so each must bring its own indent and final
// newline; without the newline the closing brace would join the last entry's line.
std::string Block(const std::string& entries) {
  return "GameInfo\n{\n\tFileSystem\n\t{\n\t\tSearchPaths\n\t\t{\n" + entries + "\t\t}\n\t}\n}\n";
}

TEST(SearchPaths, RealFilesPatchAndUnpatchBackToTheSameBytes) {
  for (const char* name : kRealFiles) {
    for (bool crlf : {false, true}) {
      const std::string orig = crlf ? ToCRLF(ReadFixture(name)) : ReadFixture(name);
      SCOPED_TRACE(std::string(name) + (crlf ? " CRLF" : " LF"));
      auto before = Check(orig);
      ASSERT_TRUE(before) << before.error().text();
      EXPECT_FALSE(before->Addons);
      // The order counts as well as the content: Ensure writes the missing entries in this same
      // order.
      EXPECT_EQ(before->MissingWrite, (std::vector<std::string>{"Mod citadel", "Write citadel", "Mod core", "Write core"}));

      auto patched = Ensure(orig);
      ASSERT_TRUE(patched);
      EXPECT_TRUE(patched->changed);
      EXPECT_TRUE(Check(patched->text)->Patched());
      // The search string spans two lines, so the addons entry must sit directly above the plain
      // Game citadel entry, with the file's own line break between them.
      EXPECT_NE(patched->text.find("\t\t\tGame\t\t\t\tcitadel/addons" + std::string(crlf ? "\r\n" : "\n") +
                                   "\t\t\tGame\t\t\t\tcitadel"),
                std::string::npos);
      // Every line keeps the file's line ending.
      for (size_t i = patched->text.find('\n'); i != std::string::npos; i = patched->text.find('\n', i + 1)) {
        ASSERT_EQ(i > 0 && patched->text[i - 1] == '\r', crlf) << "line ending at byte " << i;
      }
      // Ensure is idempotent: run on its own output it reports no change and gives the same bytes.
      auto again = Ensure(patched->text);
      ASSERT_TRUE(again);
      EXPECT_FALSE(again->changed);
      EXPECT_EQ(again->text, patched->text);

      auto stripped = Strip(patched->text);
      ASSERT_TRUE(stripped);
      EXPECT_TRUE(stripped->changed);
      EXPECT_EQ(stripped->text, orig);
      EXPECT_FALSE(Strip(orig)->changed);
    }
  }
}

TEST(SearchPaths, EnsureFormatsNewLinesLikeTheirNeighbours) {
  // Lacks only the addons line and Write core. The first line is 36 bytes long (3 tabs, 13 for the
  // key, 1 tab, 18 for the value, 1 newline), so full.substr(36) below is everything after it;
  // whoever edits that line must adjust the 36.
  const std::string full =
      "\t\t\tGame_Language\tcitadel_*LANGUAGE*\n"
      "\t\t\tGame\t\tcitadel\n"
      "\t\t\tGame\t\tcore\n"
      "\t\t\tMod\t\tcitadel\n"
      "\t\t\tWrite\t\tcitadel\n"
      "\t\t\tMod\t\tcore\n";
  struct Case {
    std::string entries;
    std::string want;
  };
  const Case cases[] = {
      // Only the addons line is missing: it goes before the first entry that
      // is not Game_..., shaped like it.
      {full + "\t\t\tWrite\t\tcore\n",
       "\t\t\tGame_Language\tcitadel_*LANGUAGE*\n\t\t\tGame\t\tcitadel/addons\n" + full.substr(36) +
           "\t\t\tWrite\t\tcore\n"},
      // Write core too: after the last entry, shaped like it.
      {full, "\t\t\tGame_Language\tcitadel_*LANGUAGE*\n\t\t\tGame\t\tcitadel/addons\n" + full.substr(36) +
                 "\t\t\tWrite\t\tcore\n"},
      // An empty block: one tab deeper than the brace, four tabs between.
      {"", "\t\t\tGame\t\t\t\tcitadel/addons\n\t\t\tMod\t\t\t\tcitadel\n\t\t\tWrite\t\t\t\tcitadel\n"
           "\t\t\tMod\t\t\t\tcore\n\t\t\tWrite\t\t\t\tcore\n"},
      // Only Game_ entries: addons before the closing brace, writes after
      // the last entry; an entry with one word gets four tabs.
      {"\t\t\tGame_X\n", "\t\t\tGame_X\n\t\t\tGame\t\t\t\tcitadel/addons\n\t\t\tMod\t\t\t\tcitadel\n"
                         "\t\t\tWrite\t\t\t\tcitadel\n\t\t\tMod\t\t\t\tcore\n\t\t\tWrite\t\t\t\tcore\n"},
      // Present in another spelling: nothing to add but the write entries.
      {"  \"GAME\"  \"Citadel\\Addons\"\n", "  \"GAME\"  \"Citadel\\Addons\"\n  Mod  citadel\n  Write  citadel\n"
                                            "  Mod  core\n  Write  core\n"},
  };
  for (const auto& c : cases) {
    auto got = Ensure(Block(c.entries));
    ASSERT_TRUE(got) << c.entries;
    EXPECT_EQ(got->text, Block(c.want)) << c.entries;
  }
}

TEST(SearchPaths, StripRemovesOnlyTheLoadersLines) {
  // Write entries go when they end the block, but a Write citadel with a Game entry after it
  // stays. The addons line is matched whatever its case, quotes or slash direction, and goes
  // whole, trailing comment included.
  const std::pair<std::string, std::string> cases[] = {
      {"\t\t\tGame citadel\n\t\t\tMod citadel\n\t\t\tWrite core\n", "\t\t\tGame citadel\n"},
      {"\t\t\tWrite citadel\n\t\t\tGame core\n", "\t\t\tWrite citadel\n\t\t\tGame core\n"},
      {"\t\t\tGame core\n\t\t\tgame \"CITADEL\\addons\" // mine\n\t\t\tGame x\n", "\t\t\tGame core\n\t\t\tGame x\n"},
  };
  for (const auto& [in, want] : cases) {
    auto got = Strip(Block(in));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, Block(want)) << in;
  }
}

TEST(SearchPaths, FindingTheBlock) {
  EXPECT_TRUE(Check("FileSystem {\n  searchpaths // here\n\n  // comment\n  {\n  Game citadel/addons\n  }\n}"));
  // The name must stand unquoted on a line without the brace, or the block counts as not found. In
  // the last case the one closing brace ends the nested block, which leaves the outer one open.
  const std::pair<std::string, std::string> errors[] = {
      {"GameInfo { }", "gameinfo.gi: no SearchPaths block found"},
      {"SearchPaths {\n Game core\n}\n", "gameinfo.gi: no SearchPaths block found"},
      {"\"SearchPaths\"\n{\n}\n", "gameinfo.gi: no SearchPaths block found"},
      {"SearchPaths\n\nGame core\n", "gameinfo.gi: SearchPaths without {"},
      {"SearchPaths\n", "gameinfo.gi: SearchPaths without {"},
      {"SearchPaths\n{\n Game core\n {\n }\n", "gameinfo.gi: SearchPaths block not closed"},
  };
  for (const auto& [text, want] : errors) {
    // Ensure and Strip share a signature, so one loop covers both; Check returns another type and
    // is called on its own below.
    for (auto fn : {&Ensure, &Strip}) {
      auto got = fn(text);
      ASSERT_FALSE(got) << text;
      EXPECT_EQ(got.error().text(), want);
    }
    EXPECT_EQ(Check(text).error().text(), want);
  }
  // Entries of nested blocks are not the block's own.
  auto r = Check("SearchPaths\n{\n x\n {\n Game citadel/addons\n }\n}\n");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Addons);
  EXPECT_EQ(DumpJSON(r->ToJSON()),
            R"({"addons":false,"missingWrite":["Mod citadel","Write citadel","Mod core","Write core"]})");
}

TEST(Parser, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"GameInfo {", "a { is never closed"},
      {"GameInfo { } }", "a } without its {"},
      {"GameInfo { { } }", "a key without a value"},
      {"GameInfo { a }", R"(the key "a" has no value)"},
      {"GameInfo", "a key without a value"},
      {"Other { a b }", "no GameInfo block"},
      {"GameInfo b", "no GameInfo block"},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseGameInfo(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().text(), want) << text;
  }
  // The braces are never closed either, so the depth limit has to strike before the parser reaches
  // the end of the text and reports that instead. Without a limit, such input could exhaust the
  // stack of a recursive parser.
  std::string deep = "GameInfo { ";
  for (int i = 0; i < 100000; ++i) deep += "a{";
  EXPECT_EQ(parseGameInfo(deep).error().text(), "blocks are nested too deeply");
}

TEST(Parser, TokensKeepTheirOffsets) {
  // Offsets count from the start of the raw text, byte order mark included: the mark takes bytes 0
  // to 2, the opening brace is at 19, and the quoted value runs from 23 up to but not including
  // 28. The single slash in a/b does not start a comment.
  const std::string text = "\xEF\xBB\xBF\"GameInfo\" // c\n{ k \"v w\" a/b \"x\\\" }\n";
  auto gi = parseGameInfo(text);
  ASSERT_TRUE(gi) << gi.error().text();
  ASSERT_EQ(gi->kids.size(), 2u);
  EXPECT_EQ(gi->kids[1].val.text, "x\\") << "a backslash escapes nothing";
  const node& k = gi->kids[0];
  EXPECT_EQ(k.val.text, "v w");
  EXPECT_TRUE(k.val.quoted);
  EXPECT_EQ(text.substr(k.val.start, k.val.end - k.val.start), "\"v w\"");
  EXPECT_EQ(text[gi->open], '{');
  EXPECT_EQ(text[gi->close], '}');
  EXPECT_FALSE(parseGameInfo("GameInfo { a \"b }"));
  for (const char* name : kRealFiles) EXPECT_TRUE(parseGameInfo(ToCRLF(ReadFixture(name)))) << name;
  EXPECT_TRUE(parseGameInfo(ReadFixture("gameinfo/core_gameinfo.gi")));
}

TEST(CheckConfig, SizeLimitAndErrors) {
  // Padding with spaces keeps the text valid, so only its length decides: MaxConfigSize bytes pass
  // and one more is refused. An empty Error means success.
  std::string exact = "gameinfo { a b }\n";
  exact.resize(MaxConfigSize, ' ');
  EXPECT_FALSE(CheckConfig(exact));
  EXPECT_EQ(CheckConfig(exact + " ").text(), "the gameinfo.gi is too big");
  // The parser's message follows the prefix, and the parser's error stays reachable through
  // cause().
  Error err = CheckConfig("GameInfo { ConVars { a 1 }");
  EXPECT_EQ(err.text(), "the gameinfo.gi can't be read: a { is never closed");
  EXPECT_TRUE(err.cause());
}

}  // namespace
}  // namespace tov::gameinfo
