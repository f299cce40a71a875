/*
 * Computes SHA-256 of files and remembers the results in a map from path to hash, size, times and
 * inode. A lookup answers from the map while size, modification time and inode still match;
 * otherwise the file is read in blocks and the new hash is stored. The map and its dirty flag are
 * shared with the code that saves them to disk, and both are touched only under one mutex, which
 * is released before a file is read or looked at.
 */
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/crypto.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "fsutil/hash_cache.h"

namespace tov::fsutil {

namespace {

constexpr size_t kHashCacheLimit = 500;
constexpr size_t kReadBlock = 4 << 20;

std::atomic<uint64_t> fileReads{0};

bool matches(const HashEntry& e, const FileInfo& info) {
  return e.size == info.size && e.mtime == info.mtimeNs && e.inode == info.inode;
}

// Drops the entries of files that are gone; the whole map when that is not
// enough. The files are looked at outside the lock.
void prune() {
  // Paths are copied first because Stat may be slow and must not hold up other lookups. A Stat
  // that fails for whatever reason counts as gone, which costs at most a later re-read.
  std::vector<std::string> paths;
  {
    std::lock_guard lock(hashCacheMu());
    for (const auto& [path, e] : hashCache()) paths.push_back(path);
  }
  std::vector<std::string> gone;
  for (const std::string& p : paths) {
    if (!Stat(p)) gone.push_back(p);
  }
  std::lock_guard lock(hashCacheMu());
  for (const std::string& p : gone) hashCache().erase(p);
  if (hashCache().size() > kHashCacheLimit) hashCache().clear();
  hashCacheDirty() = true;
}

}  // namespace

bool SameFile(const HashEntry& e, const FileInfo& info) {
  // A birth time known on one side only (an entry from before it was kept)
  // leaves the inode to decide.
  return e.inode == info.inode && (e.birth == 0 || info.birthNs == 0 || e.birth == info.birthNs);
}

std::mutex& hashCacheMu() {
  static std::mutex mu;
  return mu;
}
std::unordered_map<std::string, HashEntry>& hashCache() {
  static std::unordered_map<std::string, HashEntry> m;
  return m;
}
void countHashRead() { fileReads++; }

bool& hashCacheDirty() {
  static bool dirty = false;
  return dirty;
}

Sha256::Sha256() : ctx_(new crypto::Hasher(crypto::Digest::kSha256)) {}
Sha256::~Sha256() { delete static_cast<crypto::Hasher*>(ctx_); }
void Sha256::Update(std::string_view bytes) { static_cast<crypto::Hasher*>(ctx_)->Update(bytes); }
std::string Sha256::Hex() { return HexLower(static_cast<crypto::Hasher*>(ctx_)->Finish()); }

Result<std::string> SHA256File(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Fail(PathError("open", path, errno));
  // Counted once the open succeeds, so a missing file adds nothing while a read that fails midway
  // still counts.
  fileReads++;
  Sha256 sha;
  std::vector<char> buf(kReadBlock);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) sha.Update(std::string_view(buf.data(), n));
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may overwrite errno.
  const int readErr = errno;
  std::fclose(f);
  if (failed) return Fail(PathError("read", path, readErr));
  return sha.Hex();
}

std::optional<std::string> LookupHash(const std::string& path, const FileInfo& info) {
  std::lock_guard lock(hashCacheMu());
  auto it = hashCache().find(path);
  if (it != hashCache().end() && matches(it->second, info)) return it->second.hash;
  return std::nullopt;
}

const Error ErrWrittenInPlace = Error::New("the file was written in place since it was hashed");

// With an entry of size 100 and hash A, the same inode now at size 120 with hash B gives true. If
// only the modification time moved and the hash is still A, the result is false.
bool WrittenInPlace(const std::string& path, const FileInfo& info, const std::string& hash) {
  std::lock_guard lock(hashCacheMu());
  auto it = hashCache().find(path);
  // Another inode is another file (a replacement): the old hash says
  // nothing of it.
  return it != hashCache().end() && SameFile(it->second, info) && info.inode != 0 && !matches(it->second, info) &&
         it->second.hash != hash;
}

Result<std::string> CheckedSHA256(const std::string& path, const FileInfo& info) {
  if (auto known = LookupHash(path, info)) return *known;
  auto h = SHA256File(path);
  if (!h) return h;
  // Must run before SetHashCache, which would overwrite the old entry this test compares with.
  if (WrittenInPlace(path, info, *h)) return Fail(ErrWrittenInPlace);
  SetHashCache(path, info, *h);
  return h;
}

Result<std::string> CachedSHA256(const std::string& path, const FileInfo& info) {
  if (auto known = LookupHash(path, info)) return *known;
  auto h = SHA256File(path);
  if (!h) return h;
  SetHashCache(path, info, *h);
  return h;
}

void SetHashCache(const std::string& path, const std::optional<FileInfo>& info,
                  const std::string& hash) {
  bool full = false;
  {
    std::lock_guard lock(hashCacheMu());
    // With 500 entries a new path is still stored, making 501; the next new path prunes first.
    // Updating a known path never prunes.
    full = info && hashCache().size() > kHashCacheLimit && !hashCache().contains(path);
  }
  // Called with the lock released, since prune takes the same non-recursive mutex itself.
  if (full) prune();
  std::lock_guard lock(hashCacheMu());
  if (info) {
    HashEntry e{info->size, info->mtimeNs, info->inode, hash, info->birthNs};
    auto it = hashCache().find(path);
    // An identical entry leaves the dirty flag alone, so the next save has nothing to write.
    if (it != hashCache().end() && it->second.hash == hash && matches(it->second, *info)) return;
    hashCache()[path] = std::move(e);
    hashCacheDirty() = true;
  } else if (hashCache().erase(path) > 0) {
    hashCacheDirty() = true;
  }
}

void ClearHashCache() {
  std::lock_guard lock(hashCacheMu());
  hashCache().clear();
}

size_t HashCacheSize() {
  std::lock_guard lock(hashCacheMu());
  return hashCache().size();
}

uint64_t HashFileReads() { return fileReads.load(); }

}  // namespace tov::fsutil
