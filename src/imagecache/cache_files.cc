// The cache folder's files: their names and the pruning that keeps the
// folder at a fixed number of files.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "fsutil/fsutil.h"
#include "imagecache/imagecache.h"

namespace tov::imagecache {

namespace fs = std::filesystem;

std::string cacheName(std::string_view address) {
  fsutil::Sha256 h;
  h.Update(address);
  return h.Hex().substr(0, 32) + ".img";
}

bool isCacheName(std::string_view name) {
  constexpr std::string_view ext = ".img";
  if (name.size() != 32 + ext.size() || !name.ends_with(ext)) return false;
  return std::all_of(name.begin(), name.end() - ext.size(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void pruneCache(const std::string& dir, size_t keep) {
  struct f {
    fs::path path;
    fs::file_time_type mod;
  };
  std::error_code ec;
  std::vector<f> files;
  // The folder is shared: the hash cache keeps its file here, and atomic
  // writes leave their temporary files for a moment. Only pictures count.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isCacheName(it->path().filename().string())) continue;
    std::error_code statErr;
    if (!it->is_regular_file(statErr) || statErr) continue;
    auto mod = it->last_write_time(statErr);
    if (statErr) continue;
    files.push_back({it->path(), mod});
  }
  if (ec || files.size() <= keep) return;
  std::sort(files.begin(), files.end(), [](const f& a, const f& b) { return a.mod > b.mod; });
  for (size_t i = keep; i < files.size(); i++) fs::remove(files[i].path, ec);
}

}  // namespace tov::imagecache
