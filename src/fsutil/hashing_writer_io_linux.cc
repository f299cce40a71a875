// HashingWriter's system calls on Linux: the hashing thread reads back
// through the writer's own descriptor with pread, which leaves the file
// position alone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fsutil/fsutil.h"
#include "fsutil/hashing_writer_io.h"

namespace tov::fsutil::hashio {

int OpenTruncated(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

int64_t WriteSome(int fd, const char* data, size_t size) { return ::write(fd, data, size); }

int CloseFd(int fd) { return ::close(fd); }

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

ReadBack::ReadBack(int fd, const std::string& path) : fd_(fd), path_(path) {}
ReadBack::~ReadBack() = default;

Result<size_t> ReadBack::ReadAt(char* buf, size_t size, int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buf, size, offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(PathError("read", path_, errno));
  }
}

void ReadBack::StartWriteBack(int64_t offset, int64_t length) {
  ::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
}

}  // namespace tov::fsutil::hashio
