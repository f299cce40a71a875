// Runs the real loader binary for end-to-end tests, with its environment
// pointed at temporary folders so it never touches the real user's files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tov::testing {

// Path of the built tovloader executable.
std::string LoaderBinary();

class TempDir;
// An environment for the loader whose every user folder is inside dir, with
// no display and no session bus.
std::map<std::string, std::string> IsolatedEnv(const TempDir& dir);

// The signal that ends a program at once (Windows has no SIGKILL); a
// program ended so exits with kKilled on both systems.
inline constexpr int kKill = 9;
inline constexpr int kKilled = 128 + kKill;

// How a program's standard output ends its lines: text mode on Windows.
#ifdef _WIN32
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class Process {
 public:
  // Starts program with args; env entries are added to (or replace) the
  // current environment. Standard output and error go to files.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env);
  ~Process();
  pid_t pid() const { return pid_; }
  // SIGTERM and SIGINT ask for an orderly end (on Windows the loader is
  // asked through its tray window, as at sign-out); kKill ends at once.
  void Signal(int sig);
  // Signal(kKill): ends the program at once; Wait then returns kKilled.
  void Kill();
  // Waits up to the given seconds; -1 when still running then (it is killed).
  int Wait(double seconds);
  // Whether the program has ended, without waiting (Wait still gives its
  // exit code).
  bool Ended();
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
  bool reaped_ = false;
  // A real loader's shared hold of the game-process lock, for its life.
  std::unique_ptr<class GameProcessLock> gameLock_;
};

// Runs to completion (at most `seconds`).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, double seconds = 20);

// The loader sees every process named deadlock.exe on the machine. A test
// that starts a stand-in game holds this lock (a file lock in the temporary
// folder) exclusively for its whole run, and every real loader a test starts
// through Process holds it shared while it runs; so no loader ever sees
// another test's game.
class GameProcessLock {
 public:
  explicit GameProcessLock(bool exclusive = true);
  ~GameProcessLock();
  // Whether this process holds the lock exclusively (its own loaders then
  // take no shared hold, which would wait for it).
  static bool HeldExclusively();
  GameProcessLock(const GameProcessLock&) = delete;
  GameProcessLock& operator=(const GameProcessLock&) = delete;

 private:
  int fd_ = -1;
  bool exclusive_ = false;
};

// Waits until pred() is true, polling every 20 ms, for at most `seconds`.
bool WaitUntil(double seconds, const std::function<bool()>& pred);

}  // namespace tov::testing
