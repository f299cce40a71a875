// The hash cache kept in a file of the data folder, so that a restart does
// not read every VPK again. The file is only a hint: an entry is used only
// while the file it names still has the recorded size, modification time
// and inode, and a file that does not read as this program's cache is
// ignored as a whole.
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "fsutil/fsutil.h"
#include "fsutil/hash_cache.h"

namespace tov::fsutil {

namespace {

constexpr const char* kFormat = "tovloader-hash-cache";
constexpr int64_t kVersion = 1;

std::mutex fileMu;  // serialises saves; taken before the cache lock
std::string& cacheFile() {
  static std::string path;
  return path;
}

bool isHexSHA256(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The entries of a cache file, or nothing when any part of it is not what
// this program writes.
std::optional<std::unordered_map<std::string, HashEntry>> parse(const std::string& text) {
  auto j = ParseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto format = j->find("format");
  auto version = j->find("version");
  auto entries = j->find("entries");
  if (format == j->end() || *format != kFormat || version == j->end() || !version->is_number_integer() ||
      version->get<int64_t>() != kVersion || entries == j->end() || !entries->is_array()) {
    return std::nullopt;
  }
  std::unordered_map<std::string, HashEntry> out;
  for (const auto& e : *entries) {
    if (!e.is_object()) return std::nullopt;
    auto path = e.find("path"), size = e.find("size"), mtime = e.find("mtimeNs"), inode = e.find("inode"),
         sha = e.find("sha256");
    if (path == e.end() || !path->is_string() || path->get<std::string>().empty() || size == e.end() ||
        !size->is_number_integer() || size->get<int64_t>() < 0 || mtime == e.end() ||
        !mtime->is_number_integer() || inode == e.end() || !inode->is_number_unsigned() ||
        sha == e.end() || !sha->is_string() || !isHexSHA256(sha->get<std::string>())) {
      return std::nullopt;
    }
    // Files written before birth times were kept have none.
    auto birth = e.find("birthNs");
    if (birth != e.end() && !birth->is_number_integer()) return std::nullopt;
    out[path->get<std::string>()] =
        HashEntry{size->get<int64_t>(), mtime->get<int64_t>(), inode->get<uint64_t>(), sha->get<std::string>(),
                  birth == e.end() ? 0 : birth->get<int64_t>()};
  }
  return out;
}

}  // namespace

void UseHashCacheFile(const std::string& path) {
  std::lock_guard files(fileMu);
  cacheFile() = path;
  if (path.empty()) return;
  std::optional<std::unordered_map<std::string, HashEntry>> loaded;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (exists) {
    if (auto text = ReadFile(path)) loaded = parse(*text);
  }
  std::lock_guard lock(hashCacheMu());
  if (loaded) {
    // What this run has learnt already is newer than the file.
    for (auto& [p, e] : *loaded) hashCache().try_emplace(p, std::move(e));
  }
  // A broken or foreign file is replaced by the next save.
  if (exists && !loaded) hashCacheDirty() = true;
}

Error SaveHashCache() {
  std::lock_guard files(fileMu);
  if (cacheFile().empty()) return {};
  std::vector<std::pair<std::string, HashEntry>> entries;
  {
    std::lock_guard lock(hashCacheMu());
    if (!hashCacheDirty()) return {};
    hashCacheDirty() = false;
    entries.assign(hashCache().begin(), hashCache().end());
  }
  // Entries of files that are gone or replaced would never be used again.
  // A file written in place (same inode, other size or time) keeps its
  // entry: its old hash is what tells the change (WrittenInPlace).
  std::vector<std::pair<std::string, HashEntry>> stale;
  Json list = Json::array();
  for (const auto& [path, e] : entries) {
    auto info = Stat(path);
    if (!info || !SameFile(e, *info)) {
      stale.emplace_back(path, e);
      continue;
    }
    Json j;
    j["path"] = path;
    j["size"] = e.size;
    j["mtimeNs"] = e.mtime;
    j["inode"] = e.inode;
    j["sha256"] = e.hash;
    if (e.birth != 0) j["birthNs"] = e.birth;
    list.push_back(std::move(j));
  }
  {
    std::lock_guard lock(hashCacheMu());
    for (const auto& [p, e] : stale) {
      // Only if nobody stored a newer hash for it meanwhile.
      auto it = hashCache().find(p);
      if (it != hashCache().end() && it->second.size == e.size && it->second.mtime == e.mtime &&
          it->second.inode == e.inode && it->second.hash == e.hash) {
        hashCache().erase(it);
      }
    }
  }
  Json doc;
  doc["format"] = kFormat;
  doc["version"] = kVersion;
  doc["entries"] = std::move(list);
  const std::string path = cacheFile();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // Every entry is checked against its file before use and a file that
  // does not parse is dropped whole, so the cache needs no sync.
  Error err = WriteFileAtomic(path, DumpJSON(doc), Access::kPrivate, Durability::kHint);
  if (err) {
    std::lock_guard lock(hashCacheMu());
    hashCacheDirty() = true;
  }
  return err;
}

}  // namespace tov::fsutil
