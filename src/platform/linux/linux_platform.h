// The Linux implementation of the platform interface.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace tov::platform {

class X11Windows;

// The value of an environment variable, or "" when it is not set.
std::string EnvOrEmpty(const char* name);

class LinuxPlatform : public Platform {
 public:
  LinuxPlatform();
  ~LinuxPlatform() override;

  Result<std::string> UserDataBase() override;
  Result<std::string> HomeDir() override;
  Result<std::string> ExecutablePath() override;
  int ProcessID() override;
  // The desktop lets the loader raise its own window when it is asked to:
  // nothing to pass on.
  void AllowForeground(int) override {}

  bool IsGameRunning() override;
  std::set<uint32_t> GamePIDs() override;
  bool FlashGameWindow() override;
  bool GameIsForeground() override;

  Error OpenURL(const std::string& url) override;
  Error OpenFolder(const std::string& path) override;

  Error SetRunAtStartup(bool on, const std::string& command) override;
  bool GetRunAtStartup() override;
  Error RegisterProtocol(const std::string& exePath) override;

  std::vector<std::string> SealStores() override;
  Result<std::string> SealingKey(const std::string& store, bool create) override;
  Error StartProgram(const std::string& path, const std::vector<std::string>& args) override;
  bool ProgramManaged(const std::string& exePath) override;

  void ShowError(const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;

 private:
  // The X connection, opened at the first window question.
  std::unique_ptr<X11Windows> x11_;
};

}  // namespace tov::platform
