#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"

extern char** environ;

namespace tov::platform {

namespace {

// Waits for the started programs on one thread it owns: a pidfd per child,
// so that waitpid on that pid never steals the exit status of a child
// someone else waits for, and no SIGCHLD handler is needed. The thread
// starts with the first child and is joined when the process's statics end.
class Reaper {
 public:
  ~Reaper() {
    std::unique_lock lock(mu_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    poke();
    lock.unlock();
    thread_.join();
    for (const auto& c : children_) ::close(c.pidfd);
    ::close(wakeFd_);
  }

  void Add(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      Logf("cannot wait for process {}: {}", pid, std::strerror(errno));
      return;
    }
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) {
      wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wakeFd_ < 0) {
        Logf("cannot wait for process {}: {}", pid, std::strerror(errno));
        ::close(pidfd);
        return;
      }
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        Logf("cannot wait for process {}: {}", pid, e.what());
        ::close(pidfd);
        ::close(wakeFd_);
        wakeFd_ = -1;
        return;
      }
    }
    children_.push_back({pid, pidfd});
    poke();
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
  };

  void poke() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof(one));
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      std::vector<Child> watched;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        watched = children_;
      }
      fds.assign(1, {wakeFd_, POLLIN, 0});
      for (const auto& c : watched) fds.push_back({c.pidfd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        Logf("waiting for processes: {}", std::strerror(errno));
        return;
      }
      uint64_t v;
      [[maybe_unused]] auto r = ::read(wakeFd_, &v, sizeof(v));
      std::lock_guard lock(mu_);
      for (size_t i = 0; i < watched.size(); i++) {
        if (fds[i + 1].revents == 0) continue;
        int status = 0;
        while (::waitpid(watched[i].pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(watched[i].pidfd);
        std::erase_if(children_, [&](const Child& c) { return c.pid == watched[i].pid; });
      }
    }
  }

  std::mutex mu_;
  std::thread thread_;            // mu_: started with the first child
  int wakeFd_ = -1;               // set with the thread
  bool stopping_ = false;         // mu_
  std::vector<Child> children_;   // mu_
};

Reaper& reaper() {
  static Reaper r;
  return r;
}

// The loader's environment without the variables set only for the web view
// (and without the list naming them).
std::vector<std::string> childEnvironment() {
  std::vector<std::string> drop{kWebViewOnlyEnv};
  if (const char* names = ::getenv(kWebViewOnlyEnv)) {
    std::string_view rest = names;
    while (!rest.empty()) {
      const size_t end = std::min(rest.find(':'), rest.size());
      if (end > 0) drop.emplace_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::ranges::find(drop, name) == drop.end()) env.emplace_back(entry);
  }
  return env;
}

}  // namespace

Result<pid_t> SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error::New("start: no program"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The browser a link opens may outlive the loader; it must not hold the
  // loader's listening socket or files open.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Own session (a Ctrl-C in the loader's terminal does not reach it), and
  // the signal set a fresh program expects, whatever the loader blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Errorf("start {}: {}", argv[0], std::strerror(rc)));
  reaper().Add(pid);
  return pid;
}

}  // namespace tov::platform
