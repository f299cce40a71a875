// A Steam root with one library holding the game (the real gameinfo.gi and
// steam.inf), reached through the user's SteamPath registry value the way
// Steam leaves it; and steam:// addresses handed to a program of the test's.
// Used with registry_backup.h around them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/wide_windows.h"
#include "support/files.h"

namespace tov::testing {

// Makes root/steamapps/common/Deadlock and points SteamPath at root; the
// game folder is returned.
inline std::string MakeSteamWithGame(const std::string& root) {
  const std::string game = root + "/steamapps/common/Deadlock";
  WriteTestFile(root + "/steamapps/libraryfolders.vdf",
                "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root + "\"\n\t}\n}\n");
  WriteTestFile(root + "/steamapps/appmanifest_1422450.acf",
                "\"AppState\"\n{\n\t\"appid\"\t\t\"1422450\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Deadlock\"\n"
                "\t\"buildid\"\t\t\"6395\"\n}\n");
  WriteTestFile(game + "/game/citadel/gameinfo.gi", ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  WriteTestFile(game + "/game/citadel/steam.inf", ReadFixture("gameinfo/steam_2026-03-22_build6405.inf"));
  const std::wstring steamPath = Widen(root);
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath", REG_SZ, steamPath.c_str(),
                  static_cast<DWORD>((steamPath.size() + 1) * sizeof(wchar_t)));
  // The machine-wide install path would come first.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam");
  return game;
}

// Registers `program <file> <address>` as the handler of steam:// addresses,
// as Steam registers itself. Wine's HKEY_CLASSES_ROOT shows only the
// machine's classes and Windows prefers the user's, so both get it.
inline void RegisterSteamLinks(const std::string& program, const std::string& file) {
  const std::wstring command = L"\"" + std::filesystem::path(Widen(program)).make_preferred().wstring() + L"\" \"" +
                               std::filesystem::path(Widen(file)).make_preferred().wstring() + L"\" \"%1\"";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    RegSetKeyValueW(root, L"Software\\Classes\\steam", L"URL Protocol", REG_SZ, L"", sizeof(wchar_t));
    RegSetKeyValueW(root, L"Software\\Classes\\steam\\shell\\open\\command", nullptr, REG_SZ, command.c_str(),
                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
}

}  // namespace tov::testing
