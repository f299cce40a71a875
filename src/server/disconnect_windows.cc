// The HTTP library does not tell a handler which socket its request came
// on, and Windows cannot list a process's sockets: the watch looks among
// the connections the sockets layer accepted for the one whose local and
// peer ports are the request's. The socket stays open (and cannot be
// reused) while the handler runs, so the match is exact.
#include <winsock2.h>

#include <atomic>
#include <string>
#include <thread>

#include "server/disconnect.h"
#include "server/sockets.h"
#include "server/sockets_windows.h"

namespace tov::server {

namespace {

int findSocket(int localPort, int remotePort) {
  for (int fd : sockets::AcceptedConnections()) {
    std::string ip;
    int port = -1;
    sockets::Address(false, fd, ip, port);
    if (port != localPort) continue;
    sockets::Address(true, fd, ip, port);
    if (port == remotePort) return fd;
  }
  return -1;
}

// True when the peer has closed (a peek finds the end of the stream) or
// the connection failed.
bool peerGone(int fd) {
  char c;
  const int n = ::recv(static_cast<SOCKET>(static_cast<unsigned>(fd)), &c, 1, MSG_PEEK);
  return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

class PollWatch : public DisconnectWatch {
 public:
  PollWatch(int sock, std::function<void()> cancel) : sock_(sock) {
    sockets::WatchShutdown(sock_, &waker_);
    thread_ = std::thread([this, sock, cancel = std::move(cancel)] {
      for (;;) {
        sockets::PollItem items[2] = {{sock, sockets::kIn, 0}, {waker_.Fd(), sockets::kIn, 0}};
        if (sockets::Poll(items, 2, -1) < 0) return;
        if (items[1].revents != 0) {
          // The request is done, or the server cut the connection off
          // (which ends the request as the client's leaving does).
          if (!done_) cancel();
          return;
        }
        if (items[0].revents & sockets::kHangup) {
          cancel();
          return;
        }
        if (items[0].revents & sockets::kIn) {
          if (peerGone(sock)) cancel();
          // Otherwise the client already sent more (its next request): it
          // is there, and waiting on would only wake again at once.
          return;
        }
      }
    });
  }
  ~PollWatch() override {
    sockets::UnwatchShutdown(sock_, &waker_);
    done_ = true;
    waker_.Wake();
    thread_.join();
  }

 private:
  const int sock_;
  sockets::Waker waker_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DisconnectWatch> DisconnectWatch::Start(const httplib::Request& req, std::function<void()> cancel) {
  const int fd = findSocket(req.local_port, req.remote_port);
  if (fd < 0) return nullptr;
  return std::make_unique<PollWatch>(fd, std::move(cancel));
}

}  // namespace tov::server
