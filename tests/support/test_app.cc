/*
 * Builds an App whose hooks lead back into the TestApp: most go to fake, notifications are
 * collected in lists, and launch options come from plain fields. The hooks capture this, so an App
 * given them must not use them after the TestApp is gone. Each list has its own mutex because the
 * App may notify from other threads, and the accessors return copies taken under it.
 */
#include "support/test_app.h"

#include "base/log.h"
#include "support/process.h"

namespace tov::testing {

TestApp::TestApp(const std::string& data) : TestApp(app::AppConfig{.dataDir = data}) {}

TestApp::TestApp(app::AppConfig config) {
  // Members are initialised before this body runs, so dir already exists here. The chosen path is
  // written back to config so that the test and the App agree on it.
  dataDir = config.dataDir.empty() ? dir / "data" : config.dataDir;
  config.dataDir = dataDir;
  auto r = app::NewApp(std::move(config), Hooks(), clock, window);
  app = std::move(r.app);
  // The error is kept rather than asserted, so a test can provoke a failing first save and inspect
  // it.
  firstSaveErr = r.err;
}

app::Hooks TestApp::Hooks() {
  app::Hooks h;
  h.openURL = [this](const std::string& u) { return fake.OpenURL(u); };
  h.openFolder = [this](const std::string& p) { return fake.OpenFolder(p); };
  h.gameRunning = [this] { return fake.IsGameRunning(); };
  h.flashGame = [this] { return fake.FlashGameWindow(); };
  h.gameForeground = [this] { return fake.GameIsForeground(); };
  h.executablePath = [this] { return fake.ExecutablePath(); };
  h.processID = [this] { return fake.ProcessID(); };
  h.setRunAtStartup = [this](bool on, const std::string& c) { return fake.SetRunAtStartup(on, c); };
  h.getRunAtStartup = [this] { return fake.GetRunAtStartup(); };
  h.sealStores = [this] { return fake.SealStores(); };
  h.sealingKey = [this](const std::string& store, bool create) { return fake.SealingKey(store, create); };
  h.startProgram = [this](const std::string& path, const std::vector<std::string>& args) {
    return fake.StartProgram(path, args);
  };
  h.programManaged = [this](const std::string& exe) { return fake.ProgramManaged(exe); };
  h.notifyHook = [this](const std::string& title, const std::string& text, const std::string& page) {
    std::lock_guard lock(noticeMu);
    notices.push_back(title + " | " + text + " | " + page);
  };
  h.alertNotify = [this](const std::string& title, const std::string& text) {
    std::lock_guard lock(alertMu);
    alertNotes.emplace_back(title, text);
  };
  // The fields are read at each call, so a test can change them after the App has been built.
  h.launchOptions = [this] { return std::pair{launchOptions, launchOptionsFound}; };
  return h;
}

std::vector<std::string> TestApp::Notices() {
  std::lock_guard lock(noticeMu);
  return notices;
}

std::vector<std::pair<std::string, std::string>> TestApp::AlertNotes() {
  std::lock_guard lock(alertMu);
  return alertNotes;
}

int LoggedLines(const std::string& part) {
  int n = 0;
  // A line counts once however often it holds part; an empty part matches every line.
  for (const std::string& line : UILog().Tail()) n += line.find(part) != std::string::npos;
  return n;
}

bool TestApp::WaitTasks() {
  // This WaitUntil measures real time, so the limit runs on although the fake clock stands still.
  return WaitUntil(60, [this] { return app->Tasks().Threads() == 0; });
}

}  // namespace tov::testing
