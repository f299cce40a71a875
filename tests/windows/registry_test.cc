// The per-user registry entries and Steam's keys, against the registry of
// the Wine prefix the tests run in (scripts/test-windows.sh makes one for
// them). Every test puts back what it found.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/wide_windows.h"
#include "platform/windows/windows_platform.h"
#include "steam/steam.h"
#include "support/files.h"
#include "windows/fake_steam.h"
#include "windows/registry_backup.h"

namespace tov::platform {
namespace {

// A null name reads the key's default value. A missing key or value, another type, or text over
// the 2048 characters of the buffer (its zero included) all give nullopt.
std::optional<std::wstring> readValue(HKEY root, const std::wstring& key, const wchar_t* name) {
  wchar_t buf[2048];
  DWORD size = sizeof(buf);
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(buf);
}

// The key's last write, which moves only when something was written.
FILETIME lastWrite(const std::wstring& key) {
  // A key that can't be opened leaves the time at zero, so two absent keys compare as equal.
  // Callers therefore check that the key was written before they compare times.
  HKEY h;
  FILETIME ft{};
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &h) == ERROR_SUCCESS) {
    RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ft);
    RegCloseKey(h);
  }
  return ft;
}

bool operator==(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kClass[] = L"Software\\Classes\\tovmod";

TEST(WindowsRegistry, RunEntrySwitchesOnOnceAndOffEvenWhenAbsent) {
  // The whole Run key is saved, not just the loader's value. It is put back when the test leaves
  // its scope, also when an ASSERT returns early.
  testing::KeyBackup keep(HKEY_CURRENT_USER, kRun);
  WindowsPlatform p;
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, L"TovLoader");

  EXPECT_FALSE(p.SetRunAtStartup(false, ""));  // never on: still success
  EXPECT_FALSE(p.GetRunAtStartup());

  const std::string cmd = "\"C:\\Program Files\\Tov\\TovLoader.exe\" --background";
  ASSERT_FALSE(p.SetRunAtStartup(true, cmd));
  EXPECT_EQ(readValue(HKEY_CURRENT_USER, kRun, L"TovLoader"), Widen(cmd));
  EXPECT_TRUE(p.GetRunAtStartup());
  // Taken after the first write; an equal time after the second call shows that the registry was
  // left alone.
  const FILETIME written = lastWrite(kRun);
  Sleep(20);  // the registry's clock must be able to move for the check below
  ASSERT_FALSE(p.SetRunAtStartup(true, cmd));
  EXPECT_TRUE(lastWrite(kRun) == written) << "the same command was written again";

  // Any readable value counts as on, whatever program it names.
  RegSetKeyValueW(HKEY_CURRENT_USER, kRun, L"TovLoader", REG_SZ, L"other.exe", sizeof(L"other.exe"));
  EXPECT_TRUE(p.GetRunAtStartup());

  ASSERT_FALSE(p.SetRunAtStartup(false, ""));
  EXPECT_FALSE(readValue(HKEY_CURRENT_USER, kRun, L"TovLoader"));
  EXPECT_FALSE(p.GetRunAtStartup());
}

TEST(WindowsRegistry, ProtocolClassIsWrittenOnceAndFollowsTheProgram) {
  testing::KeyBackup keep(HKEY_CURRENT_USER, kClass);
  // Starting without the class makes the first call create each key, so nothing read below can be
  // left from an earlier registration.
  RegDeleteTreeW(HKEY_CURRENT_USER, kClass);
  WindowsPlatform p;
  ASSERT_FALSE(p.RegisterProtocol("C:\\Tov\\TovLoader.exe"));
  const std::wstring cls = kClass;
  EXPECT_EQ(readValue(HKEY_CURRENT_USER, cls, nullptr), L"URL:Tovrik Mod Loader");
  EXPECT_EQ(readValue(HKEY_CURRENT_USER, cls, L"URL Protocol"), L"");
  EXPECT_EQ(readValue(HKEY_CURRENT_USER, cls + L"\\DefaultIcon", nullptr), L"\"C:\\Tov\\TovLoader.exe\",0");
  EXPECT_EQ(readValue(HKEY_CURRENT_USER, cls + L"\\shell\\open\\command", nullptr),
            L"\"C:\\Tov\\TovLoader.exe\" --url \"%1\"");

  // Writing a value in a subkey does not move its parent's time, so the command key, three levels
  // down, is watched as well as the class itself.
  const FILETIME a = lastWrite(cls), b = lastWrite(cls + L"\\shell\\open\\command");
  Sleep(20);
  ASSERT_FALSE(p.RegisterProtocol("C:\\Tov\\TovLoader.exe"));
  EXPECT_TRUE(lastWrite(cls) == a && lastWrite(cls + L"\\shell\\open\\command") == b) << "a second run wrote";

  // A new program path must replace the old one in both places that name it; skipping the write
  // because the class already exists would fail here.
  ASSERT_FALSE(p.RegisterProtocol("D:\\Moved\\TovLoader.exe"));
  EXPECT_EQ(readValue(HKEY_CURRENT_USER, cls + L"\\DefaultIcon", nullptr), L"\"D:\\Moved\\TovLoader.exe\",0");
  EXPECT_EQ(readValue(HKEY_CURRENT_USER, cls + L"\\shell\\open\\command", nullptr),
            L"\"D:\\Moved\\TovLoader.exe\" --url \"%1\"");
}

TEST(WindowsRegistry, SteamRootsComeFromTheRegistryFirstThenTheDefaults) {
  // Both backups take the same mutex from this one thread, which Windows allows. They are undone
  // in reverse order, and the lock is free for other test processes only after the second release.
  testing::KeyBackup user(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
  testing::KeyBackup machine(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam");
  // With the machine's key gone, the user's SteamPath has to come out as the first root.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam");
  // Creates the key if it is absent. The size is in bytes with the terminating zero: 14 characters
  // and the zero make 30.
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath", REG_SZ, L"d:/games/steam",
                  sizeof(L"d:/games/steam"));
  auto roots = steam::SteamRoots({});
  // Stops the test before the list is indexed. Two is the least that can hold both the user's
  // value and the last default.
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[0], "d:\\games\\steam");  // the user's value, with backslashes
  EXPECT_EQ(roots.back(), "C:\\Program Files\\Steam");

  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath", REG_SZ,
                  L"E:\\Steam", sizeof(L"E:\\Steam"));
  // The second call must see the value just written, so a list remembered from the first call
  // would fail. The user's root moves from place 0 to place 1.
  roots = steam::SteamRoots({});
  ASSERT_GE(roots.size(), 3u);
  EXPECT_EQ(roots[0], "E:\\Steam");  // the machine's install path comes first
  EXPECT_EQ(roots[1], "d:\\games\\steam");
}

TEST(WindowsRegistry, FindGameReachesALibraryThroughSteamPath) {
  // Saved before the fake Steam is set up, so whatever happens to these two keys during the test
  // is undone at its end.
  testing::KeyBackup user(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
  testing::KeyBackup machine(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam");
  testing::TempDir dir;
  testing::MakeSteamWithGame(dir / "Steam");
  // The argument is empty, so nothing in the call itself points to the temporary folder.
  auto found = steam::FindGame({});
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_TRUE(steam::IsGameDir(*found)) << *found;
}

}  // namespace
}  // namespace tov::platform
