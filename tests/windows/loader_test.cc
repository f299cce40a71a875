// TovLoader.exe itself under Wine: its version, and a start that finds the
// game through Steam's registry value and serves the status view.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
  // Standard output is in text mode, as for every console program here.
  EXPECT_EQ(v.out, std::string(TOV_VERSION) + "\r\n");
}

// The loader started in the background with a fake Steam in the registry,
// and the answers of its local API.
class RunningLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    game = testing::MakeSteamWithGame(dir / "Steam");
    p = std::make_unique<testing::Process>(testing::LoaderBinary(), std::vector<std::string>{"--background"},
                                           testing::IsolatedEnv(dir));
    ASSERT_TRUE(testing::WaitUntil(60, [&] {
      return fs::exists(data + "/instance.json") && !ReadTestFile(data + "/token").empty();
    })) << p->Stderr();
    const JsonDoc inst = JsonDoc::parse(ReadTestFile(data + "/instance.json"));
    std::string token = ReadTestFile(data + "/token");
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    client = std::make_unique<httplib::Client>("127.0.0.1", inst["port"].get<int>());
    client->set_default_headers({{"X-Tov-Token", token}});
  }
  // An orderly end leaves no instance file behind.
  void expectQuitInOrder() {
    EXPECT_EQ(p->Wait(30), 0) << p->Stderr();
    EXPECT_FALSE(fs::exists(data + "/instance.json"));
  }

  testing::KeyBackup user{HKEY_CURRENT_USER, L"Software\\Valve\\Steam"};
  testing::KeyBackup machine{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam"};
  testing::KeyBackup run{HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"};
  testing::KeyBackup cls{HKEY_CURRENT_USER, L"Software\\Classes\\tovmod"};
  testing::TempDir dir;
  const std::string data = dir / "local/TovLoader";
  std::string game;
  std::unique_ptr<testing::Process> p;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(RunningLoader, FindsTheGameThroughSteamAndServesItsStatus) {
  auto r = client->Get("/api/status");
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

  // Quit as the page and the tray ask for it.
  auto q = client->Post("/api/quit", "{}", "application/json");
  ASSERT_TRUE(q) << httplib::to_string(q.error());
  EXPECT_EQ(q->status, 200) << q->body;
  expectQuitInOrder();
}

TEST_F(RunningLoader, ConsoleBreakQuitsInOrder) {
  // The loader shares this program's console (if any) in a process group
  // of its own, which a break can address without reaching this program.
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(p->pid()))) {
    // Wine delivers no console events to other processes, with or without
    // a console (checked with a two-process program under Wine 8).
    GTEST_SKIP() << "no console break can be sent here: " << Win32Message(GetLastError());
  }
  expectQuitInOrder();
}

}  // namespace
}  // namespace tov
