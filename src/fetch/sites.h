// The outside addresses the loader talks to. They are settings with built-in
// values, given as one value to whoever talks to those sites; for tests and
// local demos start-up replaces the catalog address (and with it the project
// site), GameBanana's API base and the alert relay from the environment
// variables TOVLOADER_CATALOG_URL, TOVLOADER_GAMEBANANA_API and
// TOVLOADER_ALERT_API.
#pragma once

#include <string>

namespace tov::fetch {

// The project site's built-in address, used when the catalog address has no host.
inline constexpr const char* kDefaultSiteBase = "https://tovrik.gg";

struct Sites {
  // The built-in catalog; the project site's base derives from it.
  std::string catalogURL = std::string(kDefaultSiteBase) + "/loader/catalog.json";
  // GameBanana's API base (ends in "/apiv11") and its web site.
  std::string gamebananaAPI = "https://gamebanana.com/apiv11";
  std::string gamebananaSite = "https://gamebanana.com";
  // The match-alert relay; empty means the project site's base followed by
  // "/api/alert".
  std::string alertAPI;
};

}  // namespace tov::fetch
