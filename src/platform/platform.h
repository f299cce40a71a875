// The narrow interface through which the core reaches the operating system:
// the game's process and window, opening links and folders, the sign-in and
// link-protocol entries, message boxes, and where the user's files live.
// Linux implements it in platform/linux, tests use platform/fake; the core
// never calls the operating system for these things itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace tov::platform {

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Paths ---
  // The folder that holds the loader's data folder (LOCALAPPDATA's counterpart).
  virtual Result<std::string> UserDataBase() = 0;
  // The user's home folder.
  virtual Result<std::string> HomeDir() = 0;
  // Full path of the running executable.
  virtual Result<std::string> ExecutablePath() = 0;
  // This process's id, as other processes see it (the instance record).
  virtual int ProcessID() = 0;
  // Lets the process pid bring its window to the front when it is asked to
  // next (a second start hands its request to the running loader). Where
  // the system gives the foreground to any program, it does nothing.
  virtual void AllowForeground(int pid) = 0;

  // --- The game ---
  virtual bool IsGameRunning() = 0;
  virtual std::set<uint32_t> GamePIDs() = 0;
  // Flashes the game's window; false when it has none.
  virtual bool FlashGameWindow() = 0;
  virtual bool GameIsForeground() = 0;

  // --- Handing things to the desktop ---
  // Opens a link with the user's handler; returns once started.
  virtual Error OpenURL(const std::string& url) = 0;
  virtual Error OpenFolder(const std::string& path) = 0;

  // --- Sign-in and link protocol entries ---
  virtual Error SetRunAtStartup(bool on, const std::string& command) = 0;
  virtual bool GetRunAtStartup() = 0;
  virtual Error RegisterProtocol(const std::string& exePath) = 0;

  // --- Sealing keys (what repository keys are sealed with) ---
  // The stores that can keep this user's sealing key, best first: "keyring"
  // (the Secret Service) when a session bus is there, then "file".
  virtual std::vector<std::string> SealStores() = 0;
  // The store's 32-byte sealing key; with create, one is made when missing.
  virtual Result<std::string> SealingKey(const std::string& store, bool create) = 0;
  // --- The loader's own program file ---
  // Starts the program at path with exactly these arguments, without waiting;
  // an error when it could not be started.
  virtual Error StartProgram(const std::string& path, const std::vector<std::string>& args) = 0;
  // Whether the program file at exePath belongs to the package manager (a
  // system folder, or one this user may not write): the loader then leaves
  // its updates to it.
  virtual bool ProgramManaged(const std::string& exePath) = 0;

  // --- Message boxes ---
  virtual void ShowError(const std::string& title, const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
};

// The process's platform. Set once at start-up (main or a test) before any
// other thread runs; Current() aborts when none was set.
Platform& Current();
void SetCurrent(Platform* p);
bool HasCurrent();

// The real platform of this build (Linux services on Linux).
Platform& Native();

// Watches for interrupt and terminate requests; dropping it stops watching
// and joins its thread.
class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};

// Calls onSignal (on a thread of its own) for every interrupt or terminate
// request the process receives, until the returned watch is dropped. Call
// before starting other threads. Null when the watch could not be set up
// (logged; the signals then end the program the default way).
std::unique_ptr<TerminationWatch> WatchTermination(std::function<void()> onSignal);

// Makes standard output and error reach the terminal the program was
// started from, where the system does not do that itself (a Windows
// program without a console of its own, started from a command prompt).
// Output already redirected to a file or pipe is left as it is.
void UseStartingTerminal();

}  // namespace tov::platform
