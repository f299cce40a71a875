// An application object on a temporary data folder, wired to a fake
// platform and a settable clock, for tests of App operations.
#pragma once

#include <memory>
#include <mutex>

#include "app/app.h"
#include "platform/fake/fake_platform.h"
#include "support/files.h"

namespace tov::testing {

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
