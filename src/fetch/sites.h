// The outside addresses the loader talks to. They are settings with built-in
// values; for tests and local demos the environment variables
// TOVLOADER_CATALOG_URL and TOVLOADER_GAMEBANANA_API replace the catalog
// address (and with it the project site) and GameBanana's API base.
#pragma once

#include <string>

namespace tov::fetch {

struct Sites {
  // The built-in catalog (TovrikURL); the project site's base derives from it.
  std::string catalogURL;
  // GameBanana's API base (ends in "/apiv11") and its web site.
  std::string gamebananaAPI;
  std::string gamebananaSite;
};

// The project site's built-in address, used when the catalog address has no host.
inline constexpr const char* kDefaultSiteBase = "https://tovrik.gg";

// The addresses in force: the built-in values with the environment's
// overrides, read on first use.
Sites RemoteSites();
// Replaces the addresses (tests; start-up).
void SetRemoteSites(const Sites& s);

}  // namespace tov::fetch
