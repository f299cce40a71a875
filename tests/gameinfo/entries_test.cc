/*
 * Checks how console variables are read out of a ConVars block, which keys and values are
 * accepted, and how chosen settings are written back as a small config. Most tests wrap a few
 * lines with ConVars(), pass the text to Entries() and compare the entries in file order. Real
 * game files and a folder of odd inputs then go through the same reader, the latter also through
 * Ensure and Overlay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "gameinfo/gameinfo.h"
#include "gameinfo/internal.h"
#include "support/files.h"

namespace tov::gameinfo {
namespace {

// The body must bring its own line ends; the frame around it uses CR LF.
std::string ConVars(const std::string& body) { return "GameInfo\r\n{\r\n\tConVars\r\n\t{\r\n" + body + "\t}\r\n}\r\n"; }

TEST(Entries, SectionsDefaultsNotesAndDuplicates) {
  const std::string text = ConVars(
      "\t\t// ===== 1. Graphics =====\r\n"
      "\t\t// \"r_shadows\" \"1\" // default: 1 | Shadows on\r\n"
      "\t\t\"r_shadows\" \"0\" // default: 0 | Cheaper shadows \\\\\r\n"
      "\t\t\"r_shadows\" \"2\"\r\n"
      "\t\tfps_max 240 //Default \"300\"\r\n"
      "\t\t// ----- END OF GRAPHICS -----\r\n"
      "\t\tnested\r\n\t\t{\r\n\t\t\tinner 1\r\n\t\t}\r\n"
      "\t\t\"cl_a\" \"x y\"  // || just a note\r\n"
      "\t\t// --- 2.5 --- \r\n"
      "\t\t// cl_b \"3\"\r\n");
  // The active r_shadows "0" wins over both the commented-out line before it and the repeat after
  // it. The END line closes Graphics, so cl_a falls under "Other", and the nested block yields
  // nothing. The title loses its leading "1." but "2.5" stays whole. The last field marks cl_b as
  // commented out.
  const std::vector<Entry> want = {
      {"r_shadows", "0", "0", "Cheaper shadows", "Graphics", false},
      {"fps_max", "240", "300", "", "Graphics", false},
      {"cl_a", "x y", "", "just a note", "Other", false},
      {"cl_b", "3", "", "", "2.5", true},
  };
  EXPECT_EQ(Entries(text), want);
}

TEST(Entries, WhereTheBlockIsAndIsNot) {
  // Commented-out settings before any section are not offered.
  EXPECT_EQ(Entries(ConVars("\t\t// cl_b \"3\"\r\n\t\ta 1\r\n")),
            (std::vector<Entry>{{"a", "1", "", "", "", false}}));
  // A setting directly under GameInfo is not in a ConVars block, so it is not read.
  EXPECT_TRUE(Entries("GameInfo { a 1 }").empty());
  EXPECT_TRUE(Entries("").empty());
  // The walk ends at the block's closing brace.
  EXPECT_EQ(Entries("\"convars\"\n{\na 1\n}\nb 2\n").size(), 1u);
  // Titles that are too long or hold an address are no sections.
  const std::string longTitle(61, 'x');
  // Neither title opens a section, so the setting after them has an empty one.
  auto e = Entries(ConVars("\t\t// == " + longTitle + " ==\r\n\t\t// == http://x.y ==\r\n\t\ta 1\r\n"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Section, "");

  // The real game files: every plain ConVars value is offered (the blocks
  // "rate", "voice_always_sample_mic" and "speaker_config" are not), none is off.
  struct Real {
    std::string name;
    size_t count;
    std::string key, value;
  };
  for (const Real& r : {Real{"gameinfo/gameinfo_2026-03-14_build6395.gi", 50, "fps_max", "400"},
                        Real{"gameinfo/core_gameinfo.gi", 2, "snd_envelope_rate", "100"}}) {
    auto real = Entries(testing::ToCRLF(testing::ReadFixture(r.name)));
    EXPECT_EQ(real.size(), r.count) << r.name;
    for (const auto& x : real) EXPECT_FALSE(x.Off) << x.Key;
    auto it = std::find_if(real.begin(), real.end(), [&](const Entry& x) { return x.Key == r.key; });
    ASSERT_NE(it, real.end()) << r.name;
    EXPECT_EQ(it->Value, r.value) << r.name;
  }
}

TEST(Entries, LongNotesAreCutOnACharacterBoundary) {
  std::string note;
  for (int i = 0; i < 400; ++i) note += "é";  // 800 bytes
  auto e = Entries(ConVars("\t\ta 1 // " + note + "\r\n"));
  ASSERT_EQ(e.size(), 1u);
  // Each é takes two bytes, so the 600 bytes kept are 300 whole characters, followed by the
  // ellipsis.
  EXPECT_EQ(e[0].Note, note.substr(0, 600) + "…");
  // The note directly follows the value: the empty default is left out of the JSON.
  EXPECT_EQ(DumpJSON(e[0].ToJSON()).substr(0, 29), R"({"key":"a","value":"1","note")");
  EXPECT_EQ(DumpJSON(Entry{"k", "v", "", "", "", true}.ToJSON()), R"({"key":"k","value":"v","off":true})");
}

TEST(Entries, ValidKeyValueAndTheSettingsFile) {
  EXPECT_TRUE(ValidKey("cl_a.b_2"));
  EXPECT_TRUE(ValidKey(std::string(96, 'k')));
  // A key starts with a letter and has at most 96 characters, so 97 is one too many.
  for (const std::string& bad : std::vector<std::string>{"", "1a", "a-b", "a b", std::string(97, 'k')}) EXPECT_FALSE(ValidKey(bad)) << bad;
  EXPECT_TRUE(ValidValue("1.5 x"));
  EXPECT_TRUE(ValidValue(""));
  EXPECT_TRUE(ValidValue(std::string(64, 'v')));
  // Quotes, braces, backslashes and line ends could break the file's syntax, so a value may not
  // hold them. Blanks at either end and a 65th character are refused too.
  for (const std::string& bad : std::vector<std::string>{" 1", "1\t", std::string(65, 'v'), "a\\b", "a\"b", "{", "}", "a\nb", "a\rb"}) {
    EXPECT_FALSE(ValidValue(bad)) << bad;
  }
  // The second list decides which settings are written and in what order, so b comes before a.
  // Invalid keys or values, listed names without a value and unlisted settings are skipped without
  // an error.
  const std::string cfg = ConVarsConfig({{"b", "2"}, {"a", "1"}, {"bad key", "1"}, {"c", "x\"y"}, {"unlisted", "1"}},
                                        {"b", "a", "bad key", "c", "missing"});
  EXPECT_EQ(cfg, "GameInfo\n{\n\tConVars\n\t{\n\t\t\"b\"\t\"2\"\n\t\t\"a\"\t\"1\"\n\t}\n}\n");
  EXPECT_FALSE(CheckConfig(cfg));
  // Reading the written file back gives the same two settings in the same order.
  EXPECT_EQ(Entries(cfg), (std::vector<Entry>{{"b", "2", "", "", "", false}, {"a", "1", "", "", "", false}}));
}

// Inputs that stress the gameinfo.gi readers' edges (cut quotes, unbalanced
// and deeply nested braces, NUL bytes, byte-order marks, odd line ends).
TEST(Entries, FuzzRegressions) {
  const std::string dir = testing::TestDataPath("gameinfo", "fuzz");
  // Counts the inputs, so that an empty folder fails the test instead of passing it unseen.
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    const std::string text = testing::ReadTestFile(entry.path().string());
    replayed++;
    for (const Entry& e : Entries(text)) EXPECT_FALSE(e.Key.empty());
    (void)CheckConfig(text);
    // Ensure may refuse a broken input, but text that it does return must pass Check as patched.
    if (auto ensured = Ensure(text)) {
      EXPECT_TRUE(Check(ensured->text)->Patched());
    }
    // A file merged onto itself changes nothing.
    if (auto self = Overlay(text, text)) {
      EXPECT_EQ(*self, text);
    }
  }
  EXPECT_GT(replayed, 0) << "no inputs in " << dir;
}

}  // namespace
}  // namespace tov::gameinfo
