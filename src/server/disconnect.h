// Notices a client that goes away while its request runs, so that long
// operations started by the request (downloads) stop with it.
#pragma once

#include <functional>
#include <memory>

#include <httplib.h>

namespace tov::server {

class DisconnectWatch {
 public:
  // Watches the connection that carried req and calls cancel once when the
  // peer closes it. Null when the connection cannot be found.
  static std::unique_ptr<DisconnectWatch> Start(const httplib::Request& req, std::function<void()> cancel);
  virtual ~DisconnectWatch() = default;
};

}  // namespace tov::server
