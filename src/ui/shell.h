// The desktop shell as the program sees it: the window, the tray and the
// notifications, built as a module of its own that is loaded only when a
// display exists, so a loader without one never maps GTK or WebKit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/host.h"

namespace tov::ui {

// The program's name as the desktop shows it: window title, tray, notifications.
inline constexpr const char* kProgramTitle = "Tovrik Mod Loader";

// What the shell needs from the program. The module keeps no logger or
// platform of its own: everything goes through these.
struct ShellDeps {
  std::function<void(const std::string& line)> log;
  // Hands an address to the default browser (errors are the caller's to log).
  std::function<void(const std::string& url)> openURL;
  std::function<void(const std::string& title, const std::string& text)> showError;
  // The icon as PNG files, by size in pixels.
  std::vector<std::pair<int, std::string>> iconPNGs;
  // The folder the shell module was loaded from (the web view module sits
  // beside it).
  std::string moduleDir;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The window layer to give the application; lives as long as the shell.
  virtual std::shared_ptr<app::WindowLayer> Layer() = 0;
  // Runs the tray and the window on the calling (main) thread until the
  // host quits.
  virtual void RunUI(app::Host& host) = 0;
  // Notifications, from any thread. A click on one opens the window at nav.
  virtual void Notify(const std::string& title, const std::string& text, const std::string& nav) = 0;
  // The same at critical urgency (shown during do-not-disturb), no target.
  virtual void NotifyAlert(const std::string& title, const std::string& text) = 0;
};

// The module's entry point, by name.
inline constexpr const char* kShellEntry = "tov_shell_new";
using ShellEntry = Shell* (*)(const ShellDeps* deps);

// Loads the shell module when a display exists and GTK starts on it; null
// (with one log line when something failed) otherwise. Call on the main
// thread, which then belongs to the shell.
std::unique_ptr<Shell> LoadShell(ShellDeps deps);

}  // namespace tov::ui
