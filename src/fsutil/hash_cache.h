// The hash cache's map, shared by the lookups (hash.cc) and the file that
// keeps it across restarts (hash_cache_file.cc). Inside fsutil only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "fsutil/fsutil.h"

namespace tov::fsutil {

struct HashEntry {
  int64_t size;
  int64_t mtime;
  uint64_t inode;
  std::string hash;
  int64_t birth = 0;  // FileInfo::birthNs
};

// The lock of the map and of the dirty flag; held only for lookups and
// stores, never while a file is read.
std::mutex& hashCacheMu();
std::unordered_map<std::string, HashEntry>& hashCache();
// Set when the map changed since it was last written to its file.
bool& hashCacheDirty();
// Whether the entry was taken of this very file (same inode, made at the
// same time), whatever its size and time now.
bool SameFile(const HashEntry& e, const FileInfo& info);
// Counts one file whose bytes were hashed (HashFileReads).
void countHashRead();

}  // namespace tov::fsutil
