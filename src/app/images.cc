// Pictures of catalog and repository mods for the page: fetched only from
// the addresses the loader trusts, checked to be pictures of a bounded size,
// and kept in a small cache folder so a picture is downloaded once.
#include <filesystem>

#include "app/app.h"
#include "fsutil/fsutil.h"
#include "imagecache/imagecache.h"

namespace tov::app {

namespace {

constexpr auto kImageTimeout = std::chrono::seconds(30);

}  // namespace

std::string App::cacheDir() const { return config_.dataDir + "/cache"; }

void App::SetRepoImages(std::function<bool(const std::string& address)> known) {
  repoImageKnown_ = std::move(known);
}

bool App::knownImage(const std::string& address) {
  if (const auto cat = remote_.Catalog().catalog) {
    if (cat->Icon == address) return true;
    for (const auto& m : cat->Mods) {
      if (m.Image == address) return true;
    }
  }
  return repoImageKnown_ && repoImageKnown_(address);
}

Result<std::string> App::CachedImage(const Ctx& ctx, const std::string& address) {
  auto u = fetch::ParseURL(address);
  const bool allowed =
      u && (imagecache::imageHostAllowed(*u, {config_.sites.catalogURL}) ||
            (knownImage(address) && imagecache::repoImageURL(*u)));
  if (!allowed) return Fail(Error::New("image host not allowed"));

  const std::string dir = cacheDir();
  const std::string path = dir + "/" + imagecache::cacheName(address);
  if (auto cached = fsutil::ReadFile(path)) return cached;

  fetch::CancelTimer limit(ctx, kImageTimeout);
  auto res = fetch::Get(limit.ctx(), config_.fetchConfig, address, imagecache::maxImageBytes + 1);
  if (!res) return Fail(fetch::DeadlineError(limit, res.error()));
  std::string bytes = std::move(res->Body);
  if (static_cast<int64_t>(bytes.size()) > imagecache::maxImageBytes) {
    return Fail(Error::New("image too large"));
  }
  if (imagecache::sniffImageType(bytes).empty()) return Fail(Error::New("not an image"));

  // A cache that cannot be written only costs a download next time.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec && !fsutil::WriteFileAtomic(path, bytes)) imagecache::pruneCache(dir);
  return bytes;
}

}  // namespace tov::app
