// The lock is flock(2)'s: it belongs to this open file, so a second open of
// the same file (in this process or another) cannot take it, and it goes
// with the last descriptor, at the latest when the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "fsutil/file_lock.h"
#include "fsutil/fsutil.h"

namespace tov::fsutil {

Result<std::unique_ptr<FileLock>> FileLock::TryLock(const std::string& path) {
  // Close-on-exec: a program the loader starts (the new loader after an
  // update) must not hold the lock on its behalf.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(PathError("open", path, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return Fail(PathError("lock", path, err));
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() { ::close(static_cast<int>(handle_)); }

}  // namespace tov::fsutil
