// File helpers every write of the loader goes through: whole-file replacement
// that never leaves a half-written file, copies and moves, SHA-256 with a
// small cache keyed by size and modification time, and random hex text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "base/error.h"

namespace tov::fsutil {

// What the hash cache keys on.
struct FileInfo {
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the Unix epoch
  bool isDir = false;
};

// Size and modification time of path (following links).
Result<FileInfo> Stat(const std::string& path);

// One entry of a folder with what Stat says of it; no info when the entry
// went away between listing and looking, or cannot be looked at.
struct DirEntry {
  std::string name;
  std::optional<FileInfo> info;
};
// The entries of dir, "." and ".." left out, in no particular order. Each
// is looked at relative to the open folder, which costs less than a Stat of
// every full path. missing is set (and no error returned) when dir does not
// exist.
Result<std::vector<DirEntry>> ReadDirInfo(const std::string& dir, bool* missing = nullptr);

// Lowercase hex SHA-256 of the file's bytes.
Result<std::string> SHA256File(const std::string& path);
// SHA-256 that skips reading when size and mtime match the cached entry.
Result<std::string> CachedSHA256(const std::string& path, const FileInfo& info);
// Stores (or, with no info, forgets) the hash of a file just written.
void SetHashCache(const std::string& path, const std::optional<FileInfo>& info,
                  const std::string& hash);
// Number of cached entries (for tests and the status benchmark).
size_t HashCacheSize();
// Number of files SHA256File has read since start (for tests and benchmarks).
uint64_t HashFileReads();

// Copies all bytes of src into dst (created or truncated; a symbolic link
// at dst is refused, never written through). A failure leaves whatever part
// of dst was written; touched, when given, tells whether dst was created or
// truncated before the failure.
Error CopyFile(const std::string& src, const std::string& dst, bool* touched = nullptr);
// Copies into a new temporary file of a random name beside dst (created
// exclusively, so a planted file or link there is never written through),
// then renames it over dst, which replaces a link at dst instead of
// following it. No temporary file stays.
Error CopyFileAtomic(const std::string& src, const std::string& dst);
// Renames; only when src and dst are on different file systems copies, then
// removes src. A failed copy removes dst only if the copy had created or
// truncated it.
Error MoveFile(const std::string& src, const std::string& dst);

// Who may read a file that WriteFileAtomic replaces.
enum class Access {
  kKeep,     // a replaced file keeps its mode; a new one is private
  kPrivate,  // always private to the user, whatever the old file allowed
};
// Writes "." + base + ".tmp" + random digits beside path and renames it over
// path. Readers see the old or the new content, never a part.
Error WriteFileAtomic(const std::string& path, std::string_view data, Access access = Access::kKeep);
// Narrows path to its owner: a folder to 0700, anything else to 0600.
Error MakePrivate(const std::string& path);
// True when someone other than this user could have written path: it (or
// the link at it) belongs to another user or is writable by group or others.
// A missing path gives false.
bool OthersCouldWrite(const std::string& path);
// Creates path as a new, empty file private to the user. False (and no
// error) when the name is already taken.
Result<bool> CreatePrivateFile(const std::string& path);

// What copying a file from one folder to another costs on disk.
enum class CopyCost {
  kShared,          // same file system with reflinks: the copy shares the blocks
  kSameFileSystem,  // the copy takes its size again on the same disk
  kOtherFileSystem, // the copy takes its size on the other disk
};
// The cost for a file copied from fromDir into toDir (toDir may not exist yet:
// its nearest existing parent decides).
CopyCost CopyCostBetween(const std::string& fromDir, const std::string& toDir);
// Reads a whole (small) file.
Result<std::string> ReadFile(const std::string& path);

// dir and name with one separator between. Like a plain concatenation, a
// name that starts with a separator (a hostile install folder or record,
// say) stays inside dir instead of replacing it.
std::string JoinPath(std::string_view dir, std::string_view name);

// 2n lowercase hex characters from the OS's cryptographic random source.
std::string RandomHex(size_t n);

// A FILE closed when its owner goes away. The close's own error is not seen:
// writers that must know it close by hand (release, then fclose).
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Error text for an errno value in the form "op path: reason".
Error PathError(std::string_view op, const std::string& path, int err);

}  // namespace tov::fsutil
