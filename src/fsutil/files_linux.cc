// Linux byte-moving primitives: the kernel's in-place copy (a reflink where
// the file system shares extents, else copy_file_range), exclusive creation
// of temporary files, and stat with nanosecond times.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "fsutil/fsutil.h"

namespace tov::fsutil {

namespace {

// Plain read/write loop for file systems without copy_file_range.
bool copyLoop(int in, int out, int& err) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        return false;
      }
      off += w;
    }
  }
}

bool copyFd(int in, int out, int& err) {
  if (::ioctl(out, FICLONE, in) == 0) return true;
  bool first = true;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (first && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      return copyLoop(in, out, err);
    }
    err = errno;
    return false;
  }
}

FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.size = st.st_size;
  fi.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  fi.isDir = S_ISDIR(st.st_mode);
  return fi;
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  return infoOf(st);
}

Result<std::vector<DirEntry>> ReadDirInfo(const std::string& dir, bool* missing) {
  if (missing != nullptr) *missing = false;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT && missing != nullptr) {
      *missing = true;
      return std::vector<DirEntry>();
    }
    return Fail(PathError("open", dir, errno));
  }
  const int fd = ::dirfd(d);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), std::nullopt};
    struct stat st{};
    if (::fstatat(fd, e->d_name, &st, 0) == 0) entry.info = infoOf(st);
    out.push_back(std::move(entry));
  }
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return Fail(PathError("read", dir, readErr));
  return out;
}

Error CopyFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return PathError("open", src, errno);
  int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return PathError("open", dst, e);
  }
  int err = 0;
  bool ok = copyFd(in, out, err);
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return PathError("copy", dst, err);
  return {};
}

Error WriteFileAtomic(const std::string& path, std::string_view data) {
  const std::filesystem::path p(path);
  const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
  const std::string base = p.filename().string();
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    // A random decimal suffix, as the unique-temporary-file facility makes.
    const std::string hex = RandomHex(4);
    tmp = dir + "/." + base + ".tmp" + std::to_string(std::stoul(hex, nullptr, 16));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return PathError("open", tmp, errno);
  }
  if (fd < 0) return PathError("open", tmp, EEXIST);
  auto failWith = [&](const char* op, int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return PathError(op, tmp, e);
  };
  for (size_t off = 0; off < data.size();) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return failWith("write", errno);
    }
    off += static_cast<size_t>(w);
  }
  // Keep the new content on disk before it replaces the old one, so a power
  // cut cannot leave an empty file under the real name.
  if (::fsync(fd) != 0) return failWith("sync", errno);
  // A replaced file keeps its permissions; a new one is private to the user.
  struct stat old{};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  int fdCopy = fd;
  fd = -1;
  if (::close(fdCopy) != 0) return failWith("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return PathError("rename", tmp, e);
  }
  return {};
}

}  // namespace tov::fsutil
