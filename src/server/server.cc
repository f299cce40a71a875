// Start and stop of the loader's server: the port, the instance record and
// the one active server of the process.
#include "server/server.h"

#include <mutex>

#include "base/log.h"
#include "server/internal.h"

namespace tov::server {

namespace {

std::mutex serverMu;
std::shared_ptr<Instance> active;  // serverMu

}  // namespace

Error startServing(Handler root, const std::string& dataDir, int pid,
                   const std::function<void(const std::string&)>& setBaseURL, int preferredPort) {
  const int want = preferredPort;
  auto l = ListenTCP("127.0.0.1", want);
  if (!l) {
    Logf("port {} busy ({}), using a free port", want, l.error());
    l = ListenTCP("127.0.0.1", 0);
    if (!l) return l.error();
  }
  const std::string base = fmt::format("http://127.0.0.1:{}", l->port);
  if (setBaseURL) setBaseURL(base);
  // A second start finds us through this record; without it, it still
  // tries the preferred port.
  if (Error err = WriteInstance(dataDir, l->port, pid)) {
    Logf("instance record: {}", err);
  }
  auto inst = Instance::Serve(*l, std::move(root));
  std::shared_ptr<Instance> old;
  {
    std::lock_guard lock(serverMu);
    old = std::exchange(active, inst);
  }
  if (old) old->Shutdown(std::chrono::seconds(3));
  Logf("UI at {}", base);
  return {};
}

void Stop() {
  std::lock_guard lock(serverMu);
  if (!active) return;
  active->Shutdown(std::chrono::seconds(3));
  active.reset();
}

}  // namespace tov::server
