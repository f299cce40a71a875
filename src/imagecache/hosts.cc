// Which addresses pictures may be fetched from.
#include "base/strings.h"
#include "catalog/catalog.h"
#include "imagecache/imagecache.h"

namespace tov::imagecache {

namespace {

bool isLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The port written out, or the scheme's default, so "host" and "host:443"
// are the same origin.
std::string portOf(const fetch::URL& u) {
  if (!u.Port.empty()) return u.Port;
  return u.Scheme == "https" ? "443" : "80";
}

}  // namespace

bool imageHostAllowed(const fetch::URL& u, const Hosts& hosts) {
  const std::string host = AsciiLower(u.Host);
  auto catalog = fetch::ParseURL(hosts.catalogURL);
  // A local demo runs its catalog on plain http on this machine: pictures
  // from exactly that origin are the catalog's own.
  if (catalog && catalog->Scheme == "http" && isLoopbackHost(AsciiLower(catalog->Host))) {
    if (u.Scheme == "http" && host == AsciiLower(catalog->Host) && portOf(u) == portOf(*catalog)) {
      return true;
    }
  }
  if (u.Scheme != "https" || host.empty()) return false;
  if (host == kGameBananaImageHost) return true;
  auto site = fetch::ParseURL(catalog::siteBase(hosts.catalogURL));
  if (site && host == AsciiLower(site->Host)) return true;
  return catalog && host == AsciiLower(catalog->Host);
}

bool repoImageURL(const fetch::URL& u) { return catalog::CheckURL(u.String()).has_value(); }

}  // namespace tov::imagecache
