// File helpers every write of the loader goes through: whole-file replacement
// that never leaves a half-written file, copies and moves, SHA-256 with a
// small cache keyed by size and modification time, and random hex text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace tov::fsutil {

// What the hash cache keys on.
struct FileInfo {
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the Unix epoch
  bool isDir = false;
  // A file replaced under the same name (even with the same size and time)
  // gets a new inode; 0 when unknown, which matches only a 0.
  uint64_t inode = 0;
  // When the file was made, where the file system keeps it (0: unknown).
  // A freed inode number is soon given to a new file: the two differ here.
  // (Windows needs none: its file index changes when it is used again.)
  int64_t birthNs = 0;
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
// The failure of CheckedSHA256 (tested by identity).
extern const Error ErrWrittenInPlace;
// True when the cache holds a hash taken of this very file (same inode)
// before its size or time changed, and hash differs from it: the file was
// written in place since.
bool WrittenInPlace(const std::string& path, const FileInfo& info, const std::string& hash);
// CachedSHA256 for a file that must keep the bytes it was hashed with (a
// mod store's file): one written in place since (WrittenInPlace) fails with
// ErrWrittenInPlace, and its old entry stays, so that it is refused again
// until it is replaced.
Result<std::string> CheckedSHA256(const std::string& path, const FileInfo& info);
// SHA-256 that skips reading when size and mtime match the cached entry.
Result<std::string> CachedSHA256(const std::string& path, const FileInfo& info);
// Stores (or, with no info, forgets) the hash of a file just written.
void SetHashCache(const std::string& path, const std::optional<FileInfo>& info,
                  const std::string& hash);
// The cached hash of path when size, time and inode still match; never reads
// the file.
std::optional<std::string> LookupHash(const std::string& path, const FileInfo& info);
// Forgets every entry held in memory, as a restart does (for tests).
void ClearHashCache();
// Number of cached entries (for tests and the status benchmark).
size_t HashCacheSize();
// Number of files whose bytes were hashed since start, read by SHA256File or
// hashed while written (for tests and benchmarks).
uint64_t HashFileReads();

// Keeps the hash cache in a file across restarts: loads path's entries now
// (a broken or foreign file is ignored and replaced at the next save) and
// makes SaveHashCache write there. An empty path stops the saving.
void UseHashCacheFile(const std::string& path);
// Writes the cache to its file atomically when it changed since the last
// save, dropping entries of files that no longer exist or have changed.
Error SaveHashCache();

// SHA-256 of bytes fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view bytes);
  // Lowercase hex of everything fed so far; the hasher is spent afterwards.
  std::string Hex();

 private:
  void* ctx_;
};

// Writes a new file while hashing its bytes: the caller's blocks are written
// at once (its buffer is free again when Write returns) and a second thread
// hashes the file behind the writes, so hashing overlaps with producing the
// next block.
class HashingWriter {
 public:
  HashingWriter();
  ~HashingWriter();  // an unfinished file is closed and removed
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;
  // Creates (or truncates) path, never through a symbolic link.
  Error Open(const std::string& path);
  // Takes over a descriptor open for reading and writing at offset 0 (the
  // hash is read back through it; closed by the writer); removes path on
  // Abort.
  void Adopt(int fd, const std::string& path);
  // Has the bytes sent to disk as soon as they are hashed, instead of when
  // the kernel gets round to it. For a file that is cloned soon after: a
  // clone waits until the data is on disk, and this way the disk works
  // while the next blocks are produced.
  void WriteBackEarly();
  Error Write(std::string_view bytes);
  // Waits for the last block, closes the file and gives the hash of all
  // bytes written.
  Result<std::string> Finish();
  // Stops, closes and removes the file.
  void Abort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How a file placed by PlaceToTemp got its bytes.
enum class PlaceWay {
  kReflink,   // a clone: a file of its own that shares the source's blocks
  kHardLink,  // another name of the source file itself
  kCopy,      // the bytes written again
};
// "reflink", "hard link" or "copy".
std::string_view PlaceWayName(PlaceWay way);
// Narrows the ways PlaceToTemp and CopyCostBetween may use (both allowed by
// default), so that tests and benchmarks can take the fallbacks where the
// file system would not.
struct PlaceWays {
  bool reflink = true;
  bool hardLink = true;
};
void AllowPlaceWays(PlaceWays ways);
PlaceWays AllowedPlaceWays();

// A new read-only name beside dst for src's bytes, which the caller renames
// into place with RenameInto or removes. The cheapest way that works is
// taken: a clone where the file system shares blocks, else a hard link to
// src where both sit on one file system that allows links, else a copy
// (another file system, FAT, a link refused). src is made read-only first:
// a linked file must not change through either of its names. With hash, the
// SHA-256 of the bytes is taken too, reading them once (a copy hashes large
// reads on a second thread while the next block is read). Once stop (null:
// never) is cancelled a copy ends at its next block: the temporary file is
// removed and the error is ErrCanceled.
struct TempCopy {
  std::string path;
  std::string sha256;  // empty unless asked for
  PlaceWay way = PlaceWay::kCopy;
};
Result<TempCopy> PlaceToTemp(const std::string& src, const std::string& dst, bool hash,
                             const Ctx& stop = nullptr);
// PlaceToTemp, then the rename over dst: readers see the old file or the
// new one, never a part (a stopped copy leaves dst as it was).
Result<PlaceWay> PlaceFileAtomic(const std::string& src, const std::string& dst, const Ctx& stop = nullptr);
// Clears every write permission of path (the read-only attribute on
// Windows); a file that is read-only already is not touched.
Error MakeReadOnly(const std::string& path);
// Removes one file, as std::filesystem::remove does (true when it existed;
// a missing file is no error), also when it is read-only: Windows refuses
// to delete such a file, and its other names keep the attribute.
bool RemoveFile(const std::string& path, std::error_code& ec);
// Removes a folder with everything in it, as std::filesystem::remove_all
// does, read-only files included.
void RemoveTree(const std::string& path, std::error_code& ec);
// Renames a file or folder, replacing a file at to, as rename(2) does. The
// error is an errno value (ENOENT when from is missing, EXDEV across file
// systems) on every system; std::filesystem::rename on Windows reports all
// but a denied access as EIO.
std::error_code Rename(const std::string& from, const std::string& to);
// Renames tmp over dst; tmp is removed when that fails, and also when it
// was another name of dst's file already (a rename between two names of one
// file does nothing). A read-only file at dst is replaced too.
Error RenameInto(const std::string& tmp, const std::string& dst);
// True for the name a temporary file beside a file named base gets.
bool IsTempNameOf(std::string_view name, std::string_view base);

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
// Whether WriteFileAtomic makes the new content reach the disk before it
// takes the old one's place.
enum class Durability {
  kSynced,  // a power cut leaves the old or the new content
  // A file read only as a hint that is checked whole on every load (a
  // cache): a power cut may leave it empty or cut short, which the reader
  // rejects. Skipping the sync spares a flush of the file system's journal,
  // which right after many writes costs more than the writes.
  kHint,
};
// Writes "." + base + ".tmp" + random digits beside path and renames it over
// path. Readers see the old or the new content, never a part.
Error WriteFileAtomic(const std::string& path, std::string_view data, Access access = Access::kKeep,
                      Durability durability = Durability::kSynced);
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
  kLinked,          // same file system with hard links: the placed file is the store's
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
