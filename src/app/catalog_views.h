// The page's views of catalog offers, shared by the status view's built-in
// catalog and the user repositories.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "catalog/catalog.h"
#include "mods/state.h"

namespace tov::app {

// Installed mods by id (the first of each id), for matching offers to them.
using InstalledByID = std::unordered_map<std::string_view, const mods::Mod*>;
InstalledByID installedByID(const std::vector<mods::Mod>& installed);

// The page's view of a catalog's offers: each entry's own keys, then the id
// it installs under, the installed version, whether the offer is newer and
// whether it is made for another game build. Entries without tags take the
// built-in defaults for their id when withDefaultTags is set.
Json catalogViews(const catalog::Catalog* cat, const std::string& prefix, bool withDefaultTags,
                  const InstalledByID& installed, const std::string& clientVersion);

}  // namespace tov::app
