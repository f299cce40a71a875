// An application object on a temporary data folder, wired to a fake
// platform, a settable clock, a fake clock for its timers and a window layer
// that counts its calls, for tests of App operations.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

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
  std::atomic<app::Host*> lastHost{nullptr};
  std::atomic<int> shows{0};
  std::atomic<int> quits{0};
};

class TestApp {
 public:
  // Creates the App on a fresh data folder (or the given one).
  explicit TestApp(const std::string& dataDir = "");
  app::App& operator*() { return *app; }
  app::App* operator->() { return app.get(); }

  // The clock the App sees; starts at 2026-06-01T12:00:00Z.
  void SetNow(Time t);
  Time Now();
  void Advance(Duration d) { SetNow(Now().Add(d)); }

  // Hooks wired to `fake` and the clock, for a test that builds its own App.
  app::Hooks Hooks();
  // Waits until the App's one-off tasks (refreshes, timers) have ended;
  // false after a minute.
  bool WaitTasks();

  // Declared before app: the App runs its timers on clock and holds window.
  FakeClock clock;
  std::shared_ptr<CountingWindow> window = std::make_shared<CountingWindow>();
  TempDir dir;
  std::string dataDir;
  platform::FakePlatform fake;
  std::string launchOptions;
  bool launchOptionsFound = false;
  std::unique_ptr<app::App> app;
  Error firstSaveErr;

 private:
  std::mutex clockMu_;
  Time now_;
};

}  // namespace tov::testing
