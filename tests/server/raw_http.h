// A bare HTTP/1.1 client for the server tests: sends exactly the bytes a
// test writes (hostile Host headers, odd bodies) and reads the answer of a
// "Connection: close" request.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <cerrno>
#include <map>
#include <string>

#include "server/sockets.h"
#ifdef _WIN32
#include "server/sockets_windows.h"
#endif

namespace tov::server::testing {

struct RawAnswer {
  int status = 0;  // 0: no answer (refused, reset)
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string Header(const std::string& lower) const {
    auto it = headers.find(lower);
    return it == headers.end() ? "" : it->second;
  }
  bool Has(const std::string& lower) const { return headers.count(lower) > 0; }
};

// A connection to the loopback port that gives up reading after 20 s of
// silence; -1 when refused. Sent, read and closed through server/sockets.h.
inline int Connect(int port) {
#ifdef _WIN32
  server::sockets::StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  const int fd = static_cast<int>(s);
  const DWORD timeoutMs = 20000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof(timeoutMs));
#else
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    sockets::Close(fd);
    return -1;
  }
  return fd;
}

// Makes a blocking send on fd give up after the given seconds.
inline void SendTimeout(int fd, int seconds) {
#ifdef _WIN32
  const DWORD ms = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
#else
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
#endif
}

// Whether the last failed read or write found the connection reset by the
// peer.
inline bool LastWasReset() {
#ifdef _WIN32
  return WSAGetLastError() == WSAECONNRESET;
#else
  return errno == ECONNRESET;
#endif
}

inline bool SendAll(int fd, const std::string& data) {
  for (size_t off = 0; off < data.size();) {
    ssize_t n = sockets::Send(fd, data.data() + off, data.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

inline RawAnswer ParseAnswer(const std::string& raw) {
  RawAnswer a;
  auto end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    a.headers.emplace(name, value);
    pos = eol + 2;
  }
  a.body = raw.substr(end + 4);
  return a;
}

// Sends a whole request (the caller writes every header) and reads until
// the server closes the connection.
inline RawAnswer RawRequest(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return {};
  SendAll(fd, request);
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = sockets::Recv(fd, buf, sizeof(buf));
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  sockets::Close(fd);
  return ParseAnswer(raw);
}

// A request with the usual headers: Host 127.0.0.1:port unless given,
// Connection: close, Content-Length for a body.
inline RawAnswer Request(int port, const std::string& method, const std::string& target,
                         const std::map<std::string, std::string>& headers = {},
                         const std::string& body = "", bool withHost = true) {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (withHost && !headers.count("Host")) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  return RawRequest(port, req);
}

}  // namespace tov::server::testing
