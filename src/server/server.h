// The loader's local HTTP API: the loopback server that serves the page and
// its API, guarded by the per-installation token, the instance record that
// lets a second start find it, and the client side that second start uses
// to hand over its request.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "fsutil/file_lock.h"

namespace tov::app {
class App;
}

namespace tov::server {

// The port the loader prefers on 127.0.0.1.
constexpr int defaultPort = 47621;

// The access token kept in the data folder's "token" file (made on first
// use: 48 hex characters, mode 0600, kept across runs). A token file that
// another user owns or that group or others may write is replaced, and so
// is any token when folderWasOpen says the data folder was writable by others.
std::string LoadToken(const std::string& dataDir, bool folderWasOpen = false);

// Path of "instance.json" in a data folder.
std::string InstancePath(const std::string& dataDir);
// Deletes instance.json unless it names another process than pid: a loader
// this one started (after an update) may already have written its own.
void RemoveInstance(const std::string& dataDir, int pid);

// Where the server listens, and so where a second start looks for it.
struct Options {
  // The port tried first on 127.0.0.1; 0 takes any free one.
  int preferredPort = defaultPort;
};

// Binds 127.0.0.1 (the preferred port, else a free one), records the port in
// instance.json, sets the application's base address and serves its routes
// on background threads. An error only when no port could be had at all.
Error Start(app::App& app, const Options& opts = {});
// Graceful stop: no new connections, running requests get up to 3 seconds.
// Harmless without a running server; Start may be called again afterwards.
void Stop();

// --- Single-instance client (used by a second start) ---

struct Running {
  std::string baseURL;  // empty when no loader answered
  int pid = 0;
  // It answered, but it is on its way out: nothing handed to it now would
  // be done.
  bool quitting = false;
};
// Looks for a running loader through instance.json, then the preferred port.
Running FindRunning(const std::string& dataDir, const std::string& token, const Options& opts = {});
// Hands a tovmod:// link to the running loader; failures are only logged.
void ForwardURL(const std::string& baseURL, const std::string& token, const std::string& link);
// Asks the running loader to show its window; failures are ignored.
void ShowRunning(const std::string& baseURL, const std::string& token);

// Path of the lock file ("instance.lock") that makes one loader per data
// folder: the loader holds it from before it looks for another one until
// its process ends.
std::string LockPath(const std::string& dataDir);

// What a start of the program is: the loader (it holds the lock), or a
// messenger to the loader that runs (running names it).
struct Claim {
  std::unique_ptr<fsutil::FileLock> lock;
  // The loader's token (LoadToken's), or the one a messenger hands over with.
  std::string token;
  Running running;
};
struct ClaimOptions {
  // How long a start waits for the lock's holder to serve (a loader
  // starting) or to end (a loader quitting) before it gives up.
  Duration wait = std::chrono::seconds(10);
  Duration poll = std::chrono::milliseconds(100);
  Options server;
};
// Takes the data folder's lock, or finds the loader that holds it. A start
// that finds the lock taken waits for its holder to answer and hands over
// to it; one that meets a loader on its way out waits for it to end and
// takes the lock then. An error when the lock cannot be had, or its holder
// neither answers nor ends within the wait: never a second loader. Only
// the lock's holder makes a token when there is none (folderWasOpen as for
// LoadToken); a messenger reads the one its loader made.
Result<Claim> ClaimInstance(const std::string& dataDir, bool folderWasOpen, const ClaimOptions& opts = {});

}  // namespace tov::server
