// The HTTP library does not tell a handler which socket its request came
// on, so the watch finds it: the open socket of this process whose local
// and peer ports are the request's. The socket stays open (and cannot be
// reused) while the handler runs, so the match is exact.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "server/disconnect.h"

namespace tov::server {

namespace {

int portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return -1;
}

int findSocket(int localPort, int remotePort) {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int found = -1;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(d)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof(local), pl = sizeof(peer);
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (portOf(local) != localPort) continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (portOf(peer) != remotePort) continue;
    found = static_cast<int>(fd);
    break;
  }
  ::closedir(d);
  return found;
}

class PollWatch : public DisconnectWatch {
 public:
  PollWatch(int sock, std::function<void()> cancel) : sock_(sock), wake_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this, cancel = std::move(cancel)] {
      pollfd fds[2] = {{sock_, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
      for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents != 0) return;  // the request is done
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
          cancel();
          return;
        }
      }
    });
  }
  ~PollWatch() override {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof(one));
    thread_.join();
    ::close(wake_);
  }

 private:
  int sock_;
  int wake_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DisconnectWatch> DisconnectWatch::Start(const httplib::Request& req, std::function<void()> cancel) {
  int fd = findSocket(req.local_port, req.remote_port);
  if (fd < 0) return nullptr;
  return std::make_unique<PollWatch>(fd, std::move(cancel));
}

}  // namespace tov::server
