// The limits every document from outside is read within: nesting depth, the
// length of the text an error quotes, and integers beyond a field's range.
#include <gtest/gtest.h>

#include "base/json.h"

namespace tov {
namespace {

// A depth of 2 gives "[[]]", so the innermost array is empty and itself counts as a level.
std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"k":{"k":1}}; the number at the centre adds no level of its own.
std::string nestedObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; i++) s += "{\"k\":";
  return s + "1" + std::string(depth, '}');
}

TEST(JSONLimits, DepthErrorExcerptsAndIntegerRange) {
  // One mebibyte of text, far beyond what an error may quote, so an error that copied its input
  // whole would break the length check at the end.
  const std::string mib(1 << 20, 'a');
  struct Case {
    const char* name;
    std::string text;
    const char* field;  // read with ReadInt when set: "int64:<key>" or "int:<key>"
    std::string want;   // "" = accepted; else a part of the error text
  };
  // The integer rows sit on both sides of each limit: 9223372036854775807 is the largest int64 and
  // one more is refused. Values up to 2^64-1 are reported as out of range, while 2^64 gets the
  // "cannot unmarshal" text, so the two messages change over exactly there.
  const std::vector<Case> cases = {
      {"arrays nested to the limit", nestedArrays(kMaxJSONDepth), nullptr, ""},
      {"objects nested to the limit", nestedObjects(kMaxJSONDepth), nullptr, ""},
      {"arrays one level deeper", nestedArrays(kMaxJSONDepth + 1), nullptr, "nested deeper than 256 levels"},
      {"objects one level deeper", nestedObjects(kMaxJSONDepth + 1), nullptr,
       "nested deeper than 256 levels"},
      {"16 MiB of brackets", std::string(16 << 20, '['), nullptr, "nested deeper than 256 levels"},
      {"unterminated string of 1 MiB", "[\"" + mib, nullptr, "last read: '\"aaaa"},
      {"number of 1 MiB digits", std::string(1 << 20, '9'), nullptr, "number overflow"},
      {"largest int64", R"({"size": 9223372036854775807})", "int64:size", ""},
      {"smallest int64", R"({"size": -9223372036854775808})", "int64:size", ""},
      {"2^63", R"({"size": 9223372036854775808})", "int64:size",
       "json: number 9223372036854775808 is out of range for field size of type int64"},
      {"2^64-1", R"({"size": 18446744073709551615})", "int64:size",
       "json: number 18446744073709551615 is out of range for field size of type int64"},
      {"beyond 64 bits", R"({"size": 18446744073709551616})", "int64:size",
       "json: cannot unmarshal number into field size of type int64"},
      {"int past 2^31", R"({"port": 2147483648})", "int:port",
       "json: number 2147483648 is out of range for field port of type int"},
      {"int below -2^31", R"({"port": -2147483649})", "int:port", "out of range for field port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty when the text parses and the row names no field, which is how the rows that only
    // test nesting count as accepted.
    Error err;
    auto j = ParseJSON(c.text);
    if (!j) {
      err = j.error();
    } else if (c.field != nullptr) {
      const std::string_view field = c.field;
      // Takes what follows the colon: in "int64:size" the colon is at 5, so the key is "size". The
      // part before it selects the type of variable passed to ReadInt.
      const std::string key(field.substr(field.find(':') + 1));
      if (field.starts_with("int64:")) {
        int64_t v = 7;
        err = ReadInt(*j, key.c_str(), v);
        if (!err) {
          // Compares against the document's own printed form, so a value that was clipped or left
          // at 7 cannot pass as a successful read.
          EXPECT_EQ(std::to_string(v), DumpJSON((*j)[key]));
        }
      } else {
        int v = 7;
        err = ReadInt(*j, key.c_str(), v);
      }
    }
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.text();
      continue;
    }
    // Stops this test if no error came back, since the checks below read its text.
    ASSERT_TRUE(err);
    EXPECT_NE(err.text().find(c.want), std::string::npos) << err.text();
    // An error quotes only an excerpt of what it read.
    EXPECT_LT(err.text().size(), 200u) << err.text().substr(0, 300);
  }
}

}  // namespace
}  // namespace tov
