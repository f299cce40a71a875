// HashingWriter: the producer (an archive being decompressed, a file being
// read) writes each block straight from its own buffer, as any unpacker
// does, and a second thread hashes the file behind it by reading back the
// bytes already written, which are still in the page cache. The producer
// never waits for the hash and hands no memory over: passing blocks between
// threads in buffers of our own cost more than the hash itself (every block
// was copied once more and the kernel's copy into the page cache ran from
// memory last touched by the other core).
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fsutil/fsutil.h"
#include "fsutil/hash_cache.h"
#include "fsutil/hashing_writer_io.h"

namespace tov::fsutil {

namespace {
// Small enough to stay in the hashing core's cache between the read and
// the hash.
constexpr size_t kReadBack = 256 << 10;
// The hashing thread is woken once this much more has been written, not
// for every block: a wake-up per block of an archive cost a system call
// pair every few hundred kilobytes.
constexpr int64_t kWakeEvery = 1 << 20;
}  // namespace

struct HashingWriter::Impl {
  int fd = -1;
  std::string path;
  std::thread worker;
  std::mutex mu;
  std::condition_variable cv;
  int64_t written = 0;  // mu: bytes the producer has written and announced
  int64_t unannounced = 0;  // the producer's: written since the last wake-up
  bool closing = false;  // mu: nothing more will be written
  bool stopping = false;  // mu: the hash is not wanted any more
  bool writeBack = false;  // mu: start the disk writes of what is hashed
  Error readErr;         // the worker's first read error, read after join
  Sha256 sha;

  void run() {
    std::vector<char> buf(kReadBack);
    hashio::ReadBack back(fd, path);
    int64_t hashed = 0;
    for (;;) {
      int64_t upTo = 0;
      bool flush = false;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return written > hashed || closing || stopping; });
        if (stopping || (closing && written == hashed)) return;
        upTo = written;
        flush = writeBack;
      }
      const int64_t from = hashed;
      while (hashed < upTo) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(upTo - hashed, kReadBack));
        auto n = back.ReadAt(buf.data(), want, hashed);
        if (!n) {
          readErr = n.error();
          return;
        }
        if (*n == 0) {
          // A file shorter than what was written to it: somebody else cut it.
          readErr = PathError("read", path, EIO);
          return;
        }
        sha.Update(std::string_view(buf.data(), *n));
        hashed += static_cast<int64_t>(*n);
      }
      if (flush) back.StartWriteBack(from, hashed - from);
    }
  }

  void start() {
    worker = std::thread([this] { run(); });
  }

  // Ends the worker: after the last byte when finishing, at once otherwise.
  void stop(bool finish) {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(mu);
      written += std::exchange(unannounced, 0);
      if (finish) {
        closing = true;
      } else {
        stopping = true;
      }
    }
    cv.notify_one();
    worker.join();
  }

  void closeAndRemove() {
    if (fd >= 0) {
      hashio::CloseFd(fd);
      fd = -1;
      hashio::RemoveFile(path);
    }
  }
};

HashingWriter::HashingWriter() : impl_(std::make_unique<Impl>()) {}
HashingWriter::~HashingWriter() { Abort(); }

Error HashingWriter::Open(const std::string& path) {
  // Read and write: the hashing thread reads back what was written.
  const int fd = hashio::OpenTruncated(path);
  if (fd < 0) return PathError("open", path, errno);
  Adopt(fd, path);
  return {};
}

void HashingWriter::Adopt(int fd, const std::string& path) {
  impl_->fd = fd;
  impl_->path = path;
  impl_->start();
}

void HashingWriter::WriteBackEarly() {
  std::lock_guard lock(impl_->mu);
  impl_->writeBack = true;
}

Error HashingWriter::Write(std::string_view bytes) {
  const size_t total = bytes.size();
  while (!bytes.empty()) {
    const int64_t w = hashio::WriteSome(impl_->fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return PathError("write", impl_->path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  impl_->unannounced += static_cast<int64_t>(total);
  if (impl_->unannounced >= kWakeEvery) {
    {
      std::lock_guard lock(impl_->mu);
      impl_->written += std::exchange(impl_->unannounced, 0);
    }
    impl_->cv.notify_one();
  }
  return {};
}

Result<std::string> HashingWriter::Finish() {
  impl_->stop(true);
  if (impl_->readErr) {
    impl_->closeAndRemove();
    return Fail(impl_->readErr);
  }
  const int fd = std::exchange(impl_->fd, -1);
  if (hashio::CloseFd(fd) != 0) {
    const int e = errno;
    hashio::RemoveFile(impl_->path);
    return Fail(PathError("close", impl_->path, e));
  }
  countHashRead();
  return impl_->sha.Hex();
}

void HashingWriter::Abort() {
  if (!impl_) return;
  impl_->stop(false);
  impl_->closeAndRemove();
}

}  // namespace tov::fsutil
