// The two looks the match watcher takes at the console log: its size, time
// and identity, and the bytes from a position on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace tov::alert {

struct LogFileState {
  int64_t size = 0;
  int64_t modNs = 0;  // modification time, nanoseconds since the epoch
  // Which file this is (device and file number): a log replaced by a new
  // file of any size is noticed by this, not only by a smaller size.
  uint64_t device = 0;
  uint64_t inode = 0;
  bool SameFile(const LogFileState& o) const { return device == o.device && inode == o.inode; }
};

// Nothing when the file does not exist or cannot be looked at.
std::optional<LogFileState> StatLog(const std::string& path);

// Up to n bytes from offset on (fewer at the end of the file). An error only
// for a failure other than reaching the end; file is the file the bytes
// came from, so a caller can tell that the path now names another one.
struct LogRead {
  std::string bytes;
  LogFileState file;
};
Result<LogRead> ReadLogAt(const std::string& path, int64_t offset, int64_t n);

}  // namespace tov::alert
