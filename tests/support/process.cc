#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/files.h"

static_assert(tov::testing::kKill == SIGKILL);

extern char** environ;

namespace tov::testing {

std::map<std::string, std::string> IsolatedEnv(const TempDir& dir) {
  return {{"HOME", dir / "home"},
          {"LOCALAPPDATA", dir / "local"},
          {"XDG_CONFIG_HOME", dir / "home/.config"},
          {"XDG_DATA_HOME", dir / "home/.local/share"},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

std::string LoaderBinary() { return std::string(TOV_BINARY_DIR) + "/src/tovloader"; }

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  // flock treats two opens of one file as separate holders even within a process, so a shared
  // request here would wait forever on this process's own exclusive hold.
  if (std::filesystem::path(program).filename() == "tovloader" && !GameProcessLock::HeldExclusively()) {
    gameLock_ = std::make_unique<GameProcessLock>(false);
  }
  // The pid separates test processes and the counter separates the programs started by one of
  // them.
  static int counter = 0;
  const std::string base = std::filesystem::temp_directory_path().string() + "/tovproc-" +
                           std::to_string(::getpid()) + "-" + std::to_string(counter++);
  outPath_ = base + ".out";
  errPath_ = base + ".err";

  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; e++) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // Inherited variables that env replaces are left out, so no name appears twice.
    if (env.count(key) == 0) envStore.push_back(kv);
  }
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into envStore's strings, so it must be complete by now; growing it later
  // could move them. The same holds for argStore.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // O_CLOEXEC closes these descriptors at execve, while the copies dup2 makes on 1 and 2 stay
  // open.
  int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The child makes only plain system calls before execve, as its memory is a copy taken from a
  // possibly threaded process. If execve fails it exits with 127, as a shell reports a command it
  // cannot run.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
}

// The body runs before gameLock_ is destroyed, so the shared hold outlasts the loader it covers.
Process::~Process() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
}

void Process::Signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

void Process::Kill() { Signal(SIGKILL); }

int Process::Wait(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A death by signal is reported the shell's way: SIGKILL gives 128 + 9 = 137, which is
      // kKilled.
      return 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Process::Ended() {
  if (reaped_) return true;
  // With WNOHANG, waitid also returns 0 when the child still runs; the zeroed si_pid tells the two
  // cases apart.
  siginfo_t info{};
  // WNOWAIT leaves the ended child to Wait.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

std::string Process::Stdout() const { return ReadTestFile(outPath_); }
std::string Process::Stderr() const { return ReadTestFile(errPath_); }

}  // namespace tov::testing

namespace tov::testing {

namespace {
std::atomic<int> exclusiveHolds{0};
}

GameProcessLock::GameProcessLock(bool exclusive) : exclusive_(exclusive) {
  const std::string path = std::filesystem::temp_directory_path().string() + "/tov-test-game-process.lock";
  // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
  // after this object closed it.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Blocks without a time limit until the conflicting holders are gone.
  if (fd_ >= 0) ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  if (exclusive_) exclusiveHolds++;
}

GameProcessLock::~GameProcessLock() {
  if (fd_ >= 0) ::close(fd_);
  if (exclusive_) exclusiveHolds--;
}

bool GameProcessLock::HeldExclusively() { return exclusiveHolds.load() > 0; }

}  // namespace tov::testing
