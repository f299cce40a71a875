// Helpers for the platform tests: fake game processes, a private Xvfb, and
// a temporary folder with environment overrides that are undone afterwards.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fsutil/fsutil.h"
#include "support/files.h"

extern char** environ;

namespace tov::platform::testing {

using tov::testing::TempDir;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A child process that is killed and reaped when the object goes away.
class Child {
 public:
  Child() = default;
  // Starts program with argv (argv[0] may be anything, e.g. a Windows path).
  static std::optional<Child> Start(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
    Child c;
    c.pid_ = pid;
    return c;
  }
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = 0; }
  Child& operator=(Child&& o) noexcept {
    Stop();
    pid_ = o.pid_;
    o.pid_ = 0;
    return *this;
  }
  ~Child() { Stop(); }
  pid_t pid() const { return pid_; }
  // Kills without reaping: the process stays a zombie until Reap.
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  void Reap() {
    if (pid_ <= 0) return;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }
  void Stop() {
    Kill();
    Reap();
  }

 private:
  pid_t pid_ = 0;
};

// A copy of /bin/sleep under the given name in dir, started to sleep long.
inline std::optional<Child> StartFakeGame(const std::string& dir, const std::string& name = "deadlock.exe") {
  const std::string exe = dir + "/" + name;
  std::error_code ec;
  std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::nullopt;
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all, ec);
  return Child::Start(exe, {exe, "600"});
}

// Full path of a program on PATH, or empty.
inline std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= p.size();) {
    size_t colon = p.find(':', start);
    if (colon == std::string::npos) colon = p.size();
    std::string cand = p.substr(start, colon - start) + "/" + name;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    start = colon + 1;
  }
  return {};
}

// A private Xvfb on a display number it picks itself (-displayfd), so tests
// running side by side never collide.
class Xvfb {
 public:
  // Empty on success, else why it could not start. Missing Xvfb gives
  // *missing = true. screen is Xvfb's WIDTHxHEIGHTxDEPTH.
  std::string Start(bool* missing, const std::string& screen = "320x240x24") {
    *missing = false;
    const std::string exe = FindOnPath("Xvfb");
    if (exe.empty()) {
      *missing = true;
      return "Xvfb is not installed (Debian package xvfb)";
    }
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string fd = std::to_string(fds[1]);
    auto child = Child::Start(exe, {exe, "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", screen});
    ::close(fds[1]);
    if (!child) {
      ::close(fds[0]);
      return "cannot start Xvfb";
    }
    server_ = std::move(*child);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Generous: Xvfb usually answers within a fraction of a second.
    while (::poll(&p, 1, 30000) > 0) {
      char buf[32];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
      server_.Stop();
      return "Xvfb did not report a display";
    }
    display_ = ":" + number;
    return {};
  }
  const std::string& display() const { return display_; }
  void Stop() { server_.Stop(); }

 private:
  Child server_;
  std::string display_;
};

}  // namespace tov::platform::testing
