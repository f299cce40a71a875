#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <openssl/evp.h>

#include "base/strings.h"
#include "fsutil/fsutil.h"

namespace tov::fsutil {

namespace {

struct HashEntry {
  int64_t size;
  int64_t mtime;
  std::string hash;
};

constexpr size_t kHashCacheLimit = 500;

std::mutex cacheMu;
std::unordered_map<std::string, HashEntry>& cache() {
  static std::unordered_map<std::string, HashEntry> m;
  return m;
}
std::atomic<uint64_t> fileReads{0};

}  // namespace

Result<std::string> SHA256File(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Fail(PathError("open", path, errno));
  fileReads++;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
  const bool failed = std::ferror(f) != 0;
  const int readErr = errno;
  std::fclose(f);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (failed) return Fail(PathError("read", path, readErr));
  return HexLower(md, len);
}

Result<std::string> CachedSHA256(const std::string& path, const FileInfo& info) {
  {
    std::lock_guard lock(cacheMu);
    auto it = cache().find(path);
    if (it != cache().end() && it->second.size == info.size && it->second.mtime == info.mtimeNs) {
      return it->second.hash;
    }
  }
  auto h = SHA256File(path);
  if (!h) return h;
  SetHashCache(path, info, *h);
  return h;
}

void SetHashCache(const std::string& path, const std::optional<FileInfo>& info,
                  const std::string& hash) {
  std::lock_guard lock(cacheMu);
  if (cache().size() > kHashCacheLimit) cache().clear();
  if (info) {
    cache()[path] = HashEntry{info->size, info->mtimeNs, hash};
  } else {
    cache().erase(path);
  }
}

size_t HashCacheSize() {
  std::lock_guard lock(cacheMu);
  return cache().size();
}

uint64_t HashFileReads() { return fileReads.load(); }

}  // namespace tov::fsutil
