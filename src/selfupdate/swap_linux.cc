// The swap on Linux. A running program's file may be renamed over here, so
// the new program replaces the old one in a single rename and the old one
// keeps a second name (a hard link) made just before: at every moment the
// program's own path names a whole, runnable program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fsutil/fsutil.h"
#include "selfupdate/internal.h"
#include "selfupdate/selfupdate.h"

namespace tov::selfupdate {

namespace {

// Makes the renames and the new link in dir last across a power cut.
void syncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The previous program under its second name: a hard link where the file
// system has them, else a copy.
Error keepPrevious(const std::string& exe, const std::string& old) {
  if (::link(exe.c_str(), old.c_str()) == 0) return {};
  const int e = errno;
  if (e != EPERM && e != EXDEV && e != EMLINK && e != ENOTSUP && e != EOPNOTSUPP) {
    return fsutil::PathError("link", old, e);
  }
  if (Error err = fsutil::CopyFile(exe, old)) {
    ::unlink(old.c_str());
    return err;
  }
  return sealProgram(old, exe);
}

}  // namespace

Error sealProgram(const std::string& path, const std::string& like) {
  struct stat st{};
  if (::stat(like.c_str(), &st) != 0) return fsutil::PathError("stat", like, errno);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fsutil::PathError("open", path, errno);
  Error err;
  if (::fchmod(fd, st.st_mode & 07777) != 0) {
    err = fsutil::PathError("chmod", path, errno);
  } else if (::fsync(fd) != 0) {
    err = fsutil::PathError("sync", path, errno);
  }
  ::close(fd);
  return err;
}

Error Swap(const std::string& exe, const std::function<void()>& afterKeep) {
  const std::string fresh = NewPath(exe), old = OldPath(exe);
  ::unlink(old.c_str());
  if (Error err = keepPrevious(exe, old)) {
    ::unlink(fresh.c_str());
    return err;
  }
  if (afterKeep) afterKeep();
  if (::rename(fresh.c_str(), exe.c_str()) != 0) {
    const int e = errno;
    ::unlink(fresh.c_str());
    ::unlink(old.c_str());
    return fsutil::PathError("rename", fresh, e);
  }
  syncFolderOf(exe);
  return {};
}

Error Undo(const std::string& exe) {
  const std::string old = OldPath(exe);
  if (::rename(old.c_str(), exe.c_str()) != 0) return fsutil::PathError("rename", old, errno);
  syncFolderOf(exe);
  return {};
}

}  // namespace tov::selfupdate
