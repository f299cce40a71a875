// An exclusive lock on a file, held as long as the object lives. The system
// lets it go when the process ends in any way, a crash or a kill included,
// so a lock is never left behind; the file itself stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace tov::fsutil {

class FileLock {
 public:
  // Takes the lock on path (the file is made, private to the user, when
  // missing) without waiting: null when another holder has it, an error when
  // the file cannot be opened or locked. The lock is not passed on to
  // programs this process starts. Two locks on one file in one process
  // exclude each other as well.
  static Result<std::unique_ptr<FileLock>> TryLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;  // the open file: a descriptor, or a Windows handle
};

}  // namespace tov::fsutil
