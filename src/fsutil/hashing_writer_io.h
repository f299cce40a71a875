// What HashingWriter needs of the system: the descriptor calls of the
// writing side, and a reader of the bytes already written that never moves
// the writer's file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace tov::fsutil::hashio {

// A descriptor open for reading and writing on path, created or truncated,
// never through a symbolic link and not inherited by started programs; -1
// with errno set on failure.
int OpenTruncated(const std::string& path);
// One write(2): the bytes written, or -1 with errno set.
int64_t WriteSome(int fd, const char* data, size_t size);
// 0, or -1 with errno set.
int CloseFd(int fd);
void RemoveFile(const std::string& path);

// Reads back the file behind a writer's descriptor. Used by one thread only,
// the hashing one, while the writer goes on writing.
class ReadBack {
 public:
  ReadBack(int fd, const std::string& path);
  ~ReadBack();
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // Up to size bytes from offset: the count read, 0 at the end of the file.
  Result<size_t> ReadAt(char* buf, size_t size, int64_t offset);
  // Starts the disk writes of a range already read; only timing depends on
  // it, so it reports nothing.
  void StartWriteBack(int64_t offset, int64_t length);

 private:
  int fd_;
  std::string path_;
  void* handle_ = nullptr;  // a reading handle of its own, where one is needed
  unsigned long openError_ = 0;  // why that handle could not be opened
};

}  // namespace tov::fsutil::hashio
