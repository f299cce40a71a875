// The loopback listening socket, made by hand rather than by the HTTP
// library: the library's own socket set-up shares the port with other
// sockets (SO_REUSEPORT, so a second program could bind the same port and
// take connections) and listens with a backlog of 5, which refuses
// connections when the page, a second start and a benchmark meet at once.
#pragma once

#include <string>

#include "base/error.h"

namespace tov::server {

struct Listener {
  int fd = -1;
  int port = 0;
};

// Listens for TCP on ip:port (port 0: a port the system picks) with a large
// backlog. The error reads like "listen tcp 127.0.0.1:47621: bind: address
// already in use".
Result<Listener> ListenTCP(const std::string& ip, int port);

// Closes a listener that never started serving.
void CloseListener(Listener& l);

}  // namespace tov::server
