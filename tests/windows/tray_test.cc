// The notification-area icon of the Windows shell: shown while the tray
// runs, gone when the program quits. Needs a desktop with a notification
// area (under Wine: a display, such as Xvfb).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/host.h"
#include "icon/icon.h"
#include "support/process.h"
#include "ui/shell.h"
#include "ui/win32/webview_runtime.h"
#include "windows/window_of.h"

namespace tov::ui {
namespace {

class QuietHost final : public app::Host {
 public:
  const std::string& DataDir() const override { return dir_; }
  const Signal& Done() const override { return done; }
  bool KeepInTray() override { return true; }
  std::string OpenURL() const override { return "http://127.0.0.1:1/"; }
  std::string BrowserURL() override { return "http://127.0.0.1:1/"; }
  void Quit() override {
    quits++;
    if (onQuit) onQuit();
    done.Close();
  }
  void SetWindowRect(const mods::WindowRect&) override {}
  void ShowWindow() override {}
  void ShowWindowAt(const std::string&) override {}
  std::optional<mods::WindowRect> WindowRect() override { return std::nullopt; }
  bool ModsOn() override { return true; }
  void SetModsOnFromTray(bool) override {}
  void CheckFromTray() override {}
  void AddDroppedFiles(const std::vector<std::string>&) override {}

  Signal done;
  std::atomic<int> quits{0};
  std::function<void()> onQuit;  // the application's quit, as it reaches the shell

 private:
  std::string dir_;
};

// The tray window of this process (a loader that another test started may
// have one too).
HWND ownTrayWindow() { return testing::WindowOf(GetCurrentProcessId(), L"TovLoaderTray"); }

// Whether the shell's icon is in the notification area: changing an icon
// that is not there fails.
bool iconShown() {
  HWND w = ownTrayWindow();
  if (w == nullptr) return false;
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof(n);
  n.hWnd = w;
  n.uID = 1;
  n.uFlags = NIF_TIP;
  wcscpy(n.szTip, L"Tovrik Mod Loader");
  return Shell_NotifyIconW(NIM_MODIFY, &n) != FALSE;
}

TEST(WindowsTray, IconShowsWhileTheTrayRunsAndGoesAtQuit) {
  if (FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) {
    GTEST_SKIP() << "no notification area on this desktop (Wine without a display)";
  }
  std::mutex mu;
  std::vector<std::string> logs;
  ShellDeps deps;
  deps.log = [&](const std::string& line) {
    std::lock_guard lock(mu);
    logs.push_back(line);
  };
  deps.openURL = [](const std::string&) {};
  deps.showError = [](const std::string&, const std::string&) {};
  deps.iconPNGs = {{32, *icon::EncodePNG(icon::Render(32))}};
  std::unique_ptr<Shell> shell = LoadShell(deps);
  ASSERT_TRUE(shell);
  QuietHost host;
  std::thread ui([&] { shell->RunUI(host); });

  const bool shown = testing::WaitUntil(30, iconShown);
  shell->Notify("Update ready", "Clean HUD 1.1", "mods");
  shell->Layer()->Quit();
  host.done.Close();  // ends a tray that never got its window
  ui.join();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(iconShown()) << "removed with its window";
  std::lock_guard lock(mu);
  for (const std::string& line : logs) EXPECT_FALSE(line.starts_with("tray:")) << line;
  EXPECT_NE(std::find(logs.begin(), logs.end(), "notification: Update ready: Clean HUD 1.1"), logs.end());
}

// Signing out: the tray's window is asked whether the session may end (it
// may), then told it ends, and the loader quits as from the menu. A session
// end that was called off changes nothing.
TEST(WindowsTray, EndOfSessionQuitsTheLoader) {
  ShellDeps deps;
  deps.log = [](const std::string&) {};
  deps.openURL = [](const std::string&) {};
  deps.showError = [](const std::string&, const std::string&) {};
  std::unique_ptr<Shell> shell = LoadShell(deps);
  ASSERT_TRUE(shell);
  QuietHost host;
  host.onQuit = [&] { shell->Layer()->Quit(); };
  std::thread ui([&] { shell->RunUI(host); });
  HWND w = nullptr;
  const bool found = testing::WaitUntil(30, [&] { return (w = ownTrayWindow()) != nullptr; });
  if (!found) {
    host.done.Close();
    ui.join();
    GTEST_SKIP() << "no tray window on this desktop (Wine without a display)";
  }

  EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(w, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_EQ(host.quits, 0) << "a session end called off";
  SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  const int quits = host.quits;
  if (quits == 0) shell->Layer()->Quit();  // ends the tray all the same
  ui.join();
  EXPECT_EQ(quits, 1);
}

// A quit while the missing-runtime question is open answers it No: the box
// would otherwise hold the quitting loader until someone clicks it.
TEST(WindowsTray, QuitAnswersTheOpenQuestion) {
  if (!FindWebViewRuntime().version.empty()) GTEST_SKIP() << "the WebView2 runtime is installed: nothing is asked";
  std::atomic<int> opened{0};
  ShellDeps deps;
  deps.log = [](const std::string&) {};
  deps.openURL = [&](const std::string&) { opened++; };
  deps.showError = [](const std::string&, const std::string&) {};
  std::unique_ptr<Shell> shell = LoadShell(deps);
  ASSERT_TRUE(shell);
  QuietHost host;
  std::thread ui([&] { shell->RunUI(host); });
  shell->Layer()->Show(host);
  // The question's box, a top-level dialog window of this process.
  const bool asked = testing::WaitUntil(
      30, [] { return testing::WindowOf(GetCurrentProcessId(), L"#32770", L"Tovrik Mod Loader") != nullptr; });
  shell->Layer()->Quit();
  host.done.Close();  // ends a tray that never got its window
  ui.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(opened, 0) << "answered No: no download page";
}

}  // namespace
}  // namespace tov::ui
