#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/listener.h"

namespace tov::server {

namespace {
constexpr int kBacklog = 1024;  // the kernel caps it at somaxconn
}

Result<Listener> ListenTCP(const std::string& ip, int port) {
  const std::string where = fmt::format("listen tcp {}:{}", ip, port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
    return Fail(Errorf("{}: bad address", where));
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Errorf("{}: socket: {}", where, std::strerror(errno)));
  // SO_REUSEADDR only lets us rebind a port whose old connections linger in
  // TIME_WAIT; it never lets two live listeners share a port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // Accepted connections inherit this. The HTTP library writes an answer's
  // headers and body separately; with Nagle's algorithm the body would wait
  // for the client's delayed acknowledgement (40 ms) on every request.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Error err = Errorf("{}: bind: {}", where, std::strerror(errno));
    ::close(fd);
    return Fail(err);
  }
  if (::listen(fd, kBacklog) != 0) {
    Error err = Errorf("{}: listen: {}", where, std::strerror(errno));
    ::close(fd);
    return Fail(err);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    Error err = Errorf("{}: getsockname: {}", where, std::strerror(errno));
    ::close(fd);
    return Fail(err);
  }
  return Listener{fd, ntohs(bound.sin_port)};
}

void CloseListener(Listener& l) {
  if (l.fd >= 0) ::close(l.fd);
  l.fd = -1;
}

}  // namespace tov::server
