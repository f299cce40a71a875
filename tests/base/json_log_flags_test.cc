/*
 * Covers three small pieces of base code: the JSON writer's escaping and key order, the ring of
 * recent log lines, and the command-line flag parser. The flag tests register variables with a
 * FlagSet, parse a list of arguments and then look at the outcome, the variables and the arguments
 * left over. Each piece is tested alone and shares no state with the others.
 */
#include <gtest/gtest.h>

#include "base/flags.h"
#include "base/json.h"
#include "base/log.h"

namespace tov {
namespace {

TEST(JSON, EscapesHTMLSensitiveCharactersAndKeepsKeyOrder) {
  Json j;
  j["zeta"] = "<b>&</b>";
  j["alpha"] = "line\u2028sep";
  EXPECT_EQ(DumpJSON(j), R"({"zeta":"\u003cb\u003e\u0026\u003c/b\u003e","alpha":"line\u2028sep"})");
  // Other characters that share the first byte of U+2028 stay as they are;
  // a special character last in the text is still replaced.
  EXPECT_EQ(DumpJSON(Json("5\u20ac\u2029\u2028>")), R"("5€\u2029\u2028\u003e")");
  EXPECT_EQ(DumpJSON(Json("plain")), R"("plain")");
}

TEST(LogRing, JoinsPartialWritesAndKeepsNewest80) {
  LogRing ring;
  ring.Write("a\nb");
  // The "b" left without a newline by the first write is held back and completed here, so the tail
  // has "bc" and not two entries.
  ring.Write("c\n");
  EXPECT_EQ(ring.Tail(), (std::vector<std::string>{"a", "bc"}));

  LogRing full;
  for (int i = 1; i <= 100; i++) full.Write("line " + std::to_string(i) + "\n");
  auto tail = full.Tail();
  ASSERT_EQ(tail.size(), 80u);
  EXPECT_EQ(tail.front(), "line 21");
  EXPECT_EQ(tail.back(), "line 100");
}

// One command line and what parsing it must give. The variables and rest are compared only when
// the outcome is kOk.
struct FlagCase {
  std::vector<std::string> args;
  FlagSet::Outcome outcome;
  bool background;
  std::string url;
  std::vector<std::string> rest;
};

TEST(FlagSet, ParsesLikeTheClassicFlagPackage) {
  // Parsing stops at the first argument that is not a flag, so after "extra" even "-background" is
  // left in the rest. A "--" also ends the flags but is itself dropped. A boolean takes its value
  // only after "=", while a string may take the next argument.
  const FlagCase cases[] = {
      {{}, FlagSet::Outcome::kOk, false, "", {}},
      {{"--background"}, FlagSet::Outcome::kOk, true, "", {}},
      {{"-background=false"}, FlagSet::Outcome::kOk, false, "", {}},
      {{"-background=TRUE"}, FlagSet::Outcome::kOk, true, "", {}},
      {{"--url", "tovmod://x"}, FlagSet::Outcome::kOk, false, "tovmod://x", {}},
      {{"-url=tovmod://y", "-background"}, FlagSet::Outcome::kOk, true, "tovmod://y", {}},
      {{"extra", "-background"}, FlagSet::Outcome::kOk, false, "", {"extra", "-background"}},
      {{"--", "-background"}, FlagSet::Outcome::kOk, false, "", {"-background"}},
      {{"-h"}, FlagSet::Outcome::kHelp, false, "", {}},
      {{"--help"}, FlagSet::Outcome::kHelp, false, "", {}},
      {{"-nope"}, FlagSet::Outcome::kError, false, "", {}},
      {{"-url"}, FlagSet::Outcome::kError, false, "", {}},
      {{"-background=maybe"}, FlagSet::Outcome::kError, false, "", {}},
      {{"---x"}, FlagSet::Outcome::kError, false, "", {}},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a value set by one command line cannot leak into the next.
    bool background = false;
    std::string url;
    FlagSet f("tovloader");
    f.Bool("background", &background, "start in the tray");
    f.String("url", &url, "handle a link");
    std::string diag;
    auto got = f.Parse(c.args, diag);
    std::string label = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(got, c.outcome) << label;
    // Help and errors alike must put the usage text in diag.
    if (got != FlagSet::Outcome::kOk) {
      EXPECT_NE(diag.find("Usage of tovloader:"), std::string::npos) << label;
      continue;
    }
    EXPECT_EQ(background, c.background) << label;
    EXPECT_EQ(url, c.url) << label;
    EXPECT_EQ(f.Rest(), c.rest) << label;
  }
}

TEST(FlagSet, UsageListsOptionsSortedWithTheirHelp) {
  bool b;
  std::string s;
  FlagSet f("tovloader");
  // Registered in reverse alphabetical order, so the expected text matches only if Usage sorts the
  // names.
  f.String("url", &s, "handle a link");
  f.Bool("background", &b, "start in the tray");
  EXPECT_EQ(f.Usage(),
            "Usage of tovloader:\n  -background\n    \tstart in the tray\n"
            "  -url string\n    \thandle a link\n");
}

}  // namespace
}  // namespace tov
