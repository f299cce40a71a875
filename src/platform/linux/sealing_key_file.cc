/*
 * Supplies the sealing key by store name and keeps the file-backed one. A request for the file
 * store resolves the path under the XDG config folder, makes the key file if it is missing and
 * creation was asked for, then reads it back through the same checks as an existing file. Requests
 * for the keyring go to the Secret Service functions instead.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <openssl/rand.h>

#include "fsutil/fsutil.h"
#include "platform/linux/desktop_entries.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/sealing_keys.h"
#include "secrets/secrets.h"

namespace tov::platform {

namespace {

constexpr size_t kKeyBytes = 32;

Result<std::string> readKeyFile(const std::string& path) {
  if (fsutil::OthersCouldWrite(path)) {
    return Fail(Errorf("the key file {} could have been written by someone else", path));
  }
  auto data = fsutil::ReadFile(path);
  if (!data) return data;
  if (data->size() != kKeyBytes) {
    // Carries the same wrapped error as a missing key file. A file of, say, 31 bytes stays in
    // place and is refused even when the caller asked for creation.
    return Fail(Error::Wrap(fmt::format("the key file {} is damaged", path), secrets::ErrNoSealingKey));
  }
  return data;
}

// Writes a fresh key to a private temporary file and links it to path, so
// that the key file is never seen half written and a key made meanwhile by
// another process is never replaced.
Error createKeyFile(const std::string& path) {
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fsutil::PathError("create", dir.string(), ec.value());
  // The folder is the loader's own: only its user may list or change it.
  if (Error err = fsutil::MakePrivate(dir.string())) return err;
  std::string key(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return Error::New("the system's random source failed");
  }
  // The temporary file sits beside the target because a hard link cannot cross file systems.
  const std::string tmp = path + ".tmp" + fsutil::RandomHex(6);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fsutil::PathError("create", tmp, errno);
  // A short write counts as failure, and the data is synced before the key gets its final name.
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  // Saved now because close may overwrite errno.
  const int writeErr = errno;
  ::close(fd);
  Error err;
  if (!written) {
    // EEXIST is not an error here: another process linked its key first, and KeyFromFile then
    // reads that one.
    err = fsutil::PathError("write", tmp, writeErr);
  } else if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    err = fsutil::PathError("create", path, errno);
  }
  ::unlink(tmp.c_str());
  return err;
}

}  // namespace

Result<std::string> SealingKeyFilePath() {
  auto dir = XdgDir("XDG_CONFIG_HOME", ".config");
  if (!dir) return dir;
  return *dir + "/tovloader/sealing-key";
}

Result<std::string> KeyFromFile(const std::string& path, bool create) {
  // lstat does not follow links, so a dangling symlink counts as present and no key is made for
  // it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(fsutil::PathError("read", path, errno));
    if (!create) return Fail(Error::Wrap(fmt::format("the key file {} is missing", path), secrets::ErrNoSealingKey));
    if (Error err = createKeyFile(path)) return Fail(err);
  }
  return readKeyFile(path);
}

std::vector<std::string> LinuxPlatform::SealStores() {
  if (SecretServiceOffered()) return {"keyring", "file"};
  return {"file"};
}

Result<std::string> LinuxPlatform::SealingKey(const std::string& store, bool create) {
  if (store == "keyring") return KeyFromSecretService(create);
  if (store != "file") return Fail(Errorf("unknown key store {}", store));
  auto path = SealingKeyFilePath();
  if (!path) return path;
  return KeyFromFile(*path, create);
}

}  // namespace tov::platform
