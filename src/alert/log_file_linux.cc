/*
 * Looks at the console log through POSIX calls: by path for a quick look at its state, through one
 * descriptor for a read. Both turn a stat record into LogFileState with the same helper, so a
 * state from one can be compared with a state from the other. No descriptor outlives the call that
 * opened it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "alert/log_file.h"

namespace tov::alert {

namespace {

LogFileState fromStat(const struct stat& st) {
  return LogFileState{.size = static_cast<int64_t>(st.st_size),
                      .modNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                               st.st_mtim.tv_nsec,
                      .device = static_cast<uint64_t>(st.st_dev),
                      .inode = static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<LogFileState> StatLog(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fromStat(st);
}

Result<LogRead> ReadLogAt(const std::string& path, int64_t offset, int64_t n) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  LogRead out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause is saved first for the message.
    const int e = errno;
    ::close(fd);
    return Fail(Errorf("stat {}: {}", path, std::strerror(e)));
  }
  // Taken from the open descriptor, not the path, so it names the file the bytes come from even
  // when the path is replaced meanwhile.
  out.file = fromStat(st);
  out.bytes.resize(static_cast<size_t>(n));
  size_t got = 0;
  while (got < out.bytes.size()) {
    const ssize_t r = ::pread(fd, out.bytes.data() + got, out.bytes.size() - got,
                              static_cast<off_t>(offset + static_cast<int64_t>(got)));
    // A signal cut the read short before any byte arrived: the same position is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int e = errno;
      ::close(fd);
      return Fail(Errorf("read {}: {}", path, std::strerror(e)));
    }
    if (r == 0) break;  // the end: the file is shorter than it was a moment ago
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  out.bytes.resize(got);
  return out;
}

}  // namespace tov::alert
