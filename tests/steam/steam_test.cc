#include "steam/steam.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/files.h"
#ifdef _WIN32
#include "base/wide_windows.h"
#include "windows/registry_backup.h"
#endif

namespace tov::steam {
namespace {
namespace fs = std::filesystem;
using testing::ReadFixture;
using testing::TempDir;
using testing::WriteTestFile;

// A path with the system's own separators: Windows joins and cleans paths
// with backslashes, while the test builds them with '/'.
std::string native(const std::string& path) {
#ifdef _WIN32
  return fs::path(path).make_preferred().string();
#else
  return path;
#endif
}

// A path inside a quoted VDF or JSON string, where a backslash starts an
// escape.
std::string escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

#ifdef _WIN32
// Windows finds the Steam root through the registry: the user's SteamPath
// names root, and no machine-wide install path comes before it, while this
// lives. home is not looked at.
class SteamAt {
 public:
  SteamAt(const std::string&, const std::string& root) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam");
    const std::wstring value = Widen(root);
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath", REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  SteamEnv env() const { return SteamEnv{}; }

 private:
  testing::KeyBackup user_{HKEY_CURRENT_USER, L"Software\\Valve\\Steam"};
  testing::KeyBackup machine_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam"};
};
#else
// Linux finds the Steam roots below the home folder (root is found there).
class SteamAt {
 public:
  SteamAt(const std::string& home, const std::string&) : home_(home) {}
  SteamEnv env() const { return SteamEnv{home_}; }

 private:
  std::string home_;
};
#endif

// A game folder with the real gameinfo.gi and steam.inf.
void MakeGame(const std::string& dir) {
  WriteTestFile(dir + "/game/citadel/gameinfo.gi", ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  WriteTestFile(dir + "/game/citadel/steam.inf", ReadFixture("gameinfo/steam_2026-03-22_build6405.inf"));
}

std::string Manifest(const std::string& installdir, const std::string& extra = "") {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"1422450\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" +
         installdir + "\"\n" + extra + "}\n";
}

// A home folder whose ~/.steam/steam links to ~/.local/share/Steam; that root
// lists a second library in libraryfolders.vdf, and the game is installed
// there. The root's own library has a manifest but no game folder.
struct FakeSteam {
  TempDir tmp;
  std::string home = tmp / "home";
  std::string root = home + "/.local/share/Steam";
  std::string lib = tmp / "games/SteamLibrary";
  std::string game = lib + "/steamapps/common/Deadlock Game";

  FakeSteam() {
    fs::create_directories(root);
#ifndef _WIN32
    fs::create_directories(home + "/.steam");
    fs::create_directory_symlink(root, home + "/.steam/steam");
#endif
    WriteTestFile(root + "/steamapps/libraryfolders.vdf",
              "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + escaped(root) +
                  "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + escaped(lib) +
                  "\"\n\t\t\"label\"\t\t\"\"\n\t}\n}\n");
    WriteTestFile(root + "/steamapps/appmanifest_1422450.acf", Manifest("Deadlock"));
    WriteTestFile(lib + "/steamapps/appmanifest_1422450.acf",
              Manifest("Deadlock Game", "\t\"buildid\"\t\t\"20512345\"\n\t\"LastUpdated\"\t\t\"1742600000\"\n"));
    MakeGame(game);
  }
};

TEST(Steam, FindGameThroughAFakeHome) {
  FakeSteam s;
  SteamAt at(s.home, s.root);
  auto found = FindGame(at.env());
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(native(*found), native(s.game));

#ifndef _WIN32  // the roots below a home folder (the registry's: registry_test)
  // ~/.steam/steam is a link to ~/.local/share/Steam: one root, not two.
  const std::vector<std::string> want = {
      s.home + "/.steam/steam",
      s.home + "/.steam/root",  // missing: kept, it just holds nothing
      s.home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
      s.home + "/snap/steam/common/.local/share/Steam",
  };
  EXPECT_EQ(LinuxSteamRoots(s.home), want);
#endif

  // Without a readable manifest a library is never searched.
  fs::remove(s.lib + "/steamapps/appmanifest_1422450.acf");
  auto missing = FindGame(at.env());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Deadlock not found in any Steam library");
}

#ifndef _WIN32  // Steam's registry file below the home folder (the real registry: registry_test)
TEST(Steam, RootsOrderAndRegistrySteamPath) {
  TempDir tmp;
  const std::string home = tmp / "home";
  const std::string elsewhere = tmp / "opt/steam";
  fs::create_directories(elsewhere);
  WriteTestFile(home + "/.steam/registry.vdf",
            "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" { \"SteamPath\" \"" + elsewhere +
                "\" } } } } }");
  fs::create_directories(home + "/.local/share");
  fs::create_directory_symlink(elsewhere, home + "/.local/share/Steam");
  fs::create_directory_symlink(elsewhere, home + "/.steam/root");
  const std::vector<std::string> want = {
      elsewhere,
      home + "/.steam/steam",
      home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
      home + "/snap/steam/common/.local/share/Steam",
  };
  EXPECT_EQ(LinuxSteamRoots(home), want);
  EXPECT_TRUE(LinuxSteamRoots("").empty());
}
#endif

TEST(Steam, LibraryFolders) {
  TempDir tmp;
  const std::string root = tmp / "Steam";
  WriteTestFile(root + "/steamapps/libraryfolders.vdf", ReadFixture("steam/libraryfolders_2024_windows_2libs.vdf"));
  EXPECT_EQ(LibraryFolders(root), (std::vector<std::string>{root, "C:\\Program Files (x86)\\Steam", "E:\\SteamLibrary"}));

  // One numbered block with a path, one plain number, the old layout with a
  // path as the value.
  WriteTestFile(root + "/steamapps/libraryfolders.vdf",
            "LibraryFolders { \"0\" { path /mnt/a } \"contentstatsid\" \"12345\" \"1\" \"/mnt/b\" \"2\" { label x } }");
  EXPECT_EQ(LibraryFolders(root), (std::vector<std::string>{root, "/mnt/a", "/mnt/b"}));

  WriteTestFile(root + "/steamapps/libraryfolders.vdf", "libraryfolders {");
  EXPECT_EQ(LibraryFolders(root), std::vector<std::string>{root});
  EXPECT_EQ(LibraryFolders(tmp / "none"), std::vector<std::string>{tmp / "none"});
}

TEST(Steam, NormalizeGameDir) {
  TempDir tmp;
  const std::string game = tmp / "Deadlock";
  MakeGame(game);
  const std::string cases[] = {
      game,
      game + "/",
      game + "/game",
      game + "/game/citadel",
      game + "/game/citadel/gameinfo.gi",
      "  \"" + game + "/game/citadel/gameinfo.gi\"  ",
      game + "/game/../game/./citadel//",
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeGameDir(c), native(game)) << c;
  fs::create_directories(game + "/game/citadel/addons/x");
  EXPECT_EQ(NormalizeGameDir(game + "/game/citadel/addons/x"), "") << "four levels below";
  EXPECT_EQ(NormalizeGameDir(tmp.path()), "");
  EXPECT_EQ(NormalizeGameDir("  \"\"  "), "");
  EXPECT_EQ(NormalizeGameDir("/"), "");

  // A folder named gameinfo.gi is no game.
  fs::create_directories(tmp / "fake/game/citadel/gameinfo.gi");
  EXPECT_FALSE(IsGameDir(tmp / "fake"));
  EXPECT_TRUE(IsGameDir(game));
}

TEST(Steam, PathsAndManifest) {
  const GamePaths p = Paths("/g/steamapps/common/Deadlock/");
  EXPECT_EQ(p.citadel, native("/g/steamapps/common/Deadlock/game/citadel"));
  EXPECT_EQ(p.addons, native("/g/steamapps/common/Deadlock/game/citadel/addons"));
  EXPECT_EQ(p.gameinfo, native("/g/steamapps/common/Deadlock/game/citadel/gameinfo.gi"));
  EXPECT_EQ(native(ManifestPath("/g/steamapps/common/Deadlock")), native("/g/steamapps/appmanifest_1422450.acf"));
}

TEST(Steam, ParseAppState) {
  struct Case {
    std::string flags;
    int64_t want;
    std::string err;
  };
  const Case cases[] = {
      {"\" 4 \"", 4, ""},
      {"\"1026\"", 1026, ""},
      {"\"-1\"", 0, R"(appmanifest: bad StateFlags "-1")"},
      {"\"word\"", 0, R"(appmanifest: bad StateFlags "word")"},
      {"\"99999999999999999999\"", 0, R"(appmanifest: bad StateFlags "99999999999999999999")"},
  };
  for (const auto& c : cases) {
    auto st = ParseAppState("AppState { StateFlags " + c.flags + " LastUpdated \" 17 \" }");
    if (c.err.empty()) {
      ASSERT_TRUE(st) << c.flags;
      EXPECT_EQ(st->Flags, c.want);
      EXPECT_EQ(st->LastUpdated, " 17 ");
    } else {
      ASSERT_FALSE(st) << c.flags;
      EXPECT_EQ(st.error().text(), c.err);
    }
  }
  auto missing = ParseAppState("AppState { }");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), R"(appmanifest: bad StateFlags "")");

  auto pending = ParseAppState(ReadFixture("steam/appmanifest_599140_update_pending.acf"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->Flags, 6);
  EXPECT_FALSE(pending->FullyInstalled());
  EXPECT_EQ(pending->LastUpdated, "1672176869");

  EXPECT_TRUE((AppState{4, ""}).FullyInstalled());
  EXPECT_TRUE((AppState{4 | 128, ""}).FilesCorrupt());
  EXPECT_TRUE((AppState{4 | 0x100000, ""}).Working());
  EXPECT_FALSE((AppState{4 | 128, ""}).Working());
}

TEST(Steam, ReadAppStateAndGameInfo) {
  FakeSteam s;
  auto st = ReadAppState(s.game);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->Flags, 4);
  EXPECT_EQ(st->LastUpdated, "1742600000");

  GameInfo info = ReadGameInfo(s.game);
  EXPECT_EQ(info.Dir, s.game);
  EXPECT_EQ(info.BuildID, "20512345");
  EXPECT_EQ(info.ClientVersion, "6405");
  EXPECT_EQ(DumpJSON(info.ToJSON()),
            R"({"dir":")" + escaped(s.game) + R"(","buildId":"20512345","clientVersion":"6405"})");

  // installed_build_id when buildid is empty; steam.inf: trimmed, last wins.
  WriteTestFile(s.lib + "/steamapps/appmanifest_1422450.acf",
            Manifest("Deadlock Game", "\t\"buildid\" \"\"\n\t\"installed_build_id\" \"77\"\n"));
  WriteTestFile(s.game + "/game/citadel/steam.inf", "  ClientVersion = 1 \r\nnoise\nClientVersion=2=x\r\n");
  info = ReadGameInfo(s.game);
  EXPECT_EQ(info.BuildID, "77");
  EXPECT_EQ(info.ClientVersion, "2=x");

  WriteTestFile(s.lib + "/steamapps/appmanifest_1422450.acf", "AppState {");
  fs::remove(s.game + "/game/citadel/steam.inf");
  info = ReadGameInfo(s.game);
  EXPECT_EQ(info.BuildID, "");
  EXPECT_EQ(info.ClientVersion, "");
  EXPECT_FALSE(ReadAppState(s.game));
  EXPECT_FALSE(ReadAppState(s.tmp / "nowhere/x/y"));
}

std::string Users(const std::string& body) { return "\"users\"\n{\n" + body + "}\n"; }
std::string User(const std::string& id, const std::string& fields) {
  return "\t\"" + id + "\"\n\t{\n" + fields + "\t}\n";
}
std::string LocalConfig(const std::string& opts) {
  return "UserLocalConfigStore { Software { valve { Steam { apps { 1422450 { LaunchOptions \"" + opts +
         "\" } } } } } }";
}

TEST(Steam, LaunchOptionsOfTheMostRecentUser) {
  TempDir tmp;
  const std::string a = tmp / "a", b = tmp / "b";
  // Root a: the chosen user's id is below the base of 64-bit ids, so this
  // root gives nothing even though another user has a config.
  WriteTestFile(a + "/config/loginusers.vdf",
            Users(User("5", "\t\t\"MostRecent\" \"1\"\n") + User("76561197960265729", "\t\t\"Timestamp\" \"50\"\n")));
  WriteTestFile(a + "/userdata/1/config/localconfig.vdf", LocalConfig("-from-a"));
  // Root b: the greatest timestamp wins (written with a capital T).
  WriteTestFile(b + "/config/loginusers.vdf",
            Users(User("76561197960265730", "\t\t\"Timestamp\" \"100\"\n") +
                  User("76561197960265731", "\t\t\"Timestamp\" \"200\"\n") + "\t\"junk\" \"1\"\n"));
  WriteTestFile(b + "/userdata/3/config/localconfig.vdf", LocalConfig("-novid  -condebug"));
  EXPECT_EQ(LaunchOptionsInRoots({a, b}), "-novid  -condebug");
  EXPECT_EQ(LaunchOptionsInRoots({a}), std::nullopt);

  // MostRecent beats any timestamp; a user with rank 0 can still be chosen.
  WriteTestFile(b + "/config/loginusers.vdf",
            Users(User("76561197960265731", "\t\t\"Timestamp\" \"200\"\n") +
                  User("76561197960265732", "\t\t\"mostrecent\" \"1\"\n")));
  WriteTestFile(b + "/userdata/4/config/localconfig.vdf", LocalConfig(""));
  EXPECT_EQ(LaunchOptionsInRoots({b}), "") << "found, with empty options";
  WriteTestFile(b + "/config/loginusers.vdf", Users(User("76561197960265731", "\t\t\"Timestamp\" \"x\"\n")));
  EXPECT_EQ(LaunchOptionsInRoots({b}), "-novid  -condebug");

  // The real excerpt of a localconfig.vdf, with one app's id made Deadlock's.
  std::string real = ReadFixture("steam/localconfig_excerpt_software_apps.vdf");
  real.replace(real.find("\"346110\""), 8, "\"1422450\"");
  WriteTestFile(b + "/userdata/3/config/localconfig.vdf", real);
  EXPECT_EQ(LaunchOptionsInRoots({b}), "-culture=en");
}

// A Steam installation built from the real files, each found only through
// the one before: registry.vdf names the root, its libraryfolders.vdf the
// library holding the manifest and the game, loginusers.vdf the user whose
// localconfig.vdf holds the launch options.
struct RealSteamFiles {
  TempDir tmp;
  std::string home = tmp / "home";
  std::string root = tmp / "opt/Steam";
  std::string lib = tmp / "games/SteamLibrary";
  std::string game = lib + "/steamapps/common/GarrysMod";
  std::map<std::string, std::string> files;

  RealSteamFiles() {
    std::string registry = ReadFixture("steam/registry_linux_2017.vdf");
    registry.insert(registry.find("\t\t\t\t\t\"language\""), "\t\t\t\t\t\"SteamPath\"\t\t\"" + root + "\"\n");
    files[home + "/.steam/registry.vdf"] = registry;
    std::string libs = ReadFixture("steam/libraryfolders_2024_windows_2libs.vdf");
    const std::string written = "E:\\\\SteamLibrary";  // as the file spells it
    libs.replace(libs.find(written), written.size(), escaped(lib));
    files[root + "/steamapps/libraryfolders.vdf"] = libs;
    files[lib + "/steamapps/appmanifest_1422450.acf"] = ReadFixture("steam/appmanifest_4000.acf");
    files[root + "/config/loginusers.vdf"] = ReadFixture("steam/loginusers_2024.vdf");
    std::string local = ReadFixture("steam/localconfig_excerpt_software_apps.vdf");
    local.replace(local.find("\"346110\""), 8, "\"1422450\"");
    files[root + "/userdata/39734274/config/localconfig.vdf"] = local;
    MakeGame(game);
  }
};

TEST(Steam, FilesStartingWithAByteOrderMarkAreRead) {
  const char* cases[] = {"",
#ifndef _WIN32  // Windows has the real registry instead
                         "registry.vdf",
#endif
                         "libraryfolders.vdf", "appmanifest_1422450.acf", "loginusers.vdf", "localconfig.vdf"};
  for (const std::string withBOM : cases) {
    SCOPED_TRACE(withBOM.empty() ? "no byte-order mark" : withBOM);
    RealSteamFiles s;
    for (const auto& [path, text] : s.files) {
      WriteTestFile(path, fs::path(path).filename() == withBOM ? "\xEF\xBB\xBF" + text : text);
    }
    SteamAt at(s.home, s.root);
    auto found = FindGame(at.env());
    EXPECT_EQ(native(found ? *found : found.error().text()), native(s.game));
    auto st = ReadAppState(s.game);
    EXPECT_EQ(st ? st->LastUpdated : st.error().text(), "1699500640");
    EXPECT_EQ(ReadGameInfo(s.game).BuildID, "12123796");
    EXPECT_EQ(LaunchOptions(at.env()), "-culture=en");
  }
}

TEST(Steam, HasCondebug) {
  const std::pair<std::string, bool> cases[] = {
      {"-novid  -CONDEBUG", true}, {"-condebug", true},  {"\t-condebug\n", true},
      {"-condebugx", false},       {"+condebug", false}, {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(HasCondebug(text), want) << text;
}

}  // namespace
}  // namespace tov::steam
