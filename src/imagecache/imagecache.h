// The rules of the picture cache: which addresses the loader fetches
// pictures from, what a cached picture's file is called, what counts as a
// picture, and how the cache folder is kept small. The page may load
// pictures only from its own origin, so every other picture comes through
// the loader, which must not become a way to fetch arbitrary addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fetch/url.h"

namespace tov::imagecache {

// Largest picture accepted (8 MiB).
constexpr int64_t maxImageBytes = 8388608;
// Files the cache folder keeps at most.
constexpr size_t maxCachedFiles = 400;
// GameBanana's image server: its pictures need no other permission.
inline constexpr const char* kGameBananaImageHost = "images.gamebanana.com";

// Hosts a picture may come from without being named by a document.
struct Hosts {
  // The built-in catalog's address; the project site derives from it.
  std::string catalogURL;
};

// https on GameBanana's image server, the project site's host or the
// built-in catalog's host. When the catalog address itself is plain http on
// the local machine (the development override used by local demos), that
// exact origin counts as well; no other http address does.
bool imageHostAllowed(const fetch::URL& u, const Hosts& hosts);
// The repository address rules: https, or plain http on the local machine.
bool repoImageURL(const fetch::URL& u);

// The cache file for an address: 32 hex characters of its SHA-256 + ".img".
std::string cacheName(std::string_view address);

// The content type the WHATWG MIME sniffing rules give these bytes when they
// are an image ("image/png", ...); "" for anything else.
std::string sniffImageType(std::string_view bytes);

// Whether a file name is one cacheName gives.
bool isCacheName(std::string_view name);

// Keeps the newest `keep` pictures (files named by cacheName) of dir and
// leaves every other file alone; errors are ignored.
void pruneCache(const std::string& dir, size_t keep = maxCachedFiles);

}  // namespace tov::imagecache
