#include "support/game_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/files.h"

namespace tov::testing {

std::string AppManifest(int flags, const std::string& lastUpdated) {
  // Another game's manifest, made Deadlock's.
  std::string text = ReadFixture("steam/appmanifest_4000.acf");
  text = std::regex_replace(text, std::regex("\"appid\"\\s+\"\\d+\""), "\"appid\"\t\t\"1422450\"");
  text = std::regex_replace(text, std::regex("\"installdir\"\\s+\"[^\"]*\""), "\"installdir\"\t\t\"Deadlock\"");
  text = std::regex_replace(text, std::regex("\"StateFlags\"\\s+\"\\d+\""),
                            "\"StateFlags\"\t\t\"" + std::to_string(flags) + "\"");
  return std::regex_replace(text, std::regex("\"LastUpdated\"\\s+\"\\d+\""),
                            "\"LastUpdated\"\t\t\"" + lastUpdated + "\"");
}

std::string UTF16LE(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

void SetFileTime(const std::string& path, Time t) {
  struct timespec ts[2] = {{t.Unix(), t.Nanos()}, {t.Unix(), t.Nanos()}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

}  // namespace tov::testing
