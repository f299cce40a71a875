// The one way tests reach the application object's internals: setting up a
// state or a catalog without going through operations, looking at records
// no answer shows, and driving the private steps of operations one at a
// time. Everything here takes the same locks the operations take.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"

namespace tov::app {

class AppTestPeer {
 public:
  // --- The mod library ---
  // Edits the state under the state lock, without saving.
  static void EditState(App& a, const std::function<void(mods::State&)>& edit) {
    auto st = a.library_.Lock();
    edit(*st);
  }
  static const std::string& StoreDir(App& a) { return a.library_.Store().Dir; }
  static int OpWaiters(App& a) { return a.library_.OpWaiters(); }
  // Whether the operation lock is free (taken and let go at once).
  static bool OpFree(App& a) {
    if (!a.library_.TryOp()) return false;
    a.library_.ReleaseOp();
    return true;
  }

  // --- Remote sources ---
  // Loads cat as if fetched at at.
  static void SetCatalog(App& a, catalog::Catalog cat, Time at = {}) {
    a.remote_.CatalogFetched(std::move(cat), at);
  }
  static RemoteSources::CatalogView Catalog(App& a) { return a.remote_.Catalog(); }
  static bool CatalogRefreshing(App& a) { return a.remote_.CatalogRefreshing(); }
  static std::optional<gamebanana::Mod> KnownGB(App& a, const std::string& key) {
    return a.remote_.KnownGB(key);
  }
  static Result<std::string> Seal(App& a, std::string_view key) { return a.sealer_.Seal(key); }
  static void SetRepoLookup(App& a, RepoLookup lookup) { a.remote_.SetRepos(std::move(lookup), nullptr); }
  static void SetRepos(App& a, RepoLookup lookup, RepoRefresh refresh) {
    a.remote_.SetRepos(std::move(lookup), std::move(refresh));
  }

  // --- Activity and signals ---
  static app::Progress& Record(App& a) { return a.activity_.Record(); }
  static Kick& CheckNow(App& a) { return a.checkNow_; }
  static std::string LastErr(App& a) { return a.activity_.LastErr(); }

  // --- Private steps of operations ---
  static std::string UpdateURL(App& a, const std::string& address) { return a.updateURL(address); }
  static Error InstallFiles(App& a, const Ctx& ctx, mods::Mod m, const std::string& src,
                            const std::string& fallbackName) {
    return a.installFiles(ctx, std::move(m), src, fallbackName);
  }
  static Result<int> DeleteForeign(App& a, const std::string& only) { return a.deleteForeign(only); }
  static Result<std::string> DownloadPath(App& a, const std::string& key) { return a.downloadPath(key); }

  // --- Updates and game builds ---
  static void ReportCheck(App& a, const Error& err, bool manual, const App::CheckResult& r) {
    a.reportCheck(err, manual, r);
  }
  static Error CheckGameBuilds(App& a, const Ctx& ctx) { return a.checkGameBuilds(ctx); }
  // Starts the update loop alone (none of the other background loops).
  static void StartUpdateLoop(App& a) { a.startUpdateLoop(); }
  static bool WaitingForBuilds(App& a) { return a.waitingForBuilds(); }
  static void CleanTemp(App& a) { a.cleanTemp(); }

  // --- Start watch ---
  // One tick of the watch, as its loop runs it.
  static void Tick(App& a) { a.gameinfoTick(); }
  // Starts the watch's loop alone (none of the other background loops).
  static void WatchGameinfo(App& a) { a.watchGameinfo(); }
  static std::optional<StartFail> Fail(App& a) { return a.library_.Lock().Run().start.fail; }
  static void SetLaunchedAt(App& a, Time t) { a.library_.Lock().Run().launchedAt = t; }
  // Holds the operation lock as a running user operation does.
  static void HoldOp(App& a) { a.library_.AcquireOp(); }
  static void ReleaseOp(App& a) { a.library_.ReleaseOp(); }
  // --- Match alerts ---
  // One round of the log-watching loop on the watcher q keeps.
  using QueueWatch = App::QueueWatch;
  static void QueueTick(App& a, QueueWatch& q) { a.queueTick(q); }
  static void SendPhone(App& a, const Ctx& ctx, const std::string& kind) { a.sendPhone(ctx, kind); }
  static RunTime Run(App& a) { return a.library_.Lock().Run(); }
};

}  // namespace tov::app
