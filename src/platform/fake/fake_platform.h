// A platform for tests: every answer is a field the test sets, and every
// call that would change the desktop is recorded instead.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "secrets/secrets.h"

namespace tov::platform {

class FakePlatform : public Platform {
 public:
  std::string userDataBase = "/nonexistent";
  std::string homeDir = "/nonexistent";
  std::string executablePath = "/opt/tovloader/tovloader";
  int processId = 4321;
  std::atomic<bool> gameRunning{false};
  std::atomic<bool> foreground{false};
  std::atomic<bool> hasWindow{false};
  Error openError;
  Error runKeyError;
  bool askAnswer = false;
  // Whether the program file belongs to the package manager, and the error
  // StartProgram answers.
  std::atomic<bool> programManaged{false};
  Error startError;
  // The game's processes while gameRunning is set.
  std::set<uint32_t> gamePids{4242};
  // How often IsGameRunning was asked (each is a process scan on Linux).
  std::atomic<int> gameLooks{0};

  // Sealing keys by store; a store missing here has none yet, and one in
  // brokenSealStores fails. SealingKey with create makes a random one.
  std::vector<std::string> sealStores{"file"};
  std::map<std::string, std::string> sealingKeys;
  std::set<std::string> brokenSealStores;

  // Recorded calls.
  std::mutex mu;
  std::vector<std::string> openedURLs;
  std::vector<std::string> openedFolders;
  std::vector<std::string> errorsShown;
  std::vector<std::string> questionsAsked;
  int flashes = 0;
  bool runAtStartup = false;
  std::string runCommand;
  int runKeyWrites = 0;
  std::string protocolExe;
  // Processes let take the foreground.
  std::vector<int> allowedForeground;
  // Programs started: the path followed by the arguments.
  std::vector<std::vector<std::string>> started;

  Result<std::string> UserDataBase() override { return userDataBase; }
  Result<std::string> HomeDir() override { return homeDir; }
  Result<std::string> ExecutablePath() override { return executablePath; }
  int ProcessID() override { return processId; }
  void AllowForeground(int pid) override {
    std::lock_guard lock(mu);
    allowedForeground.push_back(pid);
  }
  bool IsGameRunning() override {
    gameLooks++;
    return gameRunning;
  }
  std::set<uint32_t> GamePIDs() override {
    std::lock_guard lock(mu);
    if (gameRunning) return gamePids;
    return {};
  }
  bool FlashGameWindow() override {
    std::lock_guard lock(mu);
    if (!hasWindow) return false;
    flashes++;
    return true;
  }
  bool GameIsForeground() override { return foreground; }
  Error OpenURL(const std::string& url) override {
    std::lock_guard lock(mu);
    openedURLs.push_back(url);
    return openError;
  }
  Error OpenFolder(const std::string& path) override {
    std::lock_guard lock(mu);
    openedFolders.push_back(path);
    return openError;
  }
  Error SetRunAtStartup(bool on, const std::string& command) override {
    std::lock_guard lock(mu);
    if (runKeyError) return runKeyError;
    if (on && (!runAtStartup || runCommand != command)) runKeyWrites++;
    runAtStartup = on;
    runCommand = on ? command : "";
    return {};
  }
  bool GetRunAtStartup() override { return runAtStartup; }
  Error RegisterProtocol(const std::string& exePath) override {
    std::lock_guard lock(mu);
    protocolExe = exePath;
    return {};
  }
  std::vector<std::string> SealStores() override {
    std::lock_guard lock(mu);
    return sealStores;
  }
  Result<std::string> SealingKey(const std::string& store, bool create) override {
    std::lock_guard lock(mu);
    if (brokenSealStores.contains(store)) return Fail(Errorf("the {} store isn't there", store));
    auto it = sealingKeys.find(store);
    if (it != sealingKeys.end()) return it->second;
    if (!create) return Fail(Error::Wrap(fmt::format("no {} key", store), secrets::ErrNoSealingKey));
    // Random, so that two fakes stand for two users or machines.
    std::random_device random;
    std::string key(32, '\0');
    for (auto& c : key) c = static_cast<char>(random());
    sealingKeys[store] = key;
    return key;
  }

  Error StartProgram(const std::string& path, const std::vector<std::string>& args) override {
    std::lock_guard lock(mu);
    if (startError) return startError;
    std::vector<std::string> call{path};
    call.insert(call.end(), args.begin(), args.end());
    started.push_back(std::move(call));
    return {};
  }
  bool ProgramManaged(const std::string&) override { return programManaged; }
  void ShowError(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mu);
    errorsShown.push_back(title + ": " + text);
  }
  bool AskYesNo(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mu);
    questionsAsked.push_back(title + ": " + text);
    return askAnswer;
  }
};

}  // namespace tov::platform
