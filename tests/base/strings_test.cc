/*
 * Checks trimming, ASCII case folding and hex output on literal inputs, several with bytes above
 * 0x7f that must pass through the first two unchanged.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace tov {
namespace {

TEST(Strings, TrimTakesOnlyTheGivenSet) {
  struct Case {
    std::string_view in, set, want;
  };
  // The set is a list of single characters, not a prefix: "/ " strips slashes and spaces from both
  // ends in whatever order they come, while the slash inside "mods/a" stays.
  const Case cases[] = {
      {" \t\r\n\v\fa b\f\v\n\r\t ", kAsciiSpace, "a b"},
      {"\v value \r\n", " \t\r\n", "\v value"},  // a header value keeps control bytes
      {"\r key \r", " \t\r", "key"},
      {"//mods/a/ ", "/ ", "mods/a"},
      {"\"\"game\"", "\"", "game"},
      {" \t ", kAsciiSpace, ""},
      {"", kAsciiSpace, ""},
      {"\xc2\xa0x\xc2\xa0", kAsciiSpace, "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII space
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.in, c.set), c.want) << c.in;
  EXPECT_EQ(TrimSpace("\f\tword\n"), "word");
}

TEST(Strings, CaseHelpersChangeOnlyASCIILetters) {
  EXPECT_EQ(AsciiLower("PAK01_DIR.VPK \xc3\x84"), "pak01_dir.vpk \xc3\x84");
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('\xc4'), '\xc4');
  EXPECT_TRUE(EqualFold("X-Tov-Loader:", "x-tov-loader:"));
  EXPECT_FALSE(EqualFold("-condebug", "-condebugx"));
}

TEST(Strings, HexLowerOfKnownBytes) {
  const unsigned char bytes[] = {0x00, 0x0f, 0x10, 0xab, 0xff};
  EXPECT_EQ(HexLower(bytes, sizeof bytes), "000f10abff");
  // 0xAA is negative where char is signed; it must still give exactly two digits.
  EXPECT_EQ(HexLower(std::string_view("\x12\xAA", 2)), "12aa");
  EXPECT_EQ(HexLower(std::string_view()), "");
}

}  // namespace
}  // namespace tov
