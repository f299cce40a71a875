// The listening socket on Windows. SO_EXCLUSIVEADDRUSE keeps any other
// program from binding the same port while the loader listens (Windows
// would otherwise let a socket with SO_REUSEADDR take it over).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/wide_windows.h"
#include "server/listener.h"
#include "server/sockets_windows.h"

namespace tov::server {

namespace {

constexpr int kBacklog = SOMAXCONN;

std::string wsaText() {
  std::string t = Win32Message(static_cast<unsigned long>(WSAGetLastError()));
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

}  // namespace

Result<Listener> ListenTCP(const std::string& ip, int port) {
  sockets::StartWinsock();
  const std::string where = fmt::format("listen tcp {}:{}", ip, port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
    return Fail(Errorf("{}: bad address", where));
  }
  // Not inherited: a program the loader starts must not keep the port open.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Fail(Errorf("{}: socket: {}", where, wsaText()));
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
  // Accepted connections inherit this. The HTTP library writes an answer's
  // headers and body separately; with Nagle's algorithm the body would wait
  // for the client's delayed acknowledgement on every request.
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof(yes));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Error err = WSAGetLastError() == WSAEADDRINUSE ? Errorf("{}: bind: address already in use", where)
                                                   : Errorf("{}: bind: {}", where, wsaText());
    ::closesocket(s);
    return Fail(err);
  }
  if (::listen(s, kBacklog) != 0) {
    Error err = Errorf("{}: listen: {}", where, wsaText());
    ::closesocket(s);
    return Fail(err);
  }
  sockaddr_in bound{};
  int len = sizeof(bound);
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    Error err = Errorf("{}: getsockname: {}", where, wsaText());
    ::closesocket(s);
    return Fail(err);
  }
  return Listener{static_cast<int>(s), ntohs(bound.sin_port)};
}

void CloseListener(Listener& l) {
  if (l.fd >= 0) ::closesocket(static_cast<SOCKET>(l.fd));
  l.fd = -1;
}

}  // namespace tov::server
