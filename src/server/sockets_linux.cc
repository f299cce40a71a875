/*
 * Puts the portable socket calls onto Linux's poll, recv, send and eventfd. A failure comes back
 * as a negative result with the reason in errno, which WouldBlock and LastError read, so they
 * belong right after the failed call and on the same thread. Calls that must not wait pass a
 * per-call flag, leaving the socket's own mode alone. A Waker's descriptor placed among Poll's
 * items lets another thread end that wait.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "server/sockets.h"

namespace tov::server::sockets {

int Poll(PollItem* items, size_t n, int timeoutMs) {
  std::vector<pollfd> fds(n);
  for (size_t i = 0; i < n; i++) {
    fds[i] = {items[i].fd, static_cast<short>(((items[i].events & kIn) ? POLLIN : 0) | ((items[i].events & kOut) ? POLLOUT : 0)), 0};
    // POLLHUP and POLLERR are reported unasked, but a peer that has only finished sending shows up
    // only when POLLRDHUP is requested.
    if (items[i].events & kHangup) fds[i].events |= POLLRDHUP;
  }
  // An interrupted wait goes on for what is left of its time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int r;
  while ((r = ::poll(fds.data(), fds.size(), timeoutMs)) < 0 && errno == EINTR) {
    if (timeoutMs > 0) {
      // Rounded up so that a remainder below a millisecond still sleeps: with 100 ms given and
      // 30.4 ms gone, 69.6 becomes 70.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      timeoutMs = static_cast<int>(std::max<int64_t>(left, 0));
    }
  }
  if (r < 0) return -1;
  for (size_t i = 0; i < n; i++) {
    const short re = fds[i].revents;
    items[i].revents = static_cast<short>(((re & POLLIN) ? kIn : 0) | ((re & POLLOUT) ? kOut : 0) |
                                          ((re & (POLLRDHUP | POLLHUP | POLLERR)) ? kHangup : 0));
  }
  return r;
}

ssize_t RecvNow(int fd, char* buf, size_t n) {
  ssize_t r;
  do {
    r = ::recv(fd, buf, n, MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t SendNow(int fd, const char* buf, size_t n) { return ::send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT); }

ssize_t Recv(int fd, char* buf, size_t n) {
  ssize_t r;
  do {
    r = ::recv(fd, buf, n, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t Send(int fd, const char* buf, size_t n) {
  ssize_t r;
  do {
    r = ::send(fd, buf, n, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// The close-on-exec flag is set within the accept itself, so a fork and exec on another thread
// cannot slip in between.
int Accept(int listenFd) { return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); }
void ShutdownWrite(int fd) { ::shutdown(fd, SHUT_WR); }
void ShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }
void Close(int fd) { ::close(fd); }

std::string LastError() { return std::strerror(errno); }

void Address(bool peer, int fd, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // On failure ip and port keep what the caller put there.
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
    port = ntohs(a.sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof(text));
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

// An eventfd serves as both ends.
Waker::Waker() : readFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), writeFd_(readFd_) {}
// Both ends are one descriptor, so it is closed once.
Waker::~Waker() {
  if (readFd_ >= 0) ::close(readFd_);
}
void Waker::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(writeFd_, &one, sizeof(one));
}
// One read returns the whole count and resets it to zero, so a single Drain clears three Wakes;
// with none pending it returns at once.
void Waker::Drain() {
  uint64_t v;
  [[maybe_unused]] auto r = ::read(readFd_, &v, sizeof(v));
}

}  // namespace tov::server::sockets
