// The Windows implementation of the platform interface: Toolhelp32 for the
// game's processes, user32 for its window, the per-user registry for the
// sign-in entry and the link protocol, DPAPI for the sealing key, and
// message boxes.
#pragma once

#include "platform/platform.h"

namespace tov::platform {

class WindowsPlatform : public Platform {
 public:
  Result<std::string> UserDataBase() override;
  Result<std::string> HomeDir() override;
  Result<std::string> ExecutablePath() override;
  int ProcessID() override;
  void AllowForeground(int pid) override;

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
};

}  // namespace tov::platform
