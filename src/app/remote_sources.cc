/*
 * Holds the fetched catalog, item records and refresh times behind one mutex. TakeDue claims a
 * catalog refresh, CatalogFetched or CatalogFailed stores its outcome, and CatalogRefreshDone must
 * follow either way, or the catalog never comes due again.
 */
#include "app/remote_sources.h"

#include <utility>

namespace tov::app {

RemoteSources::CatalogView RemoteSources::Catalog() const {
  std::lock_guard lock(mu_);
  return CatalogView{catalog_, catalogErr_, catalogAt_};
}

std::shared_ptr<const tov::catalog::Catalog> RemoteSources::CatalogFetched(tov::catalog::Catalog cat,
                                                                           Time now) {
  auto loaded = std::make_shared<const tov::catalog::Catalog>(std::move(cat));
  std::lock_guard lock(mu_);
  catalog_ = loaded;
  catalogErr_.clear();
  catalogAt_ = now;
  return loaded;
}

void RemoteSources::CatalogFailed(const Error& err) {
  std::lock_guard lock(mu_);
  // catalogAt_ stays unchanged, so a stale catalog is due again once this refresh is marked done.
  if (!catalog_) catalogErr_ = err.text();
}

RemoteSources::Due RemoteSources::TakeDue(Time now, Duration staleAfter) {
  std::lock_guard lock(mu_);
  Due due;
  // The age test is strict: with staleAfter at 60 minutes, a catalog exactly 60 minutes old is not
  // due.
  due.catalog = !catalogRefreshing_ && (!catalog_ || now.Sub(catalogAt_) > staleAfter);
  if (due.catalog) catalogRefreshing_ = true;
  due.repos = now.Sub(reposAt_) > staleAfter;
  // Stamped before the refresh runs, so a second caller does not start another; a failed one also
  // waits out staleAfter.
  if (due.repos) reposAt_ = now;
  return due;
}

void RemoteSources::ReposRefreshed(Time now) {
  std::lock_guard lock(mu_);
  reposAt_ = now;
}

void RemoteSources::CatalogRefreshDone() {
  std::lock_guard lock(mu_);
  catalogRefreshing_ = false;
}

bool RemoteSources::CatalogRefreshing() const {
  std::lock_guard lock(mu_);
  return catalogRefreshing_;
}

void RemoteSources::RememberGB(const std::string& key, const gamebanana::Mod& item) {
  std::lock_guard lock(mu_);
  gbRemote_[key] = item;
}

std::optional<gamebanana::Mod> RemoteSources::KnownGB(const std::string& key) const {
  std::lock_guard lock(mu_);
  if (auto it = gbRemote_.find(key); it != gbRemote_.end()) return it->second;
  return std::nullopt;
}

// Takes no lock, and Lookup and Refresh return references to these members, so setting them later
// would race with readers.
void RemoteSources::SetRepos(RepoLookup lookup, RepoRefresh refresh) {
  repoMod_ = std::move(lookup);
  refreshRepos_ = std::move(refresh);
}

}  // namespace tov::app
