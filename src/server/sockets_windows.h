// What the Windows sockets layer adds to server/sockets.h for the
// disconnect watch: Windows cannot list a process's sockets, so the layer
// keeps the connections it accepted (until they are closed); and WSAPoll
// does not wake a wait on a socket that this process shuts down, so
// ShutdownBoth wakes the watches of that socket itself.
#pragma once

#include <vector>

#include "server/sockets.h"

namespace tov::server::sockets {

// Starts Winsock once for the process, before the first socket call.
void StartWinsock();

std::vector<int> AcceptedConnections();
// w is woken when ShutdownBoth cuts fd off, until UnwatchShutdown.
void WatchShutdown(int fd, Waker* w);
void UnwatchShutdown(int fd, Waker* w);

}  // namespace tov::server::sockets
