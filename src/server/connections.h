// The connections under the HTTP library: accepting them, gathering each
// request's header block with limits on its size and time, and handing a
// complete request to a thread of a bounded set. Waiting for a header costs
// no thread, so idle or trickling connections cannot hold the page's polls
// up, and no request reaches the library before its header block is whole,
// so the library never reads a header from the network itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

#include "base/time.h"
#include "server/listener.h"

namespace tov::server {

struct ConnLimits {
  // A request's header block must be complete this long after its
  // connection was accepted or its previous answer went out; an idle
  // keep-alive connection is closed after the same time.
  Duration headerTimeout = std::chrono::seconds(10);
  // A request body may pause this long: an upload from a slow disk or share
  // goes on as long as it keeps arriving.
  Duration bodyIdle = std::chrono::minutes(5);
  // An answer may wait this long for the client to take more of it.
  Duration writeIdle = std::chrono::seconds(60);
  // Larger header blocks are answered 431.
  size_t headerMax = 64 * 1024;
  // Open connections at once. A new one beyond it pushes out the connection
  // that has waited longest for its header; with none waiting, new
  // connections wait in the listen queue.
  int maxConns = 256;
  // Requests handled at once; further complete requests wait their turn.
  int maxRunning = 64;
};

// One request's connection as the HTTP library reads and writes it: the
// bytes read ahead (the header block and whatever followed it) come first,
// then the socket, with the body and write limits.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(int fd, std::string& readAhead, const ConnLimits& limits) : fd_(fd), ahead_(readAhead), limits_(limits) {}
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }
  // Leaves only the bytes not yet consumed in the read-ahead buffer (the
  // start of a pipelined request).
  void KeepUnread();

 private:
  int fd_;
  std::string& ahead_;
  size_t used_ = 0;
  const ConnLimits& limits_;
};

// Serves one request from a stream whose read-ahead holds its complete
// header block; true when the connection may carry another request.
using ServeRequest = std::function<bool(ConnStream& s)>;

class ConnServer {
 public:
  // Takes ownership of the listener and serves until Shutdown.
  static std::unique_ptr<ConnServer> Start(Listener l, ConnLimits limits, ServeRequest serve);
  ~ConnServer();
  // Stops accepting and closes connections waiting for a request, then
  // waits up to limit for the requests being handled. Past it, calls
  // pastLimit (which tells long work to stop), cuts the clients off and
  // waits for the requests to end.
  void Shutdown(Duration limit, const std::function<void()>& pastLimit = {});
  // Requests being handled or waiting for a thread.
  int Active() const;

  struct State;

 private:
  ConnServer() = default;
  std::shared_ptr<State> state_;
};

}  // namespace tov::server
