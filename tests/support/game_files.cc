#include "support/game_files.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/files.h"
#ifdef _WIN32
#include <windows.h>

#include "base/wide_windows.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tov::testing {

std::string AppManifest(int flags, const std::string& lastUpdated) {
  // Another game's manifest, made Deadlock's.
  std::string text = ReadFixture("steam/appmanifest_4000.acf");
  // Each replacement leaves the text as it was when its pattern finds nothing, so the fixture has
  // to contain all four fields.
  text = std::regex_replace(text, std::regex("\"appid\"\\s+\"\\d+\""), "\"appid\"\t\t\"1422450\"");
  text = std::regex_replace(text, std::regex("\"installdir\"\\s+\"[^\"]*\""), "\"installdir\"\t\t\"Deadlock\"");
  text = std::regex_replace(text, std::regex("\"StateFlags\"\\s+\"\\d+\""),
                            "\"StateFlags\"\t\t\"" + std::to_string(flags) + "\"");
  // lastUpdated becomes part of a regex replacement, where $ has a special meaning; plain digits
  // pass through as they are.
  return std::regex_replace(text, std::regex("\"LastUpdated\"\\s+\"\\d+\""),
                            "\"LastUpdated\"\t\t\"" + lastUpdated + "\"");
}

std::string UTF16LE(std::string_view text) {
  std::string out;
  // Each byte gets a zero high byte, which is UTF-16 for ASCII input only: "Hi" becomes 48 00 69
  // 00. No terminator is added.
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

void SetFileTime(const std::string& path, Time t) {
#ifdef _WIN32
  // FILETIME counts 100 ns steps from 1601.
  const uint64_t ticks = (static_cast<uint64_t>(t.Unix()) + 11644473600ull) * 10000000ull +
                         static_cast<uint64_t>(t.Nanos()) / 100;
  const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well as a file.
  const HANDLE h = ::CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  // The null leaves the creation time alone; access and write times both become t. The result is
  // kept so the handle is closed before the assertion can return.
  const BOOL ok = ::SetFileTime(h, nullptr, &ft, &ft);
  ::CloseHandle(h);
  ASSERT_TRUE(ok) << path;
#else
  struct timespec ts[2] = {{t.Unix(), t.Nanos()}, {t.Unix(), t.Nanos()}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
#endif
}

}  // namespace tov::testing
