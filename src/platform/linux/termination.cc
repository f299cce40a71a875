// SIGINT and SIGTERM become an orderly quit: they are blocked in every
// thread and read from a signalfd by one watching thread instead of
// interrupting work. The watch owns that thread and joins it when dropped.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.h"
#include "platform/platform.h"

namespace tov::platform {

namespace {

class SignalWatch final : public TerminationWatch {
 public:
  SignalWatch(int signalFd, int stopFd, std::function<void()> onSignal)
      : signalFd_(signalFd), stopFd_(stopFd), onSignal_(std::move(onSignal)) {
    thread_ = std::thread([this] { run(); });
  }

  ~SignalWatch() override {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof(one));
    thread_.join();
    ::close(signalFd_);
    ::close(stopFd_);
  }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        Logf("signals: poll: {}", std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      signalfd_siginfo info;
      if (::read(signalFd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) onSignal_();
    }
  }

  const int signalFd_;
  const int stopFd_;
  const std::function<void()> onSignal_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<TerminationWatch> WatchTermination(std::function<void()> onSignal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const int signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
  const int stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (signalFd < 0 || stopFd < 0) {
    // Without the watch the signals stay blocked and pending: unblock them so
    // that an interrupt still ends the program, if abruptly.
    Logf("signals: {}", std::strerror(errno));
    if (signalFd >= 0) ::close(signalFd);
    if (stopFd >= 0) ::close(stopFd);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return nullptr;
  }
  return std::make_unique<SignalWatch>(signalFd, stopFd, std::move(onSignal));
}

// A Linux program writes to the terminal it was started from by itself.
void UseStartingTerminal() {}

}  // namespace tov::platform
