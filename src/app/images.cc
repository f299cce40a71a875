// Pictures of catalog and repository mods for the page: fetched only from
// the addresses the loader trusts, checked to be pictures of a bounded size,
// and kept in a small cache folder so a picture is downloaded once.
#include <filesystem>

#include "app/app.h"
#include "base/on_exit.h"
#include "fsutil/fsutil.h"
#include "imagecache/imagecache.h"

namespace tov::app {

namespace {

constexpr auto kImageTimeout = std::chrono::seconds(30);
// A picture server that sends nothing for this long is given up on: the
// page waits for its pictures, and a request thread waits with each.
constexpr auto kImageStall = std::chrono::seconds(10);
// Picture downloads at once: well below the server's 64 requests, so the
// page's own calls always find a thread. A browser loads at most six at a
// time from one host, so the page itself never meets this bound.
constexpr int kMaxImageFetches = 16;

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

bool App::imageAllowed(const fetch::URL& u, const std::string& address) {
  return imagecache::imageHostAllowed(u, {config_.sites.catalogURL}) ||
         (knownImage(address) && imagecache::repoImageURL(u));
}

Result<std::string> App::CachedImage(const Ctx& ctx, const std::string& address) {
  auto u = fetch::ParseURL(address);
  if (!u || !imageAllowed(*u, address)) return Fail(Error::New("image host not allowed"));

  const std::string dir = cacheDir();
  const std::string path = dir + "/" + imagecache::cacheName(address);
  if (auto cached = fsutil::ReadFile(path)) return cached;

  if (imageFetches_.fetch_add(1) >= kMaxImageFetches) {
    imageFetches_.fetch_sub(1);
    return Fail(Error::New("too many pictures at once"));
  }
  OnExit release{[this] { imageFetches_.fetch_sub(1); }};
  fetch::CancelTimer limit(ctx, kImageTimeout);
  // A redirect is a new address: it passes the same rules, or a picture on
  // an allowed host could send the loader anywhere on this machine.
  fetch::CheckedGet how{.checkRedirect =
                            [this](const fetch::URL& next) {
                              return imageAllowed(next, next.String())
                                         ? Error()
                                         : Error::New("image host not allowed");
                            },
                        .stall = kImageStall,
                        .maxBody = imagecache::maxImageBytes + 1};
  auto res = fetch::GetChecked(limit.ctx(), config_.fetchConfig, address, how);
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
