// An application object on a temporary data folder, wired to a fake
// platform, a fake clock for its times and timers and a window layer that
// counts its calls, for tests of App operations.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_clock.h"
#include "support/files.h"

namespace tov::testing {

// A window layer that only counts what the application asked of it.
class CountingWindow final : public app::WindowLayer {
 public:
  void Show(app::Host& host) override {
    lastHost = &host;
    shows++;
  }
  void Quit() override { quits++; }
  bool IsOpen() override { return open; }
  std::atomic<app::Host*> lastHost{nullptr};
  std::atomic<bool> open{false};
  std::atomic<int> shows{0};
  std::atomic<int> quits{0};
};

class TestApp {
 public:
  // Creates the App on a fresh data folder (or the given one).
  explicit TestApp(const std::string& dataDir = "");
  // The same with these start-up values (request settings, remote addresses);
  // an empty dataDir in config stands for a fresh folder.
  explicit TestApp(app::AppConfig config);
  app::App& operator*() { return *app; }
  app::App* operator->() { return app.get(); }

  // The clock the App sees; starts at 2026-06-01T12:00:00Z. SetNow sets
  // the wall clock alone; Advance moves timers on too.
  void SetNow(Time t) { clock.SetNow(t); }
  Time Now() const { return clock.Now(); }
  void Advance(Duration d) { clock.Advance(d); }

  // Hooks wired to `fake`, for a test that builds its own App.
  app::Hooks Hooks();
  // The desktop notifications the App asked for, each as
  // "title | text | target", oldest first.
  std::vector<std::string> Notices();

  // Waits until the App's one-off tasks (refreshes, timers) have ended;
  // false after a minute.
  bool WaitTasks();

  // Declared before app: the App runs its timers on clock and holds window.
  FakeClock clock{*Time::Parse("2026-06-01T12:00:00Z")};
  std::shared_ptr<CountingWindow> window = std::make_shared<CountingWindow>();
  TempDir dir;
  std::string dataDir;
  platform::FakePlatform fake;
  std::string launchOptions;
  bool launchOptionsFound = false;
  std::mutex noticeMu;
  std::vector<std::string> notices;  // noticeMu
  // The alert notifications the App showed (title, text).
  std::vector<std::pair<std::string, std::string>> AlertNotes();
  std::mutex alertMu;
  std::vector<std::pair<std::string, std::string>> alertNotes;  // alertMu
  std::unique_ptr<app::App> app;
  Error firstSaveErr;
};

// How many lines of the activity log's tail hold part: for a test that a
// failure is said once, not at every try.
int LoggedLines(const std::string& part);

}  // namespace tov::testing
