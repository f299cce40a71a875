/*
 * Holds one process-wide set of addresses under a mutex. The first read builds it from the
 * environment unless SetRemoteSites came earlier; readers get a copy, which later changes do not
 * touch.
 */
#include "fetch/sites.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace tov::fetch {

namespace {

std::mutex mu;
std::optional<Sites> current;

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

Sites RemoteSites() {
  std::lock_guard lock(mu);
  if (!current) {
    current = Sites{
        envOr("TOVLOADER_CATALOG_URL", std::string(kDefaultSiteBase) + "/loader/catalog.json"),
        envOr("TOVLOADER_GAMEBANANA_API", "https://gamebanana.com/apiv11"),
        "https://gamebanana.com",
    };
  }
  return *current;
}

void SetRemoteSites(const Sites& s) {
  std::lock_guard lock(mu);
  current = s;
}

}  // namespace tov::fetch
