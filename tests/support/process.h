// Runs the real loader binary for end-to-end tests, with its environment
// pointed at temporary folders so it never touches the real user's files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tov::testing {

// Path of the built tovloader executable.
std::string LoaderBinary();

class TempDir;
// An environment for the loader whose every user folder is inside dir, with
// no display and no session bus.
std::map<std::string, std::string> IsolatedEnv(const TempDir& dir);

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
  void Signal(int sig);
  // Waits up to the given seconds; -1 when still running then (it is killed).
  int Wait(double seconds);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
  bool reaped_ = false;
};

// Runs to completion (at most `seconds`).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, double seconds = 20);

// The loader sees every process named deadlock.exe on the machine, so a
// test that starts a stand-in game, or needs the game closed, holds this
// lock (a file lock in the temporary folder) for its whole run; tests in
// other processes then never see each other's game.
class GameProcessLock {
 public:
  GameProcessLock();
  ~GameProcessLock();
  GameProcessLock(const GameProcessLock&) = delete;
  GameProcessLock& operator=(const GameProcessLock&) = delete;

 private:
  int fd_ = -1;
};

// Waits until pred() is true, polling every 20 ms, for at most `seconds`.
bool WaitUntil(double seconds, const std::function<bool()>& pred);

}  // namespace tov::testing
