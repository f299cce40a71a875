/*
 * Pins down how ParseVDF reads text and how Get and Sub look values up in the result. Small tables
 * fix the grammar and the exact error texts, and a generated input fixes the nesting limit. The
 * last tests run the reader over folders of real and stress inputs, so a file added there is
 * tested without a code change. Error texts appear both in the Errors table and in the fuzz test's
 * known set, so a changed message must be changed in both.
 */
#include "steam/vdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/files.h"

namespace tov::steam {
namespace {

TEST(VDF, ParsesAndLooksUp) {
  // An empty want stands for a failed lookup: Get reports a missing key, a block or a string
  // mid-path as "", not as an error.
  struct Case {
    std::string text;
    std::vector<std::string_view> path;
    std::string want;
  };
  const Case cases[] = {
      {"a b", {"a"}, "b"},
      {"a { b c }", {"a", "b"}, "c"},
      {"a { b c }", {"a"}, ""},             // a block where a string is wanted
      {"a b", {"a", "b"}, ""},              // a string mid-path
      {"a { b c }", {"a", "x"}, ""},        // missing key
      {R"("k" "\q\\x\"y\n")", {"k"}, "q\\x\"y\n"},
      {"k 1\n// a comment line\nj 2", {"j"}, "2"},
      {"k a/b", {"k"}, "a/b"},
      {"k a//b", {"k"}, "a//b"},           // no comment inside a bare string
      {"k / j 2", {"k"}, "/"},
      {"u { \"Timestamp\" \"9\" }", {"u", "timestamp"}, "9"},
      {"k 1 k 2", {"k"}, "2"},             // a repeated key replaces
      {"k \"x\ty\"", {"k"}, "x\ty"},
  };
  for (const auto& c : cases) {
    auto doc = ParseVDF(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().text();
    std::string got;
    // A braced key list has its length fixed in the source, so each path length needs its own
    // case. A row with three keys would leave got empty without any lookup.
    switch (c.path.size()) {
      case 1: got = doc->Get({c.path[0]}); break;
      case 2: got = doc->Get({c.path[0], c.path[1]}); break;
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(VDF, Errors) {
  // In "a { b }" the brace does not count as b's value, so the error names b. In the last row the
  // escaped quote does not close the string.
  const std::pair<std::string, std::string> cases[] = {
      {"a", R"(vdf: key "a" without value)"},
      {"a { b }", R"(vdf: key "b" without value)"},
      {"a {", "vdf: missing }"},
      {"}", "vdf: unexpected }"},
      {"{", "vdf: unexpected {"},
      {"a \"b", "vdf: unterminated string"},
      {"a \"b\\", "vdf: unterminated string"},
      {"a \"b\\\"", "vdf: unterminated string"},
  };
  for (const auto& [text, want] : cases) {
    auto doc = ParseVDF(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().text(), want) << text;
  }
}

TEST(VDF, DeepNestingIsRefusedNotACrash) {
  std::string ok, deep;
  // Exactly kMaxVDFDepth nested blocks must still parse, so the limit itself is allowed.
  for (int i = 0; i < kMaxVDFDepth; ++i) ok += "a { ";
  ok += "k v";
  for (int i = 0; i < kMaxVDFDepth; ++i) ok += " }";
  EXPECT_TRUE(ParseVDF(ok));
  // No block is ever closed, yet the expected error is the depth one and not "missing }": the
  // reader must give up before the end of the input.
  for (int i = 0; i < 100000; ++i) deep += "a{";
  auto doc = ParseVDF(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text(), "vdf: nested too deeply");
}

TEST(VDF, SubFollowsTheLookupRule) {
  auto doc = ParseVDF("LibraryFolders { x { path p } } s v");
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->Sub("libraryfolders"), nullptr);
  EXPECT_EQ(doc->Sub("libraryfolders")->Get({"x", "PATH"}), "p");
  // A key holding a string and a missing key both give null, so callers check the pointer before
  // using it.
  EXPECT_EQ(doc->Sub("s"), nullptr);
  EXPECT_EQ(doc->Sub("none"), nullptr);
}

TEST(VDF, ReadsRealSteamFiles) {
  // Every entry of this folder goes through ParseVDF, so a fixture in another format would fail
  // here.
  for (const auto& entry : std::filesystem::directory_iterator(testing::FixturePath("steam"))) {
    auto doc = ParseVDF(testing::ReadTestFile(entry.path().string()));
    EXPECT_TRUE(doc) << entry.path() << ": " << doc.error().text();
  }
  auto reg = ParseVDF(testing::ReadFixture("steam/registry_linux_2017.vdf"));
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->Get({"Registry", "HKCU", "Software", "Valve", "Steam", "language"}), "german");
  auto lower = ParseVDF(testing::ReadFixture("steam/appmanifest_2519830_lowercase_key.acf"));
  ASSERT_TRUE(lower);
  EXPECT_FALSE(lower->Get({"AppState", "LastUpdated"}).empty()) << "lastupdated in lower case";
}

// Inputs that once broke the reader, kept from fuzzing.
// Inputs that stress the reader's edges (cut quotes, unbalanced and deeply
// nested braces, NUL bytes, byte-order marks): each either parses or fails
// with one of the reader's own messages.
TEST(VDF, FuzzRegressions) {
  const std::string dir = testing::TestDataPath("steam", "fuzz");
  const std::set<std::string> known = {"vdf: unterminated string", "vdf: missing }", "vdf: unexpected }",
                                       "vdf: unexpected {", "vdf: nested too deeply"};
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto doc = ParseVDF(testing::ReadTestFile(entry.path().string()));
    replayed++;
    // Parsing successfully is a fine outcome too; only failures have their message checked.
    if (doc) continue;
    const std::string text = doc.error().text();
    // Missing-value errors quote the key from the input, so they are matched by start and end, not
    // by the whole text.
    EXPECT_TRUE(known.contains(text) || (text.starts_with("vdf: key ") && text.ends_with(" without value")))
        << entry.path() << ": " << text;
  }
  // Without this count an empty folder would pass unnoticed.
  EXPECT_GT(replayed, 0) << "no inputs in " << dir;
}

}  // namespace
}  // namespace tov::steam
