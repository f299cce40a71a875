// What the loader knows of the places mods come from: the built-in catalog
// last fetched from the project site, the last GameBanana record of each item
// looked at, when the catalog and the repositories were last refreshed, and
// the repositories' lookup and refresh. Its lock guards only these records;
// it is never held across a download and is never taken together with the
// library's state lock (callers read one, let go, then take the other).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "catalog/catalog.h"
#include "fetch/url.h"
#include "gamebanana/gamebanana.h"

namespace tov::app {

// What the repositories know of one offer.
struct RepoOffer {
  bool repoFound = false;
  std::string repoName;
  std::optional<fetch::URL> origin;  // the repository's address: the key's origin
  // The key as stored (sealed), "" for none. Looking up needs no key: only
  // a request that sends it opens it, outside the state lock.
  std::string sealedKey;
  std::optional<tov::catalog::Mod> offer;
};

// Looks an offer up (called with the library's state lock held, since the
// repositories live in the state); unset while there are no repositories.
using RepoLookup = std::function<RepoOffer(const std::string& repoID, const std::string& modID)>;
// Refreshes the enabled repositories; one failure text ("name: error") per
// repository that failed. Unset while there are none.
using RepoRefresh = std::function<std::vector<std::string>(const Ctx&)>;

class RemoteSources {
 public:
  // The built-in catalog as last fetched (none before a first good fetch),
  // the error of a failed fetch while none is loaded, and when it came.
  struct CatalogView {
    std::shared_ptr<const tov::catalog::Catalog> catalog;
    std::string err;
    Time at;
  };
  CatalogView Catalog() const;
  // A fetched catalog replaces the loaded one and clears the error.
  std::shared_ptr<const tov::catalog::Catalog> CatalogFetched(tov::catalog::Catalog cat, Time now);
  // A failed fetch keeps a loaded catalog; only without one is it shown.
  void CatalogFailed(const Error& err);

  // Which refreshes are due at now: the catalog when none is running and it
  // is missing or older than staleAfter (it is then marked running), the
  // repositories when their last refresh is older than staleAfter (then
  // counted as refreshed now).
  struct Due {
    bool catalog = false;
    bool repos = false;
  };
  Due TakeDue(Time now, Duration staleAfter);
  // Every repository was refreshed at now (by an update check).
  void ReposRefreshed(Time now);
  // The catalog refresh that TakeDue started has ended.
  void CatalogRefreshDone();
  bool CatalogRefreshing() const;

  // The last record fetched for a GameBanana item key.
  void RememberGB(const std::string& key, const gamebanana::Mod& item);
  std::optional<gamebanana::Mod> KnownGB(const std::string& key) const;

  // Set by the repositories once, before the server and the loops start.
  void SetRepos(RepoLookup lookup, RepoRefresh refresh);
  const RepoLookup& Lookup() const { return repoMod_; }
  const RepoRefresh& Refresh() const { return refreshRepos_; }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const tov::catalog::Catalog> catalog_;  // mu_
  std::string catalogErr_;                                 // mu_
  Time catalogAt_;                                         // mu_
  bool catalogRefreshing_ = false;                         // mu_
  Time reposAt_;                                           // mu_
  std::map<std::string, gamebanana::Mod> gbRemote_;       // mu_
  RepoLookup repoMod_;        // fixed before start
  RepoRefresh refreshRepos_;  // fixed before start
};

}  // namespace tov::app
