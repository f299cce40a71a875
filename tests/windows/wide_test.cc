// The UTF-8/UTF-16 boundary and the words for Win32 error codes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/wide_windows.h"

namespace tov {
namespace {

TEST(WindowsText, Win32MessagesNeverCallAFailureASuccess) {
  struct Case {
    unsigned long code;
    std::string want;  // "" for the system's own words
  } cases[] = {
      // What a failed CreateWindowEx leaves when there is no desktop.
      {ERROR_SUCCESS, "failed without an error code"},
      {ERROR_FILE_NOT_FOUND, ""},
      {ERROR_ACCESS_DENIED, ""},
      {0x2FFFFFFF, "Windows error 805306367"},  // no text for it
  };
  for (const Case& c : cases) {
    const std::string text = Win32Message(c.code);
    if (!c.want.empty()) {
      EXPECT_EQ(text, c.want) << c.code;
      continue;
    }
    // The words differ between Windows and Wine; they are words, without
    // the period and line break the system ends them with.
    ASSERT_FALSE(text.empty()) << c.code;
    EXPECT_FALSE(text.starts_with("Windows error")) << text;
    EXPECT_EQ(std::string(".\r\n ").find(text.back()), std::string::npos) << text;
  }
}

TEST(WindowsText, WidenAndNarrowKeepEveryCharacter) {
  for (const std::string s : {"", "plain", "тест.txt", "ゲーム/日本語", "emoji \xF0\x9F\x8E\xAE"}) {
    EXPECT_EQ(Narrow(Widen(s)), s);
  }
  EXPECT_EQ(Widen("\xF0\x9F\x8E\xAE").size(), 2u) << "outside the BMP: a surrogate pair";
}

}  // namespace
}  // namespace tov
