// TovLoader.exe itself under Wine: its version, and a start that finds the
// game through Steam's registry value and serves the status view.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>

#include "base/json.h"
#include "base/wide_windows.h"
#include "support/files.h"
#include "support/process.h"
#include "windows/fake_steam.h"
#include "windows/registry_backup.h"

namespace tov {
namespace {

namespace fs = std::filesystem;
using testing::ReadTestFile;
using testing::WriteTestFile;

TEST(WindowsLoader, PrintsItsVersion) {
  testing::TempDir dir;
  auto v = testing::RunProgram(testing::LoaderBinary(), {"--version"}, testing::IsolatedEnv(dir));
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, std::string(TOV_VERSION) + "\n");
}

TEST(WindowsLoader, FindsTheGameThroughSteamAndServesItsStatus) {
  testing::KeyBackup user(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
  testing::KeyBackup machine(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam");
  testing::KeyBackup run(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  testing::KeyBackup cls(HKEY_CURRENT_USER, L"Software\\Classes\\tovmod");

  testing::TempDir dir;
  const std::string game = testing::MakeSteamWithGame(dir / "Steam");
  const std::string data = dir / "local/TovLoader";
  testing::Process p(testing::LoaderBinary(), {"--background"}, testing::IsolatedEnv(dir));
  ASSERT_TRUE(testing::WaitUntil(60, [&] {
    return fs::exists(data + "/instance.json") && !ReadTestFile(data + "/token").empty();
  })) << p.Stderr();
  const JsonDoc inst = JsonDoc::parse(ReadTestFile(data + "/instance.json"));
  std::string token = ReadTestFile(data + "/token");
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();

  httplib::Client c("127.0.0.1", inst["port"].get<int>());
  auto r = c.Get("/api/status", {{"X-Tov-Token", token}});
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  ASSERT_EQ(r->status, 200) << r->body;
  const JsonDoc status = JsonDoc::parse(r->body);
  EXPECT_EQ(status["version"], TOV_VERSION);
  EXPECT_TRUE(status["gameFound"].get<bool>()) << r->body;
  EXPECT_EQ(fs::path(status["game"]["dir"].get<std::string>()), fs::path(game)) << r->body;
  EXPECT_EQ(status["game"]["buildId"], "6395");
  // The start registered the link protocol for this program.
  wchar_t cmd[1024];
  DWORD size = sizeof(cmd);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\tovmod\\shell\\open\\command", nullptr, RRF_RT_REG_SZ,
                         nullptr, cmd, &size),
            ERROR_SUCCESS);

  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(30), 0) << p.Stderr();
  EXPECT_FALSE(fs::exists(data + "/instance.json"));
}

}  // namespace
}  // namespace tov
