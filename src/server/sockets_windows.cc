// Winsock under the connection server. WSAPoll waits like poll; since it
// waits only for sockets, the waker is a pair of loopback UDP sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/wide_windows.h"
#include "server/sockets.h"
#include "server/sockets_windows.h"

namespace tov::server::sockets {

namespace {

// Goes through unsigned so that an int with its top bit set widens with zeros; sign extension
// would turn it into a different 64-bit SOCKET value.
SOCKET sock(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

// Guards both containers below. ShutdownBoth also calls Wake while holding it, so once
// UnwatchShutdown has returned, that registration can no longer reach its Waker.
std::mutex acceptedMu;
std::set<int> accepted;                       // acceptedMu
std::multimap<int, Waker*> shutdownWatches;  // acceptedMu

}  // namespace

int Poll(PollItem* items, size_t n, int timeoutMs) {
  std::vector<WSAPOLLFD> fds;
  std::vector<size_t> at;  // the item of each entry: WSAPoll refuses invalid sockets
  fds.reserve(n);
  for (size_t i = 0; i < n; i++) {
    items[i].revents = 0;
    if (items[i].fd < 0) continue;
    WSAPOLLFD p{};
    p.fd = sock(items[i].fd);
    p.events = static_cast<short>(((items[i].events & kIn) ? POLLRDNORM : 0) | ((items[i].events & kOut) ? POLLWRNORM : 0));
    fds.push_back(p);
    at.push_back(i);
  }
  // With nothing to wait for, WSAPoll would fail at once instead of waiting, so the time-out is
  // slept out here; a negative one sleeps without end.
  if (fds.empty()) {
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  const int r = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (r < 0) return -1;
  for (size_t k = 0; k < fds.size(); k++) {
    // Results go back through at, since skipped items shift the positions: with fds {-1, 7}, entry
    // 0 belongs to item 1.
    const short re = fds[k].revents;
    items[at[k]].revents = static_cast<short>(((re & POLLRDNORM) ? kIn : 0) | ((re & POLLWRNORM) ? kOut : 0) |
                                              ((re & (POLLHUP | POLLERR | POLLNVAL)) ? kHangup : 0));
  }
  return r;
}

namespace {

// One call with the socket switched to non-blocking for its length: Winsock
// has no per-call flag. Only the thread that owns the connection calls.
template <typename F>
ssize_t now(int fd, F call) {
  u_long on = 1, off = 0;
  ioctlsocket(sock(fd), FIONBIO, &on);
  const ssize_t r = call();
  // Saved across the switch back to blocking, which may overwrite the thread's last error;
  // WouldBlock reads it after the call returns.
  const int e = WSAGetLastError();
  ioctlsocket(sock(fd), FIONBIO, &off);
  WSASetLastError(e);
  return r;
}

}  // namespace

ssize_t RecvNow(int fd, char* buf, size_t n) {
  return now(fd, [&] { return static_cast<ssize_t>(::recv(sock(fd), buf, static_cast<int>(n), 0)); });
}

ssize_t SendNow(int fd, const char* buf, size_t n) {
  return now(fd, [&] { return static_cast<ssize_t>(::send(sock(fd), buf, static_cast<int>(n), 0)); });
}

ssize_t Recv(int fd, char* buf, size_t n) { return ::recv(sock(fd), buf, static_cast<int>(n), 0); }
ssize_t Send(int fd, const char* buf, size_t n) { return ::send(sock(fd), buf, static_cast<int>(n), 0); }

bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

int Accept(int listenFd) {
  const SOCKET s = ::accept(sock(listenFd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  // A child process that inherited the handle would keep the connection open after this process
  // closes it.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  std::lock_guard lock(acceptedMu);
  accepted.insert(static_cast<int>(s));
  return static_cast<int>(s);
}

void ShutdownWrite(int fd) { ::shutdown(sock(fd), SD_SEND); }
void ShutdownBoth(int fd) {
  ::shutdown(sock(fd), SD_BOTH);
  // Comes after the shutdown, so a woken watcher finds the connection already cut. One socket may
  // have several watchers, and each is woken.
  std::lock_guard lock(acceptedMu);
  for (auto [it, end] = shutdownWatches.equal_range(fd); it != end; ++it) it->second->Wake();
}
void Close(int fd) {
  {
    // Forgotten before the socket is closed: from then on Winsock may give the same number to a
    // new connection, and a later erase could drop the entry Accept just made for it.
    std::lock_guard lock(acceptedMu);
    accepted.erase(fd);
  }
  ::closesocket(sock(fd));
}

// Returns a copy taken under the lock; a connection in it may be closed by the time the caller
// looks.
std::vector<int> AcceptedConnections() {
  std::lock_guard lock(acceptedMu);
  return {accepted.begin(), accepted.end()};
}

void WatchShutdown(int fd, Waker* w) {
  std::lock_guard lock(acceptedMu);
  shutdownWatches.emplace(fd, w);
}

// Removes one registration of this exact pair and leaves other watchers of the same socket in
// place. It returns right after the erase because the iterator is no longer valid; an unknown pair
// changes nothing.
void UnwatchShutdown(int fd, Waker* w) {
  std::lock_guard lock(acceptedMu);
  for (auto [it, end] = shutdownWatches.equal_range(fd); it != end; ++it) {
    if (it->second == w) {
      shutdownWatches.erase(it);
      return;
    }
  }
}

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  });
}

std::string LastError() { return Win32Message(static_cast<unsigned long>(WSAGetLastError())); }

void Address(bool peer, int fd, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof(ss);
  int rc = peer ? ::getpeername(sock(fd), reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(sock(fd), reinterpret_cast<sockaddr*>(&ss), &len);
  // On failure ip and port stay as they were; an address of another family empties ip and leaves
  // port alone.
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

// The reading socket binds to loopback with port 0, so the system picks a free port; getsockname
// learns it and the writing socket connects to it. If a step fails, both sockets are closed and
// both members stay -1, which Poll skips.
Waker::Waker() {
  StartWinsock();
  SOCKET r = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET w = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  if (r == INVALID_SOCKET || w == INVALID_SOCKET || ::bind(r, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(r, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(w, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (r != INVALID_SOCKET) ::closesocket(r);
    if (w != INVALID_SOCKET) ::closesocket(w);
    return;
  }
  // Drain relies on this: its last recv must fail instead of blocking when no datagram is left.
  u_long on = 1;
  ioctlsocket(r, FIONBIO, &on);
  ioctlsocket(w, FIONBIO, &on);
  readFd_ = static_cast<int>(r);
  writeFd_ = static_cast<int>(w);
}

Waker::~Waker() {
  if (readFd_ >= 0) ::closesocket(sock(readFd_));
  if (writeFd_ >= 0) ::closesocket(sock(writeFd_));
}

void Waker::Wake() {
  const char one = 1;
  ::send(sock(writeFd_), &one, 1, 0);
}

// Each Wake queues its own datagram, so all of them are read; one left behind would make the next
// Poll return at once.
void Waker::Drain() {
  char buf[64];
  while (::recv(sock(readFd_), buf, sizeof(buf), 0) > 0) {
  }
}

}  // namespace tov::server::sockets
