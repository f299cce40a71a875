// Windows cannot list a process's sockets, so the request's connection is
// not found and no watch is started: an operation started by a request then
// runs to its end when the client goes away.
#include "server/disconnect.h"

namespace tov::server {

std::unique_ptr<DisconnectWatch> DisconnectWatch::Start(const httplib::Request&, std::function<void()>) {
  return nullptr;
}

}  // namespace tov::server
