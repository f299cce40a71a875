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

// Whether stop (may be null) asks a copy to end before its next block.
bool stopping(const Context* stop) { return stop != nullptr && stop->Cancelled(); }

// Plain read/write loop for file systems without copy_file_range. A stop
// fails it with ECANCELED.
bool copyLoop(int in, int out, int& err, const Context* stop) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    if (stopping(stop)) {
      err = ECANCELED;
      return false;
    }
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

// Blocks small enough that a stop is seen within a fraction of a second
// even on a slow disk.
constexpr size_t kCopyBlock = 64 << 20;

bool copyFd(int in, int out, int& err, const Context* stop = nullptr) {
  if (stopping(stop)) {
    err = ECANCELED;
    return false;
  }
  if (::ioctl(out, FICLONE, in) == 0) return true;
  bool first = true;
  for (;;) {
    if (stopping(stop)) {
      err = ECANCELED;
      return false;
    }
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyBlock, 0);
    if (n > 0) {
      first = false;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (first && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      return copyLoop(in, out, err, stop);
    }
    err = errno;
    return false;
  }
}

// What the hash cache keys on, from statx (which also tells the birth time
// where the file system keeps one). False with errno set on failure.
bool statInfo(int dirfd, const char* path, FileInfo& fi) {
  struct statx sx{};
  if (::statx(dirfd, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  auto ns = [](const statx_timestamp& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  fi.size = static_cast<int64_t>(sx.stx_size);
  fi.mtimeNs = ns(sx.stx_mtime);
  fi.isDir = S_ISDIR(sx.stx_mode);
  fi.inode = sx.stx_ino;
  fi.birthNs = (sx.stx_mask & STATX_BTIME) != 0 ? ns(sx.stx_btime) : 0;
  return true;
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  FileInfo fi;
  if (!statInfo(AT_FDCWD, path.c_str(), fi)) return Fail(PathError("stat", path, errno));
  return fi;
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
    if (FileInfo fi; statInfo(fd, e->d_name, fi)) entry.info = fi;
    out.push_back(std::move(entry));
  }
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return Fail(PathError("read", dir, readErr));
  return out;
}

namespace {

// A new file beside path named "." + base + ".tmp" + random digits, created
// exclusively: an existing file or planted link of that name is never opened.
struct TempBeside {
  std::string path;
  int fd = -1;
  Error err;
};

// "." + base + ".tmp" + random digits beside path, as the unique-temporary-
// file facility names them.
std::string tempNameBeside(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
  const std::string hex = RandomHex(4);
  return dir + "/." + p.filename().string() + ".tmp" + std::to_string(std::stoul(hex, nullptr, 16));
}

TempBeside createTempBeside(const std::string& path, mode_t mode) {
  TempBeside t;
  for (int attempt = 0; attempt < 100; attempt++) {
    t.path = tempNameBeside(path);
    t.fd = ::open(t.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (t.fd >= 0) return t;
    if (errno != EEXIST) {
      t.err = PathError("open", t.path, errno);
      return t;
    }
  }
  t.err = PathError("open", t.path, EEXIST);
  return t;
}

// A new temporary name beside path for the file src (a hard link). link(2)
// never follows or replaces anything at the new name. err is the errno
// value of the refusal, 0 on success.
struct LinkBeside {
  std::string path;
  int err = 0;
};

LinkBeside linkBeside(const std::string& src, const std::string& path) {
  LinkBeside l;
  for (int attempt = 0; attempt < 100; attempt++) {
    l.path = tempNameBeside(path);
    if (::link(src.c_str(), l.path.c_str()) == 0) return l;
    l.err = errno;
    if (l.err != EEXIST) return l;
  }
  return l;
}

// Copies in (closed afterwards) into the temporary file; a failed or
// stopped copy closes and removes it.
Error copyInto(int in, TempBeside& tmp, const Context* stop = nullptr) {
  int err = 0;
  const bool ok = copyFd(in, tmp.fd, err, stop);
  ::close(in);
  if (ok) return {};
  ::close(tmp.fd);
  ::unlink(tmp.path.c_str());
  if (stopping(stop)) return ErrCanceled;
  return PathError("copy", tmp.path, err);
}

// Closes fd and renames tmp over path (a link at path is replaced, not
// followed); tmp is removed on failure.
Error closeAndRename(int fd, const std::string& tmp, const std::string& path) {
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return PathError("close", tmp, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return PathError("rename", tmp, e);
  }
  return {};
}

}  // namespace

Error CopyFile(const std::string& src, const std::string& dst, bool* touched) {
  if (touched != nullptr) *touched = false;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return PathError("open", src, errno);
  int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return PathError("open", dst, e);
  }
  if (touched != nullptr) *touched = true;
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

Error CopyFileAtomic(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return PathError("open", src, errno);
  TempBeside tmp = createTempBeside(dst, 0644);
  if (tmp.err) {
    ::close(in);
    return tmp.err;
  }
  if (Error err = copyInto(in, tmp)) return err;
  return closeAndRename(tmp.fd, tmp.path, dst);
}

Error MakeReadOnly(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  if ((st.st_mode & 0222) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07555) != 0) return PathError("chmod", path, errno);
  return {};
}

Result<TempCopy> PlaceToTemp(const std::string& src, const std::string& dst, bool hash, const Ctx& stop) {
  const PlaceWays ways = AllowedPlaceWays();
  // A store file that cannot be made read-only (another owner) is copied,
  // never linked.
  const bool srcReadOnly = !MakeReadOnly(src);
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(PathError("open", src, errno));
  TempBeside tmp = createTempBeside(dst, 0444);
  if (tmp.err) {
    ::close(in);
    return Fail(tmp.err);
  }
  // Hashing a clone or a link reads exactly the bytes that will be in place.
  auto done = [&](const std::string& path, PlaceWay way) -> Result<TempCopy> {
    TempCopy out{path, "", way};
    if (!hash) return out;
    auto sum = SHA256File(path);
    if (!sum) {
      ::unlink(path.c_str());
      return Fail(sum.error());
    }
    out.sha256 = *sum;
    return out;
  };
  if (ways.reflink && ::ioctl(tmp.fd, FICLONE, in) == 0) {
    ::close(in);
    if (::close(tmp.fd) != 0) {
      const int e = errno;
      ::unlink(tmp.path.c_str());
      return Fail(PathError("close", tmp.path, e));
    }
    return done(tmp.path, PlaceWay::kReflink);
  }
  if (ways.hardLink && srcReadOnly) {
    // Any refusal (another file system, FAT, too many links) leaves the copy.
    if (LinkBeside link = linkBeside(src, dst); link.err == 0) {
      ::close(in);
      ::close(tmp.fd);
      ::unlink(tmp.path.c_str());
      return done(link.path, PlaceWay::kHardLink);
    }
  }
  if (!hash) {
    if (Error err = copyInto(in, tmp, stop.get())) return Fail(err);
    if (::close(tmp.fd) != 0) {
      const int e = errno;
      ::unlink(tmp.path.c_str());
      return Fail(PathError("close", tmp.path, e));
    }
    return TempCopy{tmp.path, "", PlaceWay::kCopy};
  }
  HashingWriter w;
  w.Adopt(tmp.fd, tmp.path);
  std::vector<char> buf(4 << 20);
  for (;;) {
    if (stopping(stop.get())) {
      ::close(in);
      w.Abort();
      return Fail(ErrCanceled);
    }
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(in);
      w.Abort();
      return Fail(PathError("read", src, e));
    }
    if (n == 0) break;
    if (Error err = w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) {
      ::close(in);
      w.Abort();
      return Fail(err);
    }
  }
  ::close(in);
  auto sum = w.Finish();
  if (!sum) return Fail(sum.error());
  return TempCopy{tmp.path, *sum, PlaceWay::kCopy};
}

Error RenameInto(const std::string& tmp, const std::string& dst) {
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return PathError("rename", tmp, e);
  }
  // Between two names of one file (a link to a store file placed where
  // that file was placed already) rename(2) succeeds and does nothing.
  struct stat a{}, b{};
  if (::lstat(tmp.c_str(), &a) == 0 && ::lstat(dst.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
      a.st_dev == b.st_dev) {
    ::unlink(tmp.c_str());
  }
  return {};
}

bool RemoveFile(const std::string& path, std::error_code& ec) {
  // Removing a name needs only the folder's permission, whatever the file's.
  return std::filesystem::remove(path, ec);
}

void RemoveTree(const std::string& path, std::error_code& ec) { std::filesystem::remove_all(path, ec); }

std::error_code Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return std::error_code(errno, std::generic_category());
}

Error WriteFileAtomic(const std::string& path, std::string_view data, Access access, Durability durability) {
  TempBeside tmp = createTempBeside(path, 0600);
  if (tmp.err) return tmp.err;
  auto failWith = [&](const char* op, int e) {
    ::close(tmp.fd);
    ::unlink(tmp.path.c_str());
    return PathError(op, tmp.path, e);
  };
  for (size_t off = 0; off < data.size();) {
    ssize_t w = ::write(tmp.fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return failWith("write", errno);
    }
    off += static_cast<size_t>(w);
  }
  // Keep the new content on disk before it replaces the old one, so a power
  // cut cannot leave an empty file under the real name.
  if (durability == Durability::kSynced && ::fsync(tmp.fd) != 0) return failWith("sync", errno);
  // A replaced game or settings file keeps its permissions (the link itself
  // is looked at, never its target); a new or private one stays 0600.
  struct stat old{};
  if (access == Access::kKeep && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(tmp.fd, old.st_mode & 07777);
  }
  return closeAndRename(tmp.fd, tmp.path, path);
}

Error MakePrivate(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  const mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
  if ((st.st_mode & 07777) == want) return {};
  if (::chmod(path.c_str(), want) != 0) return PathError("chmod", path, errno);
  return {};
}

bool OthersCouldWrite(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // A symbolic link counts as writable by all (its mode is 0777): whoever
  // planted it chose what it points to.
  return st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

Result<bool> CreatePrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Fail(PathError("open", path, errno));
  }
  ::close(fd);
  return true;
}

CopyCost CopyCostBetween(const std::string& fromDir, const std::string& toDir) {
  std::filesystem::path to(toDir);
  struct stat a{}, b{};
  if (::stat(fromDir.c_str(), &a) != 0) return CopyCost::kSameFileSystem;
  while (::stat(to.c_str(), &b) != 0) {
    if (!to.has_parent_path() || to.parent_path() == to) return CopyCost::kSameFileSystem;
    to = to.parent_path();
  }
  if (a.st_dev != b.st_dev) return CopyCost::kOtherFileSystem;
  // What the file system allows, tried on an empty probe file: a clone into
  // a second one (a file system without reflinks refuses even that), else
  // a second name for it (FAT has none).
  const PlaceWays ways = AllowedPlaceWays();
  TempBeside from = createTempBeside(fromDir + "/reflink-probe", 0600);
  if (from.err) return CopyCost::kSameFileSystem;
  CopyCost cost = CopyCost::kSameFileSystem;
  if (ways.reflink) {
    TempBeside into = createTempBeside(fromDir + "/reflink-probe", 0600);
    if (!into.err) {
      const int in = ::open(from.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (in >= 0) {
        if (::ioctl(into.fd, FICLONE, in) == 0) cost = CopyCost::kShared;
        ::close(in);
      }
      ::close(into.fd);
      ::unlink(into.path.c_str());
    }
  }
  if (cost == CopyCost::kSameFileSystem && ways.hardLink) {
    if (LinkBeside link = linkBeside(from.path, fromDir + "/reflink-probe"); link.err == 0) {
      cost = CopyCost::kLinked;
      ::unlink(link.path.c_str());
    }
  }
  ::close(from.fd);
  ::unlink(from.path.c_str());
  return cost;
}

}  // namespace tov::fsutil
