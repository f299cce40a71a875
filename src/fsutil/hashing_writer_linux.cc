// HashingWriter: the disk writes and the SHA-256 of a new file run on a
// thread of their own, so that the producer (an archive being decompressed,
// a file being read) goes on with the next block meanwhile. Blocks are
// gathered into large buffers; a few buffers in flight bound the memory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fsutil/fsutil.h"
#include "fsutil/hash_cache.h"

namespace tov::fsutil {

namespace {
constexpr size_t kBuffer = 1 << 20;
constexpr size_t kInFlight = 4;
}  // namespace

struct HashingWriter::Impl {
  int fd = -1;
  std::string path;
  std::thread worker;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;  // mu
  std::vector<std::string> spare;  // mu
  size_t buffers = 0;              // mu: buffers made so far
  bool closing = false;            // mu
  int err = 0;                     // mu: the first write error
  std::string current;             // the producer's buffer being filled
  Sha256 sha;

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return !queue.empty() || closing; });
      if (queue.empty()) return;
      std::string block = std::move(queue.front());
      queue.pop_front();
      const bool skip = err != 0;
      lock.unlock();
      int e = 0;
      if (!skip) {
        sha.Update(block);
        for (size_t off = 0; off < block.size();) {
          const ssize_t w = ::write(fd, block.data() + off, block.size() - off);
          if (w < 0) {
            if (errno == EINTR) continue;
            e = errno;
            break;
          }
          off += static_cast<size_t>(w);
        }
      }
      lock.lock();
      if (e != 0 && err == 0) err = e;
      block.clear();
      spare.push_back(std::move(block));
      cv.notify_all();
    }
  }

  void start() {
    current.reserve(kBuffer);
    worker = std::thread([this] { run(); });
  }

  // Hands the filled buffer to the worker and takes a free one.
  Error flush() {
    std::unique_lock lock(mu);
    if (err != 0) return PathError("write", path, err);
    queue.push_back(std::move(current));
    cv.notify_all();
    if (spare.empty() && buffers >= kInFlight) cv.wait(lock, [&] { return !spare.empty() || err != 0; });
    if (!spare.empty()) {
      current = std::move(spare.back());
      spare.pop_back();
    } else {
      buffers++;
      current = std::string();
      current.reserve(kBuffer);
    }
    return {};
  }

  // Lets the worker finish what it has and stops it.
  int stop() {
    if (worker.joinable()) {
      {
        std::lock_guard lock(mu);
        closing = true;
      }
      cv.notify_all();
      worker.join();
    }
    std::lock_guard lock(mu);
    return err;
  }

  void closeAndRemove() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
      ::unlink(path.c_str());
    }
  }
};

HashingWriter::HashingWriter() : impl_(std::make_unique<Impl>()) {}
HashingWriter::~HashingWriter() { Abort(); }

Error HashingWriter::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return PathError("open", path, errno);
  Adopt(fd, path);
  return {};
}

void HashingWriter::Adopt(int fd, const std::string& path) {
  impl_->fd = fd;
  impl_->path = path;
  impl_->buffers = 1;
  impl_->start();
}

Error HashingWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), kBuffer - impl_->current.size());
    impl_->current.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (impl_->current.size() == kBuffer) {
      if (Error err = impl_->flush()) return err;
    }
  }
  return {};
}

Result<std::string> HashingWriter::Finish() {
  if (!impl_->current.empty()) {
    if (Error err = impl_->flush()) {
      Abort();
      return Fail(err);
    }
  }
  if (const int e = impl_->stop(); e != 0) {
    impl_->closeAndRemove();
    return Fail(PathError("write", impl_->path, e));
  }
  const int fd = std::exchange(impl_->fd, -1);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(impl_->path.c_str());
    return Fail(PathError("close", impl_->path, e));
  }
  countHashRead();
  return impl_->sha.Hex();
}

void HashingWriter::Abort() {
  if (!impl_) return;
  impl_->stop();
  impl_->closeAndRemove();
}

}  // namespace tov::fsutil
