// One loader per data folder. Looking for a running loader alone leaves a
// gap: a loader serves only after its start-up work, and every start in
// that gap finds nothing; a loader that quits closes its port before it is
// done with its files. So the lock comes first and is held until the
// process ends, and looking for a loader only decides where a start that
// did not get it hands over.
#include <filesystem>
#include <thread>

#include "fsutil/fsutil.h"
#include "server/internal.h"
#include "server/server.h"

namespace tov::server {

std::string LockPath(const std::string& dataDir) { return fsutil::JoinPath(dataDir, "instance.lock"); }

Result<Claim> ClaimInstance(const std::string& dataDir, bool folderWasOpen, const ClaimOptions& opts) {
  const auto until = std::chrono::steady_clock::now() + opts.wait;
  const std::string path = LockPath(dataDir);
  Claim c;
  bool sawQuitting = false;
  for (;;) {
    if (!c.lock) {
      // A lock file someone else could have made is theirs to hold for as
      // long as they like: a new one takes its place.
      if (fsutil::OthersCouldWrite(path)) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
      }
      auto lock = fsutil::FileLock::TryLock(path);
      if (!lock) return Fail(Wrapf(lock.error(), "locking the data folder: {}"));
      c.lock = std::move(*lock);
      // Starts that meet at a data folder without a token would each make
      // one: only the holder does, and the others read it once it is there.
      c.token = c.lock ? LoadToken(dataDir, folderWasOpen) : ReadToken(dataDir, folderWasOpen);
    }
    c.running = c.token.empty() ? Running{} : FindRunning(dataDir, c.token, opts.server);
    // A loader that answers and stays takes this start's request; with the
    // lock in hand that is one started without it (an older version).
    if (!c.running.baseURL.empty() && !c.running.quitting) {
      c.lock.reset();
      return c;
    }
    if (c.lock && c.running.baseURL.empty()) return c;
    // The holder is starting or quitting; or, with the lock in hand, a
    // loader without it is quitting. Either way the next look decides.
    sawQuitting = sawQuitting || c.running.quitting;
    if (std::chrono::steady_clock::now() >= until) {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(opts.wait).count();
      if (sawQuitting) {
        return Fail(Errorf("the loader that is quitting did not end within {}s; start it again in a moment", secs));
      }
      return Fail(Errorf("another start of the loader holds {} but did not answer within {}s", path, secs));
    }
    std::this_thread::sleep_for(opts.poll);
  }
}

}  // namespace tov::server
