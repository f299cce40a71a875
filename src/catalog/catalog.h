// The JSON documents through which mods are offered: the built-in catalog on
// the project site, user-added repositories (the same document with stricter
// rules) and builds files (one mod's files for several game builds). Also
// the rules for repository addresses, repository and mod ids, and the one
// version comparison the loader uses everywhere.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "fetch/fetch.h"
#include "fetch/url.h"

namespace tov::catalog {

// Every catalog, repository and builds document is read up to this size.
constexpr int64_t kMaxDocument = 4194304;

struct LoaderInfo {
  std::string Version;
  std::string URL;
  std::string SHA256;
  std::vector<std::string> Notes;
  Json ToJSON() const;
};

// One offered mod.
struct Mod {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string Game;  // the game build the file is made for; "" = any
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
  std::string Description;
  std::string Page;
  std::vector<std::string> Conflicts;
  std::string Image;
  std::vector<std::string> Tags;
  std::vector<std::string> Notes;
  std::string Builds;  // address of the builds file

  // Tags when there are any, else the built-in defaults for the id.
  std::vector<std::string> TagsOf() const;
  Json ToJSON() const;
};

struct Catalog {
  std::optional<LoaderInfo> Loader;
  std::vector<Mod> Mods;
  int64_t Format = 0;
  std::string Name;
  std::string Description;
  std::string Homepage;
  std::string Icon;

  // The first mod with that id, or null.
  const Mod* FindMod(const std::string& id) const;
  Json ToJSON() const;
};

// One game build's file of a mod.
struct Build {
  std::string Version;
  std::string File;
  std::string SHA256;
  int64_t Size = 0;
  bool Published = false;
  std::string URL;  // resolved beside the builds file by FetchBuilds
};

// Decodes a catalog document. hasFormat / hasMods tell whether the keys were
// there (and "mods" not null).
struct Decoded {
  Catalog cat;
  bool hasFormat = false;
  bool hasMods = false;
};
Result<Decoded> Decode(const JsonDoc& j);

// The built-in catalog.
Result<Catalog> Fetch(const Ctx& ctx, const fetch::FetchConfig& cfg, const std::string& url);

// A repository: its document, a status word ("ok", "key", "unreachable",
// "invalid") and the error.
struct RepoFetch {
  Catalog cat;
  std::string status;
  Error err;
};
RepoFetch FetchRepo(const Ctx& ctx, const fetch::FetchConfig& cfg, const fetch::URL& u,
                    const std::string& key);
Result<Catalog> ParseRepo(std::string_view bytes);

// Published builds of a mod keyed by game build.
Result<std::map<std::string, Build>> FetchBuilds(const Ctx& ctx, const fetch::FetchConfig& cfg,
                                                 const std::string& url);

// -1, 0 or 1.
int CompareVersions(std::string_view a, std::string_view b);

// A repository address as typed by a user, checked; the fragment removed.
Result<fetch::URL> CheckURL(std::string_view text);
// The id of a repository from its address: host and a short digest.
std::string RepoID(const fetch::URL& u);

bool ValidID(std::string_view id);
bool ValidModID(std::string_view id);
bool ValidRepoID(std::string_view id);

// The patterns of repository documents: repository mod ids and digests.
bool validRepoModID(std::string_view id);
bool validSHA256(std::string_view hex);
// A file name escaped as one path segment of an address.
std::string escapePathSegment(std::string_view name);

// The built-in default tags of built-in catalog mods.
const std::map<std::string, std::vector<std::string>>& defaultTags();

// The project site's base: scheme + "://" + host of the built-in catalog's
// address.
std::string siteBase(const std::string& catalogURL);

}  // namespace tov::catalog
